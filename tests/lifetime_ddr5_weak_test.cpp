// rs-lifetime on the DDR5 stack with weak cells, the fast method's sums over
// one fault: each codeword's verdict and a line's against decide_line, a
// class's per-word sums against lines assembled cell by cell and decided in
// the test, the rest's bound against a longer enumeration, a class's term
// against plain lifetimes of its one fault, and the fast method against
// plain lifetimes where the start of service fails often.
#include "ddr5stack/classes.h"
#include "ddr5stack/lines.h"
#include "ddr5stack/patterns.h"
#include "estimate/estimators.h"
#include "history/sums.h"
#include "module/module.h"
#include "weak/terms.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"
#include "ecc.h"
#include "pcg_basic.h"

#include "lifetime_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lifetime {
namespace {

namespace d5 = engine::ddr5;

// A line's verdicts as 0/1 odds per slot (2 * line rule + rule).
LineOdds odds_of(const d5::LineVerdicts& v)
{
    LineOdds o;
    for (std::size_t s = 0; s < 4; s++) {
        const d5::Line l = v[s / 2][s % 2];
        o.due[s] = l == d5::Line::due ? 1 : 0;
        o.sdc[s] = l == d5::Line::sdc ? 1 : 0;
    }
    return o;
}

// The five word sums of two lines' odds, weighted, as classes.h defines them.
void add_sums(const LineOdds& a, const LineOdds& b, double w, WordSums& out)
{
    for (std::size_t s = 0; s < 4; s++) {
        const double fa = a.due[s] + a.sdc[s];
        const double fb = b.due[s] + b.sdc[s];
        out[s][0] += w * (a.due[s] + b.due[s]);
        out[s][1] += w * (a.sdc[s] + b.sdc[s]);
        out[s][2] += w * fa * fb;
        out[s][3] += w * (a.due[s] * fb + b.due[s] * fa);
        out[s][4] += w * (a.sdc[s] * fb + b.sdc[s] * fa);
    }
}

void expect_sums(const WordSums& got, const WordSums& want, double tol, const char* what)
{
    for (std::size_t s = 0; s < 4; s++) {
        for (std::size_t q = 0; q < kWordSums; q++) {
            EXPECT_NEAR(got[s][q], want[s][q], tol) << what << ": slot " << s << ", sum " << q;
        }
    }
}

d5::ChipError cells(const d5::OnDie& layer, const std::vector<int>& at)
{
    d5::ChipError e;
    for (int b : at) {
        d5::flip(e, b);
    }
    if (layer.present) {
        d5::Decoder(layer.columns).decode(e);
    }
    return e;
}

d5::OnDie vendor_layer()
{
    // Another matrix: data columns in another order, check columns mixed.
    d5::OnDie l;
    const std::uint8_t check[8] = {0x80, 0xC0, 0x20, 0x30, 0x08, 0x0C, 0x02, 0x03};
    int j = 0;
    for (int v = 255; v > 0 && j < d5::kDataBits; v--) {
        if (__builtin_popcount(static_cast<unsigned>(v)) >= 2 && std::find(check, check + 8, v) == check + 8) {
            l.columns[static_cast<std::size_t>(j++)] = static_cast<std::uint8_t>(v);
        }
    }
    for (int r = 0; r < 8; r++) {
        l.columns[static_cast<std::size_t>(d5::kDataBits + r)] = check[r];
    }
    return l;
}

// The check part: independent for the default and the vendor matrix, not
// where a check column is the sum of two others.
TEST(LifetimeDdr5Weak, CheckPartOfTheMatrices)
{
    EXPECT_TRUE(check_part_invertible(d5::default_columns()));
    EXPECT_TRUE(check_part_invertible(vendor_layer().columns));
    d5::Columns bad = d5::default_columns();
    bad[d5::kDataBits + 7] = 0xC0;
    EXPECT_FALSE(check_part_invertible(bad));
}

// One codeword's factors against decide_line on a line that holds only
// that codeword, for every ordered pair of chips and drawn values, and
// the codeword's bytes alone, under both rules and line rules.
TEST(LifetimeDdr5Weak, CodewordVerdictsAgreeWithDecideLine)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 3, 3);
    for (int c = 0; c < d5::kChips; c++) {
        for (int j = 0; j < d5::kChips; j++) {
            for (int t = 0; t < 60; t++) {
                std::uint8_t e[d5::kChips] = {};
                e[c] = static_cast<std::uint8_t>(pcg32_boundedrand_r(&rng, 256));
                e[j] = static_cast<std::uint8_t>(pcg32_boundedrand_r(&rng, 256));
                std::uint8_t line[d5::kLineBytes][d5::kChips] = {};
                const int k = static_cast<int>(pcg32_boundedrand_r(&rng, d5::kLineBytes));
                std::copy(e, e + d5::kChips, line[k]);
                Product p;
                p.times(codeword_factors(e));
                const LineOdds got = line_odds(p);
                const LineOdds want = odds_of(d5::decide_line(line));
                for (std::size_t s = 0; s < 4; s++) {
                    ASSERT_EQ(got.due[s], want.due[s]) << c << " " << j << " " << int(e[c]) << " " << int(e[j]);
                    ASSERT_EQ(got.sdc[s], want.sdc[s]) << c << " " << j << " " << int(e[c]) << " " << int(e[j]);
                }
            }
        }
    }
}

