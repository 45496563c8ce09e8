// Weak cells and the fault density in rs-lifetime: each term the fast
// method sums against an independent reckoning (the sweep's exact rate, the
// codec run on drawn words, plain lifetimes through the codec), and the
// fast method against the plain one where both sample.
#include "estimate/estimators.h"
#include "estimate/fault_count.h"
#include "estimate/samplers.h"
#include "history/events.h"
#include "history/sums.h"
#include "module/draws.h"
#include "module/module.h"
#include "weak/terms.h"
#include "x4/decide.h"
#include "x4/overlap.h"

#include "ecc.h"
#include "exact/codeword.h"
#include "model/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lifetime {
namespace {

Module small(double cell_ber)
{
    Module m;
    m.banks = 2;
    m.rows = 64;
    m.columns = 64;
    m.cell_ber = cell_ber;
    return m;
}

// The per-codeword rate of weak cells alone is the sweep's exact rate of a
// word of N bytes under a raw bit-error rate p (GMP, Krawtchouk transforms),
// computed here another way (the transform of the syndrome's law over the
// terms with two or more wrong bytes).
TEST(LifetimeWeak, WordRateIsTheSweepsExactRate)
{
    for (int length : {18, 10}) {
        for (const char* ber : {"1e-9", "1e-6", "0.0001", "0.001"}) {
            Module m;
            m.devices = length;
            m.cell_ber = std::strtod(ber, nullptr);
            engine::Scenario s;
            s.length = length;
            s.model = engine::Model::ber;
            s.ber = ber;
            s.p = m.cell_ber;
            const engine::ExactPair& e = engine::exact_rates(s, 2);
            const Outcomes& q = x4_word_rate(m);
            for (int r : {as_built, bounded}) {
                const engine::ExactRates& x = e[static_cast<std::size_t>(r == as_built ? engine::as_built : engine::bounded)];
                const double due = engine::nearest_double(x.due);
                const double sdc = engine::nearest_double(x.dme + x.gs);
                EXPECT_NEAR(q[static_cast<std::size_t>(r)].due, due, 1e-9 * due) << length << " " << ber << " " << r;
                EXPECT_NEAR(q[static_cast<std::size_t>(r)].sdc, sdc, 1e-9 * sdc) << length << " " << ber << " " << r;
            }
        }
    }
}

// Rates far below what 1 - (1 - p)^8 resolves: the summed terms stay
// numbers and vanish with p, with marking too (whose scrub reads the whole
// rank), and a rate of 1e-12 on the default module already shows.
TEST(LifetimeWeak, TinyRatesGiveVanishingTerms)
{
    for (double p : {1e-300, 1e-20, 1e-12}) {
        for (bool mark : {false, true}) {
            Module m;
            m.cell_ber = p;
            m.marking = mark;
            m.mark = Mode::bank;
            const WeakExact& w = weak_exact(m);
            double largest = 0;
            for (double x : w.p) {
                ASSERT_TRUE(std::isfinite(x)) << p << " " << mark;
                ASSERT_GE(x, 0) << p << " " << mark;
                largest = std::max(largest, x);
            }
            if (p < 1e-15) {
                EXPECT_LT(largest, 1e-9) << p << " " << mark;
            } else {
                EXPECT_GT(largest, 1e-5) << p << " " << mark;
            }
        }
    }
}

// Plain lifetimes without faults: the start of service alone, every
// codeword read once with its weak cells drawn sparsely and decoded by the
// codec, against 1 - (1 - q)^L over the module's L codewords, on two ranks
// (L counts them) and with more parity (where the rate is three bytes' and
// its split drawn).
TEST(LifetimeWeak, NoFaultTermAgreesWithPlainStartsOfService)
{
    struct Case {
        int devices;
        int parity;
        int ranks;
        double p;
    };
    for (const Case& c : {Case{18, 2, 2, 6e-5}, Case{10, 2, 1, 2e-4}, Case{18, 4, 1, 6e-4}}) {
        Module m = small(c.p);
        m.devices = c.devices;
        m.parity = c.parity;
        m.ranks = c.ranks;
        m.years = 1;
        m.rates = Rates{};
        m.rates.permanent[0] = 1e-6;  // no fault in practice
        const WeakExact& w = weak_exact(m);
        constexpr std::uint64_t kLifetimes = 40000;
        double failed[kAllRules] = {};
        for (std::uint64_t i = 0; i < kLifetimes; i++) {
            const std::array<double, kAllRules> f = weak_plain_failure(m, {}, 1000 + i);
            for (int r = 0; r < m.rules(); r++) {
                failed[r] += f[static_cast<std::size_t>(r)];
            }
        }
        for (int r = 0; r < m.rules(); r++) {
            const double exact = w.p[static_cast<std::size_t>(r * 3 + 2)];
            ASSERT_GT(exact, 0.05) << r;
            ASSERT_LT(exact, 0.95) << r;
            const double seen = failed[r] / kLifetimes;
            const double sd = std::sqrt(exact * (1 - exact) / kLifetimes);
            EXPECT_NEAR(seen, exact, 5 * sd) << c.devices << " " << c.parity << " rule " << rule_name(r);
        }
    }
}

// A codeword that one fault covers, beside weak cells that let it through
// the start: the class's rate against the codec run on words whose weak
// bits are drawn bit by bit (those the start refuses or gets wrong left
// out), the fault's value added, per part of the byte it lies in.
TEST(LifetimeWeak, OneFaultClassRateAgreesWithTheCodecOnDrawnWords)
{
    Module m = small(4e-3);  // beyond the option's range: more weak words to count
    m.devices = 10;
    const std::vector<FaultClass> classes = x4_fault_classes(m);
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 99, 5);
    const int n = m.devices;
    for (const FaultClass& c : classes) {
        if (c.device != 3 || (c.mode != 0 && c.mode != 2 && c.mode != 4) || (c.mode == 0 && c.part != 5)) {
            continue;
        }
        const std::vector<std::uint8_t>& values = component_values(static_cast<Component>(c.part));
        constexpr int kWords = 60000;
        int through = 0;
        int due = 0;
        int sdc = 0;
        while (through < kWords) {
            unsigned char weak[256] = {};
            for (int b = 0; b < 8 * n; b++) {
                if (uniform(&rng) < m.cell_ber) {
                    weak[b / 8] = static_cast<unsigned char>(weak[b / 8] ^ (1U << (b % 8)));
                }
            }
            unsigned char msg[256];
            unsigned char sent[256];
            unsigned char got[256];
            for (int i = 0; i < n - 2; i++) {
                msg[i] = static_cast<unsigned char>(draw(&rng, 256));
            }
            encode_data(msg, n - 2, sent);
            // The start: restored, or the word never comes to the fault.
            for (int i = 0; i < n; i++) {
                got[i] = static_cast<unsigned char>(sent[i] ^ weak[i]);
            }
            decode_data(got, n);
            if (check_syndrome() != 0 && correct_errors_erasures(got, n, 0, nullptr) == 0) {
                continue;
            }
            if (std::memcmp(got, sent, static_cast<std::size_t>(n)) != 0) {
                continue;
            }
            through++;
            for (int i = 0; i < n; i++) {
                got[i] = static_cast<unsigned char>(sent[i] ^ weak[i]);
            }
            got[c.device] = static_cast<unsigned char>(got[c.device] ^ values[static_cast<std::size_t>(draw(&rng, static_cast<int>(values.size())))]);
            decode_data(got, n);
            if (check_syndrome() == 0) {
                sdc += std::memcmp(got, sent, static_cast<std::size_t>(n)) != 0 ? 1 : 0;
            } else if (correct_errors_erasures(got, n, 0, nullptr) == 0) {
                due++;
            } else {
                sdc += std::memcmp(got, sent, static_cast<std::size_t>(n)) != 0 ? 1 : 0;
            }
        }
        const Outcome& o = c.per_word[as_built];
        for (const auto& [seen, exact] : {std::pair<int, double>{due, o.due}, {sdc, o.sdc}}) {
            const double sd = std::sqrt(exact * (1 - exact) / kWords);
            EXPECT_NEAR(static_cast<double>(seen) / kWords, exact, 5 * sd + 1e-12) << "mode " << c.mode << " part " << c.part;
        }
        EXPECT_GT(o.due, 0.05);
    }
}

