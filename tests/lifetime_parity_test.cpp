// rs-lifetime with more parity (or a radius given): the split of a pattern
// by its nonzero bytes against the generic codec on drawn values, the exact
// sum over two faults against drawn pairs, and the fast method against
// plain lifetimes.
#include "estimate/analytic.h"
#include "estimate/estimators.h"
#include "estimate/fault_count.h"
#include "estimate/samplers.h"
#include "history/events.h"
#include "history/sums.h"
#include "module/draws.h"
#include "module/module.h"
#include "x4/decide.h"
#include "x4/generic.h"

#include "lifetime_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lifetime {
namespace {

Module code(int devices, int parity, int correct)
{
    Module m;
    m.devices = devices;
    m.parity = parity;
    m.correct = correct;
    return m;
}

// Every set of nonzero bytes the split decides without values is decided
// so by the codec on every drawn value (within the radius the decoder finds
// the error itself), strict never restores a set beyond it, and the sets'
// weights add up to 1. Patterns: marked bytes up to P, wrong bytes of one
// or several components (which may cancel).
TEST(LifetimeParity, SplitMatchesTheCodecOnDrawnValues)
{
    const std::vector<Module> modules = {code(10, 4, -1), code(10, 4, 1), code(10, 3, -1), code(12, 6, 2),
                                         code(12, 6, -1), code(9, 2, 1)};
    const std::vector<std::vector<std::uint8_t>> marks = {{}, {2}, {1, 5}, {0, 3, 7}, {1, 2, 4, 6}};
    const std::vector<std::vector<Component>> kinds = {
        {kSymbol}, {kHalfLow}, {3}, {kHalfLow, kHalfLow}, {kSymbol, 2}, {kHalfHigh, 6}};
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 42, 7);
    int decided = 0;
    for (const Module& m : modules) {
        for (const auto& marked : marks) {
            if (static_cast<int>(marked.size()) > m.parity) {
                continue;
            }
            for (int wrong = 1; wrong <= 4; wrong++) {
                Pattern p;
                p.marked = marked;
                for (int b = 0; b < wrong; b++) {
                    // Bytes 2 and 5 may be marked too: errors in erased bytes.
                    const auto index = static_cast<std::uint8_t>(b == 0 ? 2 : b == 1 ? 5 : 5 + b);
                    p.bytes.push_back({index, kinds[static_cast<std::size_t>(draw(&rng, 6))]});
                }
                const Split& s = split_of(m, pattern_key(p));
                double total = 0;
                for (const Split::Set& x : s.sets) {
                    total += x.weight;
                    for (int k = 0; k < 30; k++) {
                        unsigned char error[256] = {};
                        std::vector<int> mk;
                        for (std::size_t j = 0; j < s.bytes.size(); j++) {
                            if (s.bytes[j].marked) {
                                mk.push_back(s.bytes[j].index);
                            }
                            if (x.nonzero >> j & 1U) {
                                const std::vector<std::uint8_t>& v = s.bytes[j].values;
                                error[s.bytes[j].index] = v[static_cast<std::size_t>(draw(&rng, static_cast<int>(v.size())))];
                            }
                        }
                        std::sort(mk.begin(), mk.end());
                        const Verdicts v = generic_verdicts(m, error, mk);
                        for (int r = 0; r < kAllRules; r++) {
                            if (x.verdict[r] != 3) {
                                EXPECT_EQ(v.rule[r], x.verdict[r])
                                    << "P " << m.parity << ", T " << m.radius() << ", " << marked.size()
                                    << " marked, set " << x.nonzero << ", " << rule_name(r);
                                decided++;
                            } else if (r == strict) {
                                EXPECT_NE(v.rule[r], 0) << "strict restored beyond its radius";
                            }
                        }
                    }
                }
                EXPECT_NEAR(total, 1.0, 1e-12);
            }
        }
    }
    EXPECT_GT(decided, 10000);
}