// A uniform chip c beside chip j's error: the per-word sums against lines
// assembled in the test, c's bytes enumerated over every value in the
// codewords j reaches, and in the others either all right (1 in 256 each)
// or wrong in at least one (a lone wrong byte the code corrects, changing c).
WordSums uniform_by_hand(int c, int j, const d5::ChipError& je)
{
    LineOdds half[2];
    for (int h = 0; h < d5::kHalves; h++) {
        std::vector<int> reached;
        for (int k = 0; k < d5::kLineBytes; k++) {
            if (d5::line_byte(je, h, k) != 0) {
                reached.push_back(k);
            }
        }
        if (reached.empty()) {
            continue;
        }
        const int others = d5::kLineBytes - static_cast<int>(reached.size());
        const double none = std::pow(1.0 / 256, others);
        const auto values = static_cast<std::uint32_t>(1U << (8 * reached.size()));
        for (std::uint32_t u = 0; u < values; u++) {
            for (int rest = 0; rest < (others > 0 ? 2 : 1); rest++) {
                std::uint8_t line[d5::kLineBytes][d5::kChips] = {};
                for (int k = 0; k < d5::kLineBytes; k++) {
                    line[k][j] = d5::line_byte(je, h, k);
                }
                for (std::size_t i = 0; i < reached.size(); i++) {
                    line[reached[i]][c] = static_cast<std::uint8_t>(u >> (8 * i));
                }
                if (rest == 1) {
                    for (int k = 0; k < d5::kLineBytes; k++) {
                        if (std::find(reached.begin(), reached.end(), k) == reached.end()) {
                            line[k][c] = 0x5A;
                            break;
                        }
                    }
                }
                const double w = (others == 0 ? 1.0 : rest == 0 ? none : 1 - none) / values;
                const LineOdds o = odds_of(d5::decide_line(line));
                for (std::size_t s = 0; s < 4; s++) {
                    half[h].due[s] += w * o.due[s];
                    half[h].sdc[s] += w * o.sdc[s];
                }
            }
        }
    }
    WordSums out{};
    add_sums(half[0], half[1], 1.0, out);
    return out;
}

TEST(LifetimeDdr5Weak, UniformChipBesideAWeakPatternAgainstLinesByHand)
{
    initialize_ecc();
    const d5::OnDie layer;
    struct Case {
        int c;
        int j;
        std::vector<int> at;  // chip j's weak cells
    };
    // One codeword in half 0; one in each half; check cells; two codewords
    // of one half; a data chip beside a check chip and the other way.
    for (const Case& t : {Case{2, 7, {0, 1}}, Case{9, 0, {5, 70}}, Case{4, 8, {130, 133}}, Case{0, 5, {100, 127}},
                          Case{8, 3, {3, 20}}}) {
        const d5::ChipError je = cells(layer, t.at);
        ASSERT_TRUE(je.data[0] != 0 || je.data[1] != 0);
        ChipPatterns cp;
        cp.weights = {2};
        ChipPatterns::Error e;
        e.data[0] = je.data[0];
        e.data[1] = je.data[1];
        e.count = {1};
        cp.errors = {e};
        ChipCase uniform;
        uniform.uniform = true;
        const ClassSums got = class_sums(cp, t.c, uniform, t.j);
        expect_sums(got.by_weight[0], uniform_by_hand(t.c, t.j, je), 1e-12, "uniform");
    }
}