// The same rates exactly: every value of the weak byte and of the fault's
// part enumerated through the codec on a word of 5 bytes, each weighted by
// its law, for every device, part and kind of mode, and with the marking
// scrub's erasure.
TEST(LifetimeWeak, OneFaultClassRateIsTheCodecsOnEveryValue)
{
    Module m = small(3e-3);
    m.devices = 5;
    m.marking = true;
    m.mark = Mode::bit;
    initialize_ecc();
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    const double b = 1 - law[0];
    const double alone = b / law[0] / (1 + n * b / law[0]);
    // 0 restored, 1 refused, 2 delivered wrong, as-built: the zero word with
    // this error (the code is linear), byte e erased if e >= 0.
    const auto verdict = [&](const unsigned char* error, int e) {
        unsigned char got[8];
        std::memcpy(got, error, static_cast<std::size_t>(n));
        decode_data(got, n);
        if (check_syndrome() != 0) {
            int erasure = n - 1 - e;
            if (correct_errors_erasures(got, n, e >= 0 ? 1 : 0, &erasure) == 0) {
                return 1;
            }
        }
        for (int i = 0; i < n; i++) {
            if (got[i] != 0) {
                return 2;
            }
        }
        return 0;
    };
    int checked = 0;
    for (const FaultClass& c : x4_fault_classes(m)) {
        if (!c.permanent) {
            continue;
        }
        const std::vector<std::uint8_t>& values = component_values(static_cast<Component>(c.part));
        double due = 0;
        double sdc = 0;
        double mdue = 0;
        double msdc = 0;
        for (int i = 0; i < n; i++) {
            if (i == c.device) {
                continue;
            }
            for (int w = 1; w < 256; w++) {
                const double pw = alone * law[static_cast<std::size_t>(w)] / b;
                unsigned char error[8] = {};
                error[i] = static_cast<unsigned char>(w);
                const int e = verdict(error, c.device);
                (e == 1 ? mdue : msdc) += e == 0 ? 0 : pw;
                for (std::uint8_t v : values) {
                    error[c.device] = v;
                    const int x = verdict(error, -1);
                    (x == 1 ? due : sdc) += x == 0 ? 0 : pw / static_cast<double>(values.size());
                }
            }
        }
        EXPECT_NEAR(c.per_word[as_built].due, due, 1e-12) << c.mode << " " << c.device << " " << c.part;
        EXPECT_NEAR(c.per_word[as_built].sdc, sdc, 1e-12) << c.mode << " " << c.device << " " << c.part;
        ASSERT_TRUE(c.marks);
        EXPECT_NEAR(c.marked_word[as_built].due, mdue, 1e-12) << c.mode << " " << c.device;
        EXPECT_NEAR(c.marked_word[as_built].sdc, msdc, 1e-12) << c.mode << " " << c.device;
        checked++;
    }
    EXPECT_EQ(checked, 5 * (8 + 2 + 2 + 1 + 1 + 1 + 1));
}