// A byte's conditional values as the split draws them: a beat of two
// faults that cancel one time in 15 is wrong in the other 14 cases, each of
// its 15 nonzero values equally likely.
TEST(LifetimeParity, SplitWeighsCancellingFaults)
{
    Pattern p;
    p.bytes = {{0, {kHalfLow, kHalfLow}}, {1, {kSymbol}}};
    const Split& s = split_of(code(20, 4, -1), pattern_key(p));
    ASSERT_EQ(s.bytes.size(), 2U);
    EXPECT_EQ(s.bytes[0].values.size(), 15U);
    EXPECT_NEAR(s.bytes[0].below.back(), 1.0, 1e-12);
    double right_first = 0;
    for (const Split::Set& x : s.sets) {
        right_first += (x.nonzero & 1U) == 0 ? x.weight : 0.0;
    }
    EXPECT_NEAR(right_first, 1.0 / 15, 1e-12);
    // Two devices at P = 4 are restored for sure under every rule.
    for (int r = 0; r < kAllRules; r++) {
        EXPECT_EQ(s.restored[r], 1.0) << rule_name(r);
    }
    // With T = 1 strict refuses both bytes wrong, symbol-count counts a DUE.
    const Split& t1 = split_of(code(20, 4, 1), pattern_key(p));
    EXPECT_NEAR(t1.sure[strict].due, 14.0 / 15, 1e-12);
    EXPECT_NEAR(t1.sure[symbol_count].due, 14.0 / 15, 1e-12);
    EXPECT_EQ(t1.restored[as_built], 1.0);
}

// The exact sum over two faults at P = 4 (every overlap decided without
// values: restored, or refused by strict with T = 1) against drawn pairs; at
// P = 3 two wrong devices are beyond the radius and the pairs are sampled.
TEST(LifetimeParity, TwoFaultsSumMatchesDrawnPairs)
{
    struct Case {
        int devices;
        int correct;
        bool marking;
    };
    for (const Case& c : {Case{10, 1, false}, Case{10, 1, true}, Case{20, -1, true}}) {
        Module m = code(c.devices, 4, c.correct);
        m.banks = 2;
        m.rows = 4;
        m.columns = 16;
        m.years = 2;
        m.marking = c.marking;
        m.mark = Mode::bit;
        ASSERT_TRUE(two_faults_exact(m));
        const TwoFaults& exact = two_faults(m);
        const Sums drawn = run_faults(m, 2, 3, 100000);
        double failures = 0;
        for (int r = 0; r < m.rules(); r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const std::size_t i = drawn.at(r, y, o);
                    const double mu = mean(drawn, i);
                    const double sd = std::sqrt(std::max(mean_square(drawn, i) - mu * mu, 1e-12) /
                                                static_cast<double>(drawn.samples));
                    EXPECT_NEAR(exact.p[i], mu, 5 * sd + 1e-12)
                        << c.devices << " devices, T " << c.correct << ": " << rule_name(r) << ", year " << y
                        << ", " << kOutcomeNames[o];
                }
            }
            failures += exact.p[drawn.at(r, m.years, 2)];
        }
        // strict with T = 1 refuses overlaps: the comparison has something to compare.
        EXPECT_GT(failures, c.correct == 1 ? 1e-5 : -1.0);
    }
    Module p3 = code(10, 3, -1);
    EXPECT_FALSE(two_faults_exact(p3));
    EXPECT_EQ(sampled_from(p3), 2);
}

// A scrub marks up to P devices of a rank: five permanent bank faults of
// five devices mark two at P = 2, four at P = 4 and all five at P = 6, as a
// bit fault of a sixth device then finds them.
TEST(LifetimeParity, ScrubsMarkUpToTheParityBytes)
{
    for (const int parity : {2, 4, 6}) {
        Module m = code(12, parity, -1);
        m.marking = true;
        m.mark = Mode::bank;
        std::vector<Fault> faults(6);
        for (std::size_t i = 0; i < faults.size(); i++) {
            faults[i].time = i < 5 ? 1.0 + static_cast<double>(i) : 100.0;
            faults[i].mode = i < 5 ? Mode::bank : Mode::bit;
            faults[i].permanent = true;
            faults[i].device = static_cast<int>(i);
            faults[i].bank = 1;
            faults[i].id = static_cast<std::uint32_t>(i);
        }
        const std::vector<Event> events = lifetime_events(m, faults, true);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().time, 100.0);
        const std::vector<int>& marked = events.back().state.marked;
        EXPECT_EQ(std::count_if(marked.begin(), marked.end(), [](int v) { return v >= 0; }),
                  std::min(parity, 5))
            << "P " << parity;
    }
}