// A known chip c (a nibble's value, or one cell) beside every weak pattern
// of the enumerated weights of chip j: the per-word sums against each
// pattern's cells flipped, run through j's decoder and decided in the
// test, with and without the layer and for a vendor matrix.
TEST(LifetimeDdr5Weak, KnownChipBesideEveryWeakPatternAgainstLinesByHand)
{
    initialize_ecc();
    d5::OnDie none;
    none.present = false;
    struct Case {
        d5::OnDie layer;
        int c;
        int j;
        std::vector<int> fault;  // chip c's cells
    };
    for (const Case& t : {Case{d5::OnDie{}, 4, 0, {20, 21, 23}}, Case{d5::OnDie{}, 9, 8, {80, 82}},
                          Case{vendor_layer(), 1, 9, {4, 5, 6, 7}}, Case{none, 3, 6, {8, 10}}, Case{none, 6, 2, {77}}}) {
        const ChipPatterns& cp = chip_patterns(t.layer);
        const d5::ChipError ce = cells(t.layer, t.fault);
        ChipCase known;
        known.errors = {{ce, 1.0}};
        const ClassSums got = class_sums(cp, t.c, known, t.j);
        const int n = d5::chip_bits(t.layer);
        const d5::Decoder dec(t.layer.columns);
        for (std::size_t wi = 0; wi < cp.weights.size(); wi++) {
            WordSums want{};
            const int w = cp.weights[wi];
            for (int a = 0; a < n; a++) {
                for (int b = w == 2 ? a + 1 : a; b < (w == 2 ? n : a + 1); b++) {
                    d5::ChipError chips[d5::kChips];
                    chips[t.c] = ce;
                    d5::flip(chips[t.j], a);
                    if (w == 2) {
                        d5::flip(chips[t.j], b);
                    }
                    if (t.layer.present) {
                        dec.decode(chips[t.j]);
                    }
                    LineOdds half[2];
                    for (int h = 0; h < d5::kHalves; h++) {
                        std::uint8_t line[d5::kLineBytes][d5::kChips];
                        d5::line_errors(chips, h, line);
                        half[h] = odds_of(d5::decide_line(line));
                    }
                    add_sums(half[0], half[1], 1.0, want);
                }
            }
            expect_sums(got.by_weight[wi], want, 1e-9, "known");
        }
    }
}

// What the enumeration leaves out, bounded: enumerating one weight more
// adds to a word's failure no more than the rest allowed, for a uniform
// chip and a known one, with and without the layer.
TEST(LifetimeDdr5Weak, RestBoundsWhatALongerEnumerationAdds)
{
    initialize_ecc();
    d5::OnDie none;
    none.present = false;
    struct Case {
        d5::OnDie layer;
        bool uniform;
        double p;
    };
    for (const Case& t : {Case{none, true, 1e-3}, Case{none, true, 5e-3}, Case{none, false, 3e-3},
                          Case{d5::OnDie{}, false, 2e-3}}) {
        const int least = t.layer.present ? 2 : 1;
        const ChipPatterns& shorter = chip_patterns(t.layer, least);
        const ChipPatterns& longer = chip_patterns(t.layer, least + 1);
        ChipCase cc;
        cc.uniform = t.uniform;
        if (!t.uniform) {
            cc.errors = {{cells(t.layer, {40, 41, 42}), 0.5}, {cells(t.layer, {40, 43}), 0.5}};
        }
        const WordOdds a = word_odds(shorter, t.p, class_sums(shorter, 3, cc), t.uniform);
        const WordOdds b = word_odds(longer, t.p, class_sums(longer, 3, cc), t.uniform);
        EXPECT_LT(b.rest, a.rest) << t.p;
        for (std::size_t s = 0; s < 4; s++) {
            const double fa = a.sums[s][0] + a.sums[s][1] - a.sums[s][2];
            const double fb = b.sums[s][0] + b.sums[s][1] - b.sums[s][2];
            EXPECT_GE(fb, fa) << "slot " << s << ", p " << t.p;
            EXPECT_LE(fb - fa, a.rest) << "slot " << s << ", p " << t.p;
            EXPECT_LE(fb + b.rest, fa + a.rest + 1e-15) << "slot " << s << ", p " << t.p;
            // The longer enumeration is worth checking: it adds something.
            EXPECT_GT(fb - fa, 0.0) << "slot " << s << ", p " << t.p;
        }
    }
}

Module weak_module(bool layer, double p)
{
    Module m;
    m.ddr5 = true;
    m.devices = d5::kChips;
    m.banks = 1;
    m.rows = 64;
    m.columns = 64;  // two on-die words a row
    m.years = 1;
    m.on_die.present = layer;
    m.cell_ber = p;
    return m;
}