// Each module of `bases` at the fault density 1 and 0.25 (the generic
// ones with marking at 1 only).
std::vector<Module> with_densities(const std::vector<Module>& bases)
{
    std::vector<Module> modules;
    for (const Module& base : bases) {
        for (double density : {1.0, 0.25}) {
            if (density < 1 && base.generic() && base.marking) {
                continue;  // thinning is checked on the module without marking
            }
            modules.push_back(base);
            modules.back().fault_density = density;
        }
    }
    return modules;
}

// Fewer weak cells on the marked modules, so that the marking scrub's read
// of the rank is not failed for sure.
Module marked_module()
{
    Module m = small(2e-6);
    m.marking = true;
    m.mark = Mode::row;
    m.ranks = 2;
    return m;
}

// One fault's lifetime, exactly: the start, then its arrival meeting weak
// cells in the codewords it corrupts (1 - (1 - X f)^n), against plain
// lifetimes of that one fault through the codec, for modes of every size
// and with the fault density thinning the large ones; on a module of 8
// codewords too, where a bit fault's one codeword shows; and with marking,
// where the scrub after a permanent fault of row or more reads its rank
// with the device erased (on two ranks, a multi-rank fault's own); beyond
// two parity bytes too (four, with the radius 1 and marking), every rule.
void expect_one_fault_term_agrees(const std::vector<Module>& modules)
{
    for (const Module& m : modules) {
        const double density = m.fault_density;
        const Outcomes& start = no_fault_term(static_cast<std::uint64_t>(m.ranks) * m.banks * m.rows * m.pairs(), x4_word_rate(m));
        const std::vector<FaultClass> classes = x4_fault_classes(m);
        for (Mode mode : {Mode::bit, Mode::column, Mode::row, Mode::bank, Mode::multi_rank}) {
            if (mode == Mode::multi_rank && !m.marking) {
                continue;
            }
            Fault f;
            f.mode = mode;
            f.permanent = true;
            f.device = 7;
            f.bank = 1;
            f.row = 9 % m.rows;
            f.column = 13 % m.columns;  // the second beat
            f.dq = 2;
            f.time = 1000;
            const int part = component(f);
            const FaultClass* c = nullptr;
            for (const FaultClass& k : classes) {
                if (k.mode == static_cast<int>(mode) && k.device == 7 && k.part == part && (k.permanent || !m.marking)) {
                    c = &k;
                }
            }
            ASSERT_NE(c, nullptr);
            constexpr int kLifetimes = 10000;
            double failed[kAllRules] = {};
            for (int i = 0; i < kLifetimes; i++) {
                const std::array<double, kAllRules> x = weak_plain_failure(m, {f}, 500000 + static_cast<std::uint64_t>(i));
                for (int r = 0; r < kAllRules; r++) {
                    failed[r] += x[static_cast<std::size_t>(r)];
                }
            }
            FaultClass alone = *c;
            alone.weight = 1;
            ASSERT_EQ(alone.marks, m.marking && mode >= Mode::row);
            for (int r = 0; r < m.rules(); r++) {
                const auto i = static_cast<std::size_t>(r);
                const Outcome one = one_fault_term({alone})[i];
                // With marking a permanent fault of row or more marks its
                // device at the scrub after it, well before the end.
                const Outcome mark = mark_term({alone})[i];
                const double s = start[i].due + start[i].sdc;
                const double exact = s + (1 - s) * (one.due + one.sdc + mark.due + mark.sdc);
                const double sd = std::sqrt(std::max(exact * (1 - exact), 1e-4) / kLifetimes);
                EXPECT_NEAR(failed[r] / kLifetimes, exact, 5 * sd)
                    << mode_name(mode) << " density " << density << " P " << m.parity << " " << rule_name(r);
            }
        }
    }
}

