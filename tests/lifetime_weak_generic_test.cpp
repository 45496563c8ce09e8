// Single faults beside weak cells where the generic codec decides: each
// fault class's per-word outcomes (at its arrival and at the marking scrub,
// given the start of service was survived) against a count through the
// codec on words whose weak bits are drawn bit by bit, on reduced modules.
#include "module/draws.h"
#include "module/module.h"
#include "weak/generic_classes.h"
#include "weak/terms.h"
#include "x4/decide.h"
#include "x4/generic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace lifetime {
namespace {

struct Counted {
    double through = 0;  // words whose weak cells the start restored
    double due = 0;
    double sdc = 0;
    double mdue = 0;
    double msdc = 0;
};

// Per rule, over words of m: the fault's device uniform, every weak bit on
// its own with m.cell_ber, the start read; through it, the fault's value
// (a part of the kind uniform, a value of it uniform) added and read, and
// the weak cells read with the device erased.
std::vector<Counted> count_words(const Module& m, const std::vector<Component>& parts, int words, std::uint64_t seed)
{
    pcg32_rng rng;
    pcg32_srandom_r(&rng, seed, 3);
    const int n = m.devices;
    std::vector<Counted> c(kAllRules);
    for (int k = 0; k < words; k++) {
        unsigned char error[256] = {};
        for (int bit = 0; bit < 8 * n; bit++) {
            if (uniform(&rng) < m.cell_ber) {
                error[bit / 8] = static_cast<unsigned char>(error[bit / 8] ^ (1U << (bit % 8)));
            }
        }
        const int d = draw(&rng, n);
        const Verdicts start = generic_verdicts(m, error, {});
        const std::vector<std::uint8_t>& values = component_values(parts[static_cast<std::size_t>(draw(&rng, static_cast<int>(parts.size())))]);
        unsigned char hit[256];
        std::copy(error, error + n, hit);
        hit[d] = static_cast<unsigned char>(hit[d] ^ values[static_cast<std::size_t>(draw(&rng, static_cast<int>(values.size())))]);
        const Verdicts arrival = generic_verdicts(m, hit, {});
        const Verdicts mark = generic_verdicts(m, error, {d});
        for (int r = 0; r < kAllRules; r++) {
            if (start.rule[r] != 0) {
                continue;
            }
            Counted& x = c[static_cast<std::size_t>(r)];
            x.through++;
            x.due += arrival.rule[r] == 1 ? 1 : 0;
            x.sdc += arrival.rule[r] == 2 ? 1 : 0;
            x.mdue += mark.rule[r] == 1 ? 1 : 0;
            x.msdc += mark.rule[r] == 2 ? 1 : 0;
        }
    }
    return c;
}

// Every class of a reduced module (few devices, weak bytes in one word of
// 13 at p = 0.01) against the count: the outcomes decided by the number of
// nonzero bytes (symbol-count, strict's failure) within 5 binomial standard
// deviations, those resting on drawn words too within the drawn words'
// spread besides; every device's class alike.
TEST(LifetimeWeakGeneric, FaultWordIsTheCodecsOnWordsDrawnBitByBit)
{
    struct Case {
        int devices;
        int parity;
        int correct;
    };
    for (const Case& k : {Case{8, 4, -1}, Case{8, 4, 1}, Case{7, 3, -1}, Case{6, 2, 1}}) {
        Module m;
        m.banks = 2;
        m.rows = 4;
        m.columns = 8;
        m.devices = k.devices;
        m.parity = k.parity;
        m.correct = k.correct;
        m.cell_ber = 0.01;
        m.marking = true;
        m.mark = Mode::bit;
        const std::vector<FaultClass> classes = x4_fault_classes(m);
        for (const std::vector<Component>& parts : {std::vector<Component>{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<Component>{kSymbol}}) {
            const GenericFaultWord& g = generic_fault_word(m, parts[0]);
            for (const FaultClass& c : classes) {
                if (std::find(parts.begin(), parts.end(), c.part) == parts.end()) {
                    continue;
                }
                for (int r = 0; r < kAllRules; r++) {
                    const auto i = static_cast<std::size_t>(r);
                    ASSERT_EQ(c.per_word[i].due, g.arrival[i].due);
                    ASSERT_EQ(c.per_word[i].sdc, g.arrival[i].sdc);
                    ASSERT_EQ(c.marked_word[i].due, c.marks ? g.marked[i].due : 0.0);
                }
            }
            constexpr int kWords = 30000;
            const std::vector<Counted> counted = count_words(m, parts, kWords, 11 + static_cast<std::uint64_t>(k.devices));
            for (int r = 0; r < kAllRules; r++) {
                const Counted& x = counted[static_cast<std::size_t>(r)];
                ASSERT_GT(x.through, kWords / 4) << rule_name(r);
                const Outcome& a = g.arrival[static_cast<std::size_t>(r)];
                const Outcome& b = g.marked[static_cast<std::size_t>(r)];
                // Exact: symbol-count's every outcome, strict's failures.
                const bool exact = r == symbol_count;
                const auto expect = [&](double seen, double want, bool sure, const char* what) {
                    const double var = std::max(want * (1 - want), 1e-4);
                    const double sd = std::sqrt(var / x.through + (sure ? 0.0 : var / (1 << 10)));
                    EXPECT_NEAR(seen / x.through, want, 5 * sd)
                        << "P " << m.parity << " T " << m.radius() << " part " << int{parts[0]} << " " << rule_name(r) << " "
                        << what;
                };
                expect(x.due, a.due, exact, "arrival due");
                expect(x.sdc, a.sdc, exact, "arrival sdc");
                expect(x.due + x.sdc, a.due + a.sdc, exact || r == strict, "arrival failure");
                expect(x.mdue, b.due, exact, "marked due");
                expect(x.msdc, b.sdc, exact, "marked sdc");
                expect(x.mdue + x.msdc, b.due + b.sdc, exact || r == strict, "marked failure");
            }
            // The fault is seen: some rule fails a word beside the weak cells.
            EXPECT_GT(g.arrival[as_built].due + g.arrival[as_built].sdc, 0.01);
        }
    }
}

// RS(36,32) at field-like rates, where no count of drawn words sees a
// failure: strict's and symbol-count's failures in closed form. Through
// the start come the words of at most T wrong bytes; the fault's word
// fails where the other N - 1 hold T of them and its own byte is right
// (T = 2: three wrong, beyond the radius; T = 1: two, refused), and at the
// mark, with T = 2, where the others hold two beside the erasure.
TEST(LifetimeWeakGeneric, RadiusRulesFailuresInClosedForm)
{
    for (double p : {1e-8, 1e-7, 1e-5}) {
        for (int correct : {2, 1}) {
            Module m;
            m.devices = 36;
            m.parity = 4;
            m.correct = correct;
            m.cell_ber = p;
            const double b = -std::expm1(8 * std::log1p(-p));
            const double r = 1 - b;
            const int n = m.devices;
            // P(k given bytes of j wrong, the rest right).
            const auto binom = [&](int j, int k) {
                return std::exp(std::lgamma(j + 1.0) - std::lgamma(k + 1.0) - std::lgamma(j - k + 1.0)) * std::pow(b, k) *
                       std::pow(r, j - k);
            };
            double through = 0;
            for (int k = 0; k <= correct; k++) {
                through += binom(n, k);
            }
            // The fault's own byte right, `correct` of the other N - 1 wrong.
            const double fails = binom(n - 1, correct) * r / through;
            const GenericFaultWord& g = generic_fault_word(m, kSymbol);
            for (int rule : {strict, symbol_count}) {
                const Outcome& a = g.arrival[static_cast<std::size_t>(rule)];
                EXPECT_NEAR(a.due + a.sdc, fails, 1e-9 * fails) << p << " T " << correct << " " << rule_name(rule);
                // The mark: beside one erasure both restore one wrong byte
                // and neither two, and with T = 1 no more came through.
                const Outcome& k = g.marked[static_cast<std::size_t>(rule)];
                EXPECT_NEAR(k.due + k.sdc, correct == 2 ? fails : 0.0, 1e-9 * fails)
                    << p << " T " << correct << " " << rule_name(rule) << " marked";
            }
        }
    }
}

// At two parity bytes with --correct 1 the generic codec decides as-built
// and bounded as the experiment's codec does, whose classes are exact: the
// arrival's failure (two wrong bytes are never restored) and the marking
// scrub's DUE and SDC (enumerated over every device, other byte and weak
// value) against theirs, averaged over the devices and parts of each kind.
TEST(LifetimeWeakGeneric, TwoParityBytesWithARadiusMatchTheExactClasses)
{
    Module exact;
    exact.devices = 10;
    exact.cell_ber = 1e-4;
    exact.marking = true;
    exact.mark = Mode::bit;
    Module generic = exact;
    generic.correct = 1;
    const std::vector<FaultClass> classes = x4_fault_classes(exact);
    for (const auto& [mode, part] : {std::pair<Mode, Component>{Mode::bit, 0}, {Mode::word, kHalfLow}, {Mode::row, kSymbol}}) {
        const GenericFaultWord& g = generic_fault_word(generic, part);
        for (int rule : {as_built, bounded}) {
            const auto r = static_cast<std::size_t>(rule);
            double failure = 0;
            double due = 0;
            double sdc = 0;
            double count = 0;
            for (const FaultClass& c : classes) {
                if (c.mode == static_cast<int>(mode) && c.permanent) {
                    failure += c.per_word[r].due + c.per_word[r].sdc;
                    due += c.marked_word[r].due;
                    sdc += c.marked_word[r].sdc;
                    count++;
                }
            }
            ASSERT_GT(count, 0);
            const double want = failure / count;
            EXPECT_NEAR(g.arrival[r].due + g.arrival[r].sdc, want, 1e-9 * want) << mode_name(mode) << " " << rule_name(rule);
            EXPECT_NEAR(g.marked[r].due, due / count, 1e-9 * due / count) << mode_name(mode) << " " << rule_name(rule);
            EXPECT_NEAR(g.marked[r].sdc, sdc / count, 1e-9 * sdc / count) << mode_name(mode) << " " << rule_name(rule);
            EXPECT_GT(sdc, 0);
        }
    }
}

}  // namespace
}  // namespace lifetime