// A class's term, 1 - (1 - X f)^n split as the first failing line is,
// against plain lifetimes of its one fault, each lifetime's weak cells
// drawn and its lines decoded: the share of lifetimes that survive the
// start of service and fail at the fault's arrival, per slot and outcome,
// between the term and the term with its rest (5 standard deviations).
TEST(LifetimeDdr5Weak, OneFaultTermAgainstPlainLifetimesOfThatFault)
{
    initialize_ecc();
    struct Case {
        bool layer;
        double p;
        Mode mode;
        int chip;
        int column;
        double density;
    };
    for (const Case& t : {Case{true, 3e-4, Mode::bank, 3, 0, 1.0}, Case{true, 4e-4, Mode::column, 5, 37, 1.0},
                          Case{true, 3e-4, Mode::bank, 8, 0, 0.3}, Case{false, 1e-4, Mode::bank, 0, 0, 0.25},
                          Case{false, 1.5e-4, Mode::column, 9, 3, 1.0}, Case{false, 1e-4, Mode::row, 2, 0, 1.0}}) {
        Module m = weak_module(t.layer, t.p);
        m.fault_density = t.density;
        Fault f;
        f.time = 100;
        f.mode = t.mode;
        f.permanent = true;
        f.device = t.chip;
        f.column = t.column;
        const int part = t.mode == Mode::column ? t.column % kWordColumns : 0;
        const auto pick = [&](const std::vector<FaultClass>& all) {
            for (FaultClass c : all) {
                if (c.mode == static_cast<int>(t.mode) && c.device == t.chip && c.part == part) {
                    c.weight = 1;
                    return one_fault_term({c});
                }
            }
            ADD_FAILURE() << "no class";
            return Outcomes{};
        };
        const Outcomes point = pick(ddr5_fault_classes(m));
        const Outcomes high = pick(ddr5_fault_classes(m, true));
        constexpr int kLifetimes = 4000;
        double alive[4] = {};
        double failed[4][2] = {};
        for (int i = 0; i < kLifetimes; i++) {
            const Sample x = ddr5_sample(m, {f}, 9000 + static_cast<std::uint64_t>(i));
            for (int s = 0; s < 4; s++) {
                if (x.causes[static_cast<std::size_t>(s * kCauses + no_fault)] != 0) {
                    continue;  // failed at the start
                }
                alive[s] += 1;
                failed[s][0] += x.due[static_cast<std::size_t>(s)];
                failed[s][1] += x.sdc[static_cast<std::size_t>(s)];
            }
        }
        for (int s = 0; s < 4; s++) {
            ASSERT_GT(alive[s], kLifetimes / 4) << "layer " << t.layer << ", mode " << mode_name(t.mode) << ", slot " << s;
            for (int o = 0; o < 2; o++) {
                const double got = failed[s][o] / alive[s];
                const Outcome& lo = point[static_cast<std::size_t>(s)];
                const Outcome& hi = high[static_cast<std::size_t>(s)];
                const double want = o == 0 ? lo.due : lo.sdc;
                const double top = (o == 0 ? lo.due : lo.sdc) + (hi.due + hi.sdc - lo.due - lo.sdc);
                const double sd = std::sqrt(std::max(want * (1 - want), 1e-4) / alive[s]);
                EXPECT_GE(got, want - 5 * sd) << "layer " << t.layer << ", mode " << mode_name(t.mode) << ", X "
                                              << t.density << ", slot " << s << (o == 0 ? " due" : " sdc");
                EXPECT_LE(got, top + 5 * sd) << "layer " << t.layer << ", mode " << mode_name(t.mode) << ", X "
                                             << t.density << ", slot " << s << (o == 0 ? " due" : " sdc");
            }
        }
        const Outcome& free = point[0];
        EXPECT_GT(free.due + free.sdc, 0.05) << "layer " << t.layer << ", mode " << mode_name(t.mode);
    }
}