TEST(LifetimeWeak, OneFaultTermAgreesWithPlainLifetimesOfThatFault)
{
    Module tiny = small(1e-3);
    tiny.banks = 2;
    tiny.rows = 1;
    tiny.columns = 8;
    expect_one_fault_term_agrees(with_densities({small(1e-4), tiny, marked_module()}));
}

TEST(LifetimeWeak, OneFaultTermAgreesWithPlainLifetimesBeyondTwoParityBytes)
{
    Module four = small(1e-4);
    four.devices = 20;
    four.parity = 4;
    // A radius of 1 refuses two wrong bytes under strict, and the marking
    // scrub's erasure leaves room for one: weak cells enough to show it.
    Module four_marked = marked_module();
    four_marked.cell_ber = 5e-5;
    four_marked.devices = 20;
    four_marked.parity = 4;
    four_marked.correct = 1;
    expect_one_fault_term_agrees(with_densities({four, four_marked}));
}

// The fast method against plain lifetimes on a small module where the
// start, single faults and lifetimes of several faults all count: every
// rule, outcome and year within 5 standard deviations, with and without
// thinning and marking, and beyond two parity bytes (with the radius 1 and
// marking too).
TEST(LifetimeWeak, FastAgreesWithPlain)
{
    struct Case {
        const char* name;
        double density;
        bool mark;
        int parity;
        int devices;
        int correct;
        double cell_ber;
    };
    // The last with a start of service failed about half the time: what
    // comes after it is weighed by the chance it was survived.
    for (const Case& c : {Case{"plain", 1, false, 2, 18, -1, 3e-5}, Case{"thinned", 0.3, false, 2, 18, -1, 3e-5},
                          Case{"marked", 1, true, 2, 18, -1, 3e-5}, Case{"four parity bytes", 1, false, 4, 20, -1, 3e-5},
                          Case{"four parity bytes, radius 1, marked", 1, true, 4, 20, 1, 3e-5},
                          Case{"four parity bytes, the start often failed", 1, false, 4, 20, -1, 6e-4}}) {
        Module m = small(c.cell_ber);
        m.years = 3;
        m.fit_scale = 20;
        m.fault_density = c.density;
        m.marking = c.mark;
        m.mark = Mode::bank;
        m.parity = c.parity;
        m.devices = c.devices;
        m.correct = c.correct;
        Sums fast(m.years, m.rules());
        Sums plain(m.years, m.rules());
        for (std::uint64_t k = 0; k < 12; k++) {
            fast.add(run_chunk(m, Method::fast, 7, k, kFastChunk));
        }
        for (std::uint64_t k = 0; k < 2; k++) {
            plain.add(run_chunk(m, Method::plain, 8, k, 40000));
        }
        for (int r = 0; r < m.rules(); r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const Estimate a = estimate(m, Method::fast, fast, r, y, o);
                    const Estimate b = estimate(m, Method::plain, plain, r, y, o);
                    const double sd = std::hypot((a.high - a.low) / 3.92, (b.high - b.low) / 3.92);
                    EXPECT_NEAR(a.p, b.p, 5 * sd + 1e-12)
                        << c.name << " " << rule_name(r) << " year " << y << " " << kOutcomeNames[o];
                }
            }
            // The shares' spread: binomial over the failures each method drew.
            const std::size_t last = fast.at(r, m.years, 2);
            const double drawn = 1 / std::max(1.0, to_double(fast.sum[last])) + 1 / std::max(1.0, to_double(plain.sum[last]));
            for (int cause = 0; cause < kCauses; cause++) {
                const double a = cause_share(m, Method::fast, fast, r, cause);
                const double b = cause_share(m, Method::plain, plain, r, cause);
                EXPECT_NEAR(a, b, 5 * std::sqrt(b * (1 - b) * drawn) + 1e-3)
                    << c.name << " " << rule_name(r) << " " << cause_name(cause);
            }
        }
    }
}