// One event whose one cell of n codewords is restored codeword by codeword
// with probability q = 1/15 (device 0's two faults in one beat cancel, and
// one wrong device is within T = 1; else two are refused): the fast method
// at P = 4 survives it with q^n, the unsure codewords of the cell drawn.
TEST(LifetimeParity, FastReadingOrderCountsEveryUnsureCodeword)
{
    Module m = code(20, 4, 1);
    m.years = 1;
    Pattern p;
    p.bytes = {{0, {kHalfLow, kHalfLow}}, {1, {kHalfLow}}};
    Cell c;
    c.key = pattern_key(p);
    constexpr int kDraws = 20000;
    const double q = 1.0 / 15;
    ASSERT_NEAR(split_of(m, c.key).restored[symbol_count], q, 1e-12);
    ASSERT_NEAR(split_of(m, c.key).restored[strict], q, 1e-12);
    for (const std::uint64_t n : {1U, 2U, 5U}) {
        c.count = n;
        Event e;
        e.time = 100;
        e.cells = {c};
        double sum = 0;
        for (std::uint64_t seed = 0; seed < kDraws; seed++) {
            sum += sampled_failure(m, {e}, seed)[symbol_count];
        }
        const double want = 1 - std::pow(q, static_cast<double>(n));
        const double sd = std::sqrt(std::max(want * (1 - want), 1e-6) / kDraws);
        EXPECT_NEAR(sum / kDraws, want, 5 * sd) << n << " codewords";
    }
}

// The same in a plain lifetime: device 0's two word faults in one beat and
// device 1's in the same codeword; with T = 1 the lifetime survives only
// where device 0's values cancel, 1 in 15, so the plain method reads a cell
// it cannot call restored for sure.
TEST(LifetimeParity, PlainReadsCellsRestoredInPart)
{
    Module m = code(20, 4, 1);
    m.years = 1;
    std::vector<Fault> faults(3);
    for (std::size_t i = 0; i < faults.size(); i++) {
        Fault& f = faults[i];
        f.time = 10.0 + static_cast<double>(i);
        f.permanent = true;
        f.mode = Mode::word;
        f.device = i < 2 ? 0 : 1;
        f.bank = 3;
        f.row = 77;
        f.column = 10;
        f.id = static_cast<std::uint32_t>(i);
    }
    constexpr int kLifetimes = 20000;
    double survived = 0;
    for (std::uint64_t seed = 0; seed < kLifetimes; seed++) {
        survived += 1 - plain_failure(m, faults, seed)[symbol_count];
    }
    const double want = 1.0 / 15;
    EXPECT_NEAR(survived / kLifetimes, want, 5 * std::sqrt(want * (1 - want) / kLifetimes));
}

using testing_runs::run;
using testing_runs::sigma;

// Fast and plain within 5 standard deviations, every rule, year and outcome,
// on modules small enough for plain lifetimes to be quick.
void expect_agreement(int devices, int correct, bool marking, double scale, std::uint64_t fast_n, std::uint64_t plain_n)
{
    Module m = code(devices, 4, correct);
    m.banks = 2;
    m.rows = 64;
    m.columns = 64;
    m.years = 2;
    m.fit_scale = scale;
    m.marking = marking;
    m.mark = Mode::bit;
    const Sums fast = run(m, Method::fast, 5, fast_n);
    const Sums plain = run(m, Method::plain, 6, plain_n);
    for (int r = 0; r < m.rules(); r++) {
        for (int y = 1; y <= m.years; y++) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate f = estimate(m, Method::fast, fast, r, y, o);
                const Estimate p = estimate(m, Method::plain, plain, r, y, o);
                const double sp = std::sqrt(std::max(p.p * (1 - p.p), 1e-9) / static_cast<double>(plain.samples));
                EXPECT_LE(std::fabs(f.p - p.p), 5 * std::hypot(sigma(f), sp))
                    << devices << " devices, T " << correct << ", marking " << marking << ": " << rule_name(r)
                    << ", year " << y << ", " << kOutcomeNames[o] << ": fast " << f.p << ", plain " << p.p;
            }
        }
        EXPECT_GT(estimate(m, Method::plain, plain, r, m.years, 2).p * static_cast<double>(plain_n), 200)
            << rule_name(r);
    }
}

TEST(LifetimeParity, FastAgreesWithPlain36) { expect_agreement(36, -1, false, 60, 1000, 5000); }
TEST(LifetimeParity, FastAgreesWithPlain36Marking) { expect_agreement(36, -1, true, 60, 1000, 5000); }
TEST(LifetimeParity, FastAgreesWithPlain36Correct1) { expect_agreement(36, 1, true, 60, 1000, 5000); }
TEST(LifetimeParity, FastAgreesWithPlain20) { expect_agreement(20, -1, false, 150, 1500, 8000); }
TEST(LifetimeParity, FastAgreesWithPlain20Marking) { expect_agreement(20, -1, true, 150, 1500, 8000); }

}  // namespace
}  // namespace lifetime