// With marking: a permanent fault of the marking mode marks its chip at the
// next scrub, which reads every word of the rank with the chip erased. The
// class's term and its mark term against plain lifetimes of that fault
// (failures at the arrival and at the scrub, given the start survived), on
// a module of two banks (the scrub reads the bank the fault does not
// cover), with and without the layer.
TEST(LifetimeDdr5Weak, MarkTermAgainstPlainLifetimesOfThatFault)
{
    initialize_ecc();
    struct Case {
        bool layer;
        double p;
        Mode mode;
        int chip;
        double density;
    };
    for (const Case& t : {Case{true, 3e-4, Mode::bank, 2, 1.0}, Case{true, 3e-4, Mode::row, 7, 1.0},
                          Case{false, 2e-5, Mode::row, 9, 0.5}}) {
        Module m = weak_module(t.layer, t.p);
        m.banks = 2;
        m.marking = true;
        m.mark = Mode::row;
        m.fault_density = t.density;
        Fault f;
        f.time = 100;
        f.mode = t.mode;
        f.permanent = true;
        f.device = t.chip;
        std::vector<FaultClass> point;
        for (FaultClass c : ddr5_fault_classes(m)) {
            if (c.mode == static_cast<int>(t.mode) && c.device == t.chip && c.permanent) {
                c.weight = 1;
                point.push_back(c);
            }
        }
        ASSERT_EQ(point.size(), 1U);
        ASSERT_TRUE(point[0].marks);
        const Outcomes one = one_fault_term(point);
        const Outcomes marked = mark_term(point);
        constexpr int kLifetimes = 4000;
        double alive[4] = {};
        double failed[4][2] = {};
        for (int i = 0; i < kLifetimes; i++) {
            const Sample x = ddr5_sample(m, {f}, 5000 + static_cast<std::uint64_t>(i));
            // The same lifetime without its fault: the same weak cells and
            // start (drawn first), so a failure there is the start's.
            const Sample start = ddr5_sample(m, {}, 5000 + static_cast<std::uint64_t>(i));
            for (int s = 0; s < 4; s++) {
                if (start.due[static_cast<std::size_t>(s)] + start.sdc[static_cast<std::size_t>(s)] != 0) {
                    continue;
                }
                alive[s] += 1;
                failed[s][0] += x.due[static_cast<std::size_t>(s)];
                failed[s][1] += x.sdc[static_cast<std::size_t>(s)];
            }
        }
        for (int s = 0; s < 4; s++) {
            ASSERT_GT(alive[s], kLifetimes / 4) << s;
            const double got = (failed[s][0] + failed[s][1]) / alive[s];
            const auto& a = one[static_cast<std::size_t>(s)];
            const auto& b = marked[static_cast<std::size_t>(s)];
            const double want = a.due + a.sdc + b.due + b.sdc;
            const double sd = std::sqrt(std::max(want * (1 - want), 1e-4) / alive[s]);
            EXPECT_NEAR(got, want, 5 * sd + 0.03 * want)
                << "layer " << t.layer << ", mode " << mode_name(t.mode) << ", slot " << s << ": arrival "
                << a.due + a.sdc << ", scrub " << b.due + b.sdc;
            EXPECT_GT(b.due + b.sdc, 0.05) << "layer " << t.layer << ", mode " << mode_name(t.mode) << ", slot " << s;
        }
    }
}

// The fast method, with the one-fault term summed and the start drawn,
// against plain lifetimes, where the start fails often (a module whose
// weak cells leave an able word in about half the lifetimes) and one fault
// a lifetime is common: the start's survival weighs the term; and with
// marking where the scrub's read with the chip erased fails often.
TEST(LifetimeDdr5Weak, FastAgreesWithPlainWhereTheStartFailsOften)
{
    struct Case {
        bool layer;
        double p;
        double density;
        bool marking;
    };
    for (const Case& t : {Case{false, 1e-4, 1.0, false}, Case{true, 8e-4, 1.0, false}, Case{false, 1e-4, 0.3, false},
                          Case{true, 2e-4, 1.0, true}, Case{false, 3e-5, 0.5, true}}) {
        Module m = weak_module(t.layer, t.p);
        m.banks = 2;
        m.years = 2;
        m.fit_scale = 10;
        m.fault_density = t.density;
        m.marking = t.marking;
        m.mark = Mode::row;
        // With marking, where the scrub's read fails often and the start
        // seldom.
        const double a = able_start(m);
        ASSERT_GT(a, t.marking ? 0.0 : 0.2);
        ASSERT_LT(a, t.marking ? 0.2 : 0.9);
        const Sums fast = testing_runs::run(m, Method::fast, 5, 4000);
        const Sums plain = testing_runs::run(m, Method::plain, 6, 20000);
        for (int r = 0; r < m.rules(); r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const Estimate f = estimate(m, Method::fast, fast, r, y, o);
                    const Estimate p = estimate(m, Method::plain, plain, r, y, o);
                    const double sp = std::sqrt(std::max(p.p * (1 - p.p), 1e-9) / static_cast<double>(plain.samples));
                    // The rest widens the upper end alone: the sampling's
                    // error without it, and plain up to the rest above.
                    const double rest =
                        ddr5_weak_exact(m).rest[static_cast<std::size_t>(r * m.years + y - 1)];
                    Estimate sampled = f;
                    sampled.high -= rest;
                    const double tol = 5 * std::hypot(testing_runs::sigma(sampled), sp);
                    EXPECT_LE(f.p - p.p, tol)
                        << "layer " << t.layer << ", X " << t.density << ", marking " << t.marking << ": slot " << r
                        << ", year " << y << ", " << kOutcomeNames[o] << ": fast " << f.p << ", plain " << p.p;
                    EXPECT_LE(p.p - f.p, tol + rest)
                        << "layer " << t.layer << ", X " << t.density << ", marking " << t.marking << ": slot " << r
                        << ", year " << y << ", "
                        << kOutcomeNames[o] << ": fast " << f.p << ", plain " << p.p;
                }
            }
        }
    }
}