// A fault density thins what two faults share: the fast method, drawing
// each cell's codewords by which large faults corrupt them, against plain
// lifetimes whose faults corrupt each codeword once, without weak cells.
TEST(LifetimeWeak, ThinnedFaultsFastAgreesWithPlain)
{
    Module m = small(0);
    m.years = 2;
    m.fit_scale = 100;
    m.fault_density = 0.2;
    Sums fast(m.years, m.rules());
    Sums plain(m.years, m.rules());
    for (std::uint64_t k = 0; k < 8; k++) {
        fast.add(run_chunk(m, Method::fast, 3, k, kFastChunk));
    }
    plain.add(run_chunk(m, Method::plain, 4, 0, 40000));
    for (int r = 0; r < m.rules(); r++) {
        const Estimate a = estimate(m, Method::fast, fast, r, 2, 2);
        const Estimate b = estimate(m, Method::plain, plain, r, 2, 2);
        ASSERT_GT(b.p, 0.05);
        EXPECT_NEAR(a.p, b.p, 5 * std::hypot((a.high - a.low) / 3.92, (b.high - b.low) / 3.92)) << rule_name(r);
        // And thinning matters here: the unthinned module fails more.
        Module full = m;
        full.fault_density = 1;
        Sums s(full.years, full.rules());
        s.add(run_chunk(full, Method::plain, 4, 0, 40000));
        EXPECT_GT(estimate(full, Method::plain, s, r, 2, 2).p, b.high) << rule_name(r);
    }
}

}  // namespace
}  // namespace lifetime