// The first failing line among n words in a uniform order of their 2n
// lines, against every state of every line enumerated (each word corrupted
// with x, then of one of two kinds whose lines fail on their own, so that
// a word's two lines are not independent): P(refused) is E[due / failing].
TEST(LifetimeDdr5Weak, FirstFailingLineAgainstEveryStateOfEveryLine)
{
    struct Kind {
        double share;
        double due[2];
        double sdc[2];
    };
    const Kind kinds[2] = {{0.4, {0.3, 0.1}, {0.2, 0.5}}, {0.6, {0.0, 0.6}, {0.05, 0.1}}};
    std::array<double, kWordSums> w{};
    for (const Kind& k : kinds) {
        const double f0 = k.due[0] + k.sdc[0];
        const double f1 = k.due[1] + k.sdc[1];
        w[0] += k.share * (k.due[0] + k.due[1]);
        w[1] += k.share * (k.sdc[0] + k.sdc[1]);
        w[2] += k.share * f0 * f1;
        w[3] += k.share * (k.due[0] * f1 + k.due[1] * f0);
        w[4] += k.share * (k.sdc[0] * f1 + k.sdc[1] * f0);
    }
    // The law of one word's (due lines, sdc lines).
    double word[3][3] = {};
    for (double x : {1.0, 0.35}) {
        for (int n : {1, 2, 4}) {
            for (auto& r : word) {
                std::fill(r, r + 3, 0.0);
            }
            word[0][0] = 1 - x;
            for (const Kind& k : kinds) {
                for (int a = 0; a < 3; a++) {
                    for (int b = 0; b < 3; b++) {
                        const double pa = a == 0 ? 1 - k.due[0] - k.sdc[0] : a == 1 ? k.due[0] : k.sdc[0];
                        const double pb = b == 0 ? 1 - k.due[1] - k.sdc[1] : b == 1 ? k.due[1] : k.sdc[1];
                        word[(a == 1) + (b == 1)][(a == 2) + (b == 2)] += x * k.share * pa * pb;
                    }
                }
            }
            // The words' counts convolved.
            std::vector<std::vector<double>> all(1, std::vector<double>(1, 1.0));
            for (int i = 0; i < n; i++) {
                std::vector<std::vector<double>> next(all.size() + 2, std::vector<double>(all.size() + 2, 0.0));
                for (std::size_t d = 0; d < all.size(); d++) {
                    for (std::size_t s = 0; s < all[d].size(); s++) {
                        for (int a = 0; a < 3; a++) {
                            for (int b = 0; a + b < 3; b++) {
                                next[d + static_cast<std::size_t>(a)][s + static_cast<std::size_t>(b)] += all[d][s] * word[a][b];
                            }
                        }
                    }
                }
                all = next;
            }
            double due = 0;
            double sdc = 0;
            for (std::size_t d = 0; d < all.size(); d++) {
                for (std::size_t s = 0; s < all[d].size(); s++) {
                    if (d + s > 0) {
                        due += all[d][s] * static_cast<double>(d) / static_cast<double>(d + s);
                        sdc += all[d][s] * static_cast<double>(s) / static_cast<double>(d + s);
                    }
                }
            }
            const std::array<double, 2> got = first_failing(w, x, n);
            EXPECT_NEAR(got[0], due, 1e-12) << "x " << x << ", n " << n;
            EXPECT_NEAR(got[1], sdc, 1e-12) << "x " << x << ", n " << n;
        }
    }
}

}  // namespace
}  // namespace lifetime
