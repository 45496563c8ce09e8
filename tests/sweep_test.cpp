/*
 * Checks a simulator of decoding errors against rates worked out as exact fractions. The tests
 * describe error patterns as scenarios, put them in a plan with a seed and a trial count, run the
 * plan over one or more jobs, and compare the counted outcomes with the exact probabilities. Both
 * scoring rules are followed throughout. Other tests pin the random streams to the seed, split
 * plans into parts, feed the option parsers good and bad text, and run the worker processes with
 * signals, closed descriptors and a killed worker. Seeds are fixed, so a statistical check gives
 * the same verdict on every run.
 */
#include "ecc.h"
#include "exact/codeword.h"
#include "model/plan.h"
#include "pester.h"
#include "precision.h"
#include "process_state.h"
#include "run/progress.h"
#include "model/runner.h"
#include "scenarios.h"
#include "run/stats.h"
#include "model/trial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using engine::as_built;
using engine::bounded;

// k random byte errors in a word of length bytes, erasures of them marked.
engine::Scenario bytes(int k, int length = 18, int erasures = 0)
{
    // Fields not set here keep the defaults of Scenario; the bytes model needs no component
    // pattern and no bit error rate.
    engine::Scenario s;
    s.length = length;
    s.erasures = erasures;
    s.model = engine::Model::bytes;
    s.k = k;
    return s;
}

// Point i of the plan holds ks[i] errors. Counts come back in the order of the points, so tests
// can index the results by place in this list.
std::vector<engine::Scenario> bytes_points(const std::vector<int>& ks)
{
    std::vector<engine::Scenario> points;
    for (const int k : ks) {
        points.push_back(bytes(k));
    }
    return points;
}

// Returns a reference into what exact_rates hands back, so that storage must outlive the call.
// Callers also keep one reference while asking for another rule or scenario, so a later request
// must not move or overwrite an earlier result.
const engine::ExactRates& exact(int k, int rule)
{
    return engine::exact_rates(bytes(k), 4)[static_cast<std::size_t>(rule)];
}

TEST(ExactRates, OneErrorIsAlwaysCorrected)
{
    // Each rate is compared with a whole number, without tolerance: the fields are GMP fractions,
    // so 1 here means exactly 1.
    for (const int rule : {as_built, bounded}) {
        const engine::ExactRates& e = exact(1, rule);
        EXPECT_EQ(e.dce, 1) << engine::rule_name(rule);
        EXPECT_EQ(e.due, 0);
        EXPECT_EQ(e.dme, 0);
        EXPECT_EQ(e.gs, 0);
    }
}

// Every pair of positions and every pair of nonzero values, through the
// codec itself, scored under both rules.
TEST(ExactRates, TwoErrorsMatchACountOfEveryPattern)
{
    // The codec is called directly in this test, so its setup has to come first; the tests that go
    // through run_plan do not do this themselves.
    initialize_ecc();
    // The writes below use the literal rows 0 and 1 while the comparison reads count[rule], so
    // this holds only while as_built is 0 and bounded is 1.
    unsigned long long count[2][4] = {};  // rule; dce, due, dme, gs
    unsigned long long patterns = 0;
    for (int i = 0; i < 18; i++) {
        // Starting j at i + 1 takes each unordered pair of positions once, 18 * 17 / 2 = 153
        // pairs, and keeps the two errors in different bytes.
        for (int j = i + 1; j < 18; j++) {
            for (int a = 1; a < 256; a++) {
                for (int b = 1; b < 256; b++) {
                    // With zeros as the sent word, any byte that is nonzero after decoding is a
                    // remaining or newly added error, so no copy of the original is needed.
                    unsigned char word[18] = {};  // the zero codeword
                    word[i] = static_cast<unsigned char>(a);
                    word[j] = static_cast<unsigned char>(b);
                    patterns++;
                    // check_syndrome takes no argument: it reads the state decode_data leaves in
                    // the codec. The word must therefore go through decode_data before each check,
                    // and nothing else may be decoded in between.
                    decode_data(word, 18);
                    // Errors are present in every word here, so zero syndromes mean they went
                    // unnoticed. Neither rule gets a correction to judge, and both score gs.
                    if (check_syndrome() == 0) {
                        count[0][3]++;
                        count[1][3]++;
                        continue;
                    }
                    // A return of 0 means the codec refused the word, which is a due under both
                    // rules. Only accepted words reach the code below, where the rules can part.
                    if (correct_errors_erasures(word, 18, 0, nullptr) == 0) {
                        count[0][1]++;
                        count[1][1]++;
                        continue;
                    }
                    bool restored = true;
                    for (const unsigned char v : word) {
                        restored = restored && v == 0;
                    }
                    // The as-built rule takes the codec's acceptance at its word: dce if every
                    // byte is back to zero, dme if not.
                    count[0][restored ? 0 : 2]++;
                    // The correction has changed the word, so the syndromes are computed afresh.
                    // The bounded rule scores a due if they are still nonzero; otherwise it agrees
                    // with the as-built score.
                    decode_data(word, 18);
                    count[1][check_syndrome() != 0 ? 1 : (restored ? 0 : 2)]++;
                }
            }
        }
    }
    // Guards the loops themselves: 153 pairs times 65,025 value pairs is 9,948,825 patterns, the
    // denominator of every fraction below.
    ASSERT_EQ(patterns, 153ULL * 255 * 255);
    for (const int rule : {as_built, bounded}) {
        const engine::ExactRates& e = exact(2, rule);
        const auto frac = [&](int o) {
            // The counts travel as decimal text because mpz_class has no constructor from unsigned
            // long long. Reducing the fraction is needed too, since GMP's equality assumes lowest
            // terms: 2/4 and 1/2 would compare as different.
            mpq_class q(mpz_class(std::to_string(count[rule][o])), mpz_class(std::to_string(patterns)));
            q.canonicalize();
            return q;
        };
        EXPECT_EQ(e.dce, frac(0)) << engine::rule_name(rule);
        EXPECT_EQ(e.due, frac(1)) << engine::rule_name(rule);
        EXPECT_EQ(e.dme, frac(2)) << engine::rule_name(rule);
        EXPECT_EQ(e.gs, frac(3)) << engine::rule_name(rule);
    }
    // Two errors are never undetected (the code's distance is 3), and the
    // bounded rule refuses some of what the codec accepts.
    EXPECT_EQ(count[0][3], 0U);
    EXPECT_GT(count[1][1], count[0][1]);
}

// The closed forms derived for the three-error experiment.
TEST(ExactRates, ThreeErrorsMatchTheClosedForms)
{
    // The figures add up to 1: over the common denominator 5527125, dme is 388863, gs is 85 and
    // due is 5138177. That leaves nothing for dce.
    const engine::ExactRates& e = exact(3, as_built);
    EXPECT_EQ(e.dme, mpq_class(43207, 614125));
    EXPECT_EQ(e.gs, mpq_class(1, 65025));
    EXPECT_EQ(e.due, mpq_class(5138177, 5527125));
    EXPECT_EQ(e.dce, 0);
    // Whether a pattern is unnoticed is settled before any correction is tried, so the choice of
    // rule cannot alter gs.
    EXPECT_EQ(exact(3, bounded).gs, e.gs);
}

TEST(ExactRates, EveryPointIsADistribution)
{
    for (int k = 1; k <= 18; k++) {
        for (const int rule : {as_built, bounded}) {
            const engine::ExactRates& e = exact(k, rule);
            // Fractions add without rounding, so the sum can be required to equal 1 exactly, with
            // no tolerance.
            EXPECT_EQ(e.dce + e.due + e.dme + e.gs, 1) << k << " " << engine::rule_name(rule);
            for (const mpq_class& p : {e.dce, e.due, e.dme, e.gs}) {
                EXPECT_GE(p, 0) << k;
            }
        }
        // The bounded rule only turns acceptances into refusals.
        EXPECT_EQ(exact(k, bounded).gs, exact(k, as_built).gs);
        EXPECT_LE(exact(k, bounded).dme, exact(k, as_built).dme) << k;
        // What dme loses under the bounded rule must reappear in due. With gs equal and each total
        // equal to 1, this also forces dce to be the same under both rules.
        EXPECT_EQ(exact(k, bounded).due + exact(k, bounded).dme,
                  exact(k, as_built).due + exact(k, as_built).dme)
            << k;
    }
}

// A real sweep over every k against the exact rates, both rules.
TEST(Sweep, FixedSeedCountsAreWithinFiveSigmaOfExact)
{
    // Point k - 1 of this plan holds k errors, which is the indexing the loop over the counts
    // relies on.
    engine::Plan plan;
    plan.seed = 20261222;
    plan.trials = 100000;
    for (int k = 1; k <= 18; k++) {
        plan.points.push_back(bytes(k));
    }
    const std::vector<engine::PointCounts> counts = engine::run_plan(plan, 4, nullptr);
    ASSERT_EQ(counts.size(), 18U);
    // The trials the two rules score differently (accepted by the codec, with
    // nonzero syndromes after the correction) are rare; over all k together
    // their count is checked the same way.
    double changed_mean = 0;
    double changed_var = 0;
    std::uint64_t changed = 0;
    for (int k = 1; k <= 18; k++) {
        const engine::PointCounts& pc = counts[static_cast<std::size_t>(k - 1)];
        ASSERT_EQ(pc.trials, plan.trials);
        for (const int rule : {as_built, bounded}) {
            const engine::Tally& t = pc.rule[rule];
            const engine::ExactRates& e = exact(k, rule);
            // Each trial must land in exactly one outcome. A trial lost or counted twice would
            // otherwise shift the rates by too little for the check below to notice.
            ASSERT_EQ(t.dce + t.due + t.dme + t.gs, plan.trials);
            const struct {
                const char* name;
                std::uint64_t count;
                double p;
            } rows[] = {{"dce", t.dce, e.dce.get_d()},
                        {"due", t.due, e.due.get_d()},
                        {"dme", t.dme, e.dme.get_d()},
                        {"gs", t.gs, e.gs.get_d()}};
            for (const auto& r : rows) {
                // Where the exact rate is 0, z_score is infinite for any nonzero count, so an
                // impossible outcome seen even once fails the check.
                const double z = engine::z_score(r.count, plan.trials, r.p);
                EXPECT_LE(std::fabs(z), 5.0) << "k " << k << " " << engine::rule_name(rule) << " "
                                             << r.name << ": " << r.count << " against p " << r.p;
            }
        }
        // The bounded rule's extra due is the chance that a trial is refused by that rule alone.
        // It is subtracted as a fraction first, because the difference of two nearly equal doubles
        // would lose digits.
        const double p = mpq_class(exact(k, bounded).due - exact(k, as_built).due).get_d();
        changed += pc.rule[bounded].due - pc.rule[as_built].due;
        changed_mean += static_cast<double>(plan.trials) * p;
        // Binomial variances n p (1 - p) of separate points add, so a single limit can be set on
        // the sum over all 18 values of k.
        changed_var += static_cast<double>(plan.trials) * p * (1 - p);
    }
    // Keeps the next check meaningful: with an expected count near zero, a spread of five standard
    // deviations would say little about a rare binomial count.
    EXPECT_GT(changed_mean, 100.0);
    EXPECT_LE(std::fabs(static_cast<double>(changed) - changed_mean), 5.0 * std::sqrt(changed_var))
        << changed << " trials refused only by the bounded rule, " << changed_mean << " expected";
}

// Positions are distinct and uniform, values uniform in 1..255: every
// (position, value) pair of single errors turns up as often as it should,
// and 18 errors hit every byte once.
TEST(Trial, ErrorsAreDistinctUniformAndNonzero)
{
    pcg32_rng rng;
    engine::seed_chunk(&rng, 7, bytes(1), 0);
    engine::Draws one;
    engine::Draws all;
    int erasures[2];
    // 918,000 draws over 18 * 255 = 4,590 pairs gives the 200 expected for each. The standard
    // deviation is about sqrt(200) = 14.1, so the limits of 130 and 270 stand nearly five of them
    // away.
    constexpr int kDraws = 18 * 255 * 200;
    // One row of 256 slots for each position: value 5 at position 2 is counted in slot 2 * 256 + 5
    // = 517. Slot 0 of each row stays empty, since zero bytes are not counted.
    std::vector<int> seen(18 * 256, 0);
    for (int t = 0; t < kDraws; t++) {
        unsigned char word[18] = {};
        engine::inject(&rng, bytes(1), one, word, erasures);
        int hit = 0;
        for (int i = 0; i < 18; i++) {
            if (word[i] != 0) {
                seen[static_cast<std::size_t>(i * 256 + word[i])]++;
                hit++;
            }
        }
        // Finding one changed byte in every word rules out both a zero error value, which would
        // leave none, and a change spilling into a second byte.
        ASSERT_EQ(hit, 1);
    }
    // 200 expected per pair; the fewest and the most of 4,590 Poisson counts
    // lie well within 200 +- 70.
    for (int i = 0; i < 18; i++) {
        for (int v = 1; v < 256; v++) {
            const int n = seen[static_cast<std::size_t>(i * 256 + v)];
            ASSERT_GT(n, 130) << "position " << i << " value " << v;
            ASSERT_LT(n, 270) << "position " << i << " value " << v;
        }
    }
    for (int t = 0; t < 1000; t++) {
        unsigned char word[18] = {};
        // Eighteen errors fit in 18 bytes only if no position repeats; a repeat would leave some
        // other byte at zero.
        engine::inject(&rng, bytes(18), all, word, erasures);
        for (int i = 0; i < 18; i++) {
            ASSERT_NE(word[i], 0) << "byte " << i << " of trial " << t;
        }
    }
}

TEST(Sweep, CountsDoNotDependOnTheNumberOfWorkers)
{
    engine::Plan plan;
    plan.seed = 99;
    // Each point takes three full chunks and one of 5 trials, so three points make 12 chunks. Four
    // workers finish them in an order that varies, and the totals must not show it.
    plan.trials = 3 * engine::kChunkTrials + 5;  // a short last chunk
    plan.points = bytes_points({2, 3, 7});
    const auto one = engine::run_plan(plan, 1, nullptr);
    const auto four = engine::run_plan(plan, 4, nullptr);
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t p = 0; p < one.size(); p++) {
        EXPECT_TRUE(one[p] == four[p]) << "point " << p;
    }
    plan.seed = 100;
    EXPECT_FALSE(engine::run_plan(plan, 1, nullptr)[1] == one[1]) << "the seed must matter";
}

// Parts of any count partition the work: every chunk in exactly one part.
TEST(Plan, PartsCoverEveryTrialOnce)
{
    // The sizes cover parts that cross from one point to the next: 5 full chunks for each of 2
    // points make 10 units over 7 parts. In the last row 4 chunks for each of 2 points make 8
    // units, one for each of the 8 parts.
    const struct {
        std::uint64_t trials;
        std::vector<int> errors;
        std::uint64_t parts;
    } cases[] = {
        {1, {3}, 1},
        {1, {3}, 5},  // more parts than chunks: some are empty
        {1000000, {1, 2, 3, 4, 5, 6, 9, 18}, 3},
        {5 * engine::kChunkTrials, {7, 8}, 7},
        {3 * engine::kChunkTrials + 1, {1, 18}, 8},
    };
    for (const auto& c : cases) {
        engine::Plan plan;
        plan.trials = c.trials;
        plan.points = bytes_points(c.errors);
        std::vector<std::uint64_t> per_point(c.errors.size(), 0);
        std::uint64_t next_first = 0;
        for (std::uint64_t i = 1; i <= c.parts; i++) {
            // Parts are numbered from 1, and their unit ranges are half open. Each must begin
            // where the one before it ended, which excludes gaps and overlaps together.
            plan.part = {i, c.parts};
            const engine::UnitRange r = engine::part_units(plan);
            EXPECT_EQ(r.first, next_first) << "part " << i << " of " << c.parts;
            next_first = r.end;
            for (std::size_t p = 0; p < c.errors.size(); p++) {
                // The units are chunks, but the sum is in trials: a short last chunk must count
                // for its real length, or the total would come out rounded up to whole chunks.
                per_point[p] += engine::part_trials(plan, p);
            }
        }
        EXPECT_EQ(next_first, engine::total_units(plan));
        for (std::size_t p = 0; p < c.errors.size(); p++) {
            EXPECT_EQ(per_point[p], c.trials) << "point " << p << " of " << c.parts << " parts";
        }
    }
}

// At the largest sizes the slice arithmetic must not overflow.
TEST(Plan, LargestRunSplitsWithoutOverflow)
{
    engine::Plan plan;
    plan.trials = engine::kMaxTrials;
    plan.points = bytes_points({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    // Each point is at the trial limit and there are 18 of them, so multiplying the number of
    // units by a part number gives far larger values than an ordinary run does.
    const std::uint64_t total = engine::total_units(plan);
    std::uint64_t last_end = 0;
    for (const std::uint64_t i : {1ULL, 2ULL, 3ULL}) {
        plan.part = {i, 3};
        const engine::UnitRange r = engine::part_units(plan);
        EXPECT_EQ(r.first, last_end);
        last_end = r.end;
    }
    EXPECT_EQ(last_end, total);
    plan.part = {engine::kMaxParts, engine::kMaxParts};
    EXPECT_EQ(engine::part_units(plan).end, total);
    // The very last part begins inside the last point, index 17. Its share is therefore the trial
    // limit less the chunks before its first unit, which unit_at turns back into a chunk number
    // within the point.
    EXPECT_EQ(engine::part_trials(plan, 17), engine::kMaxTrials - engine::unit_at(plan, engine::part_units(plan).first).chunk * engine::kChunkTrials);
}

TEST(Plan, ErrorListsAndCounts)
{
    // Ranges are expanded, and the result is sorted with repeats removed: 9,2-3,3,18-18 becomes 2,
    // 3, 9, 18. The last argument is the largest value allowed, so 19 is refused below.
    EXPECT_EQ(engine::parse_int_list("3", "--errors", 18), (std::vector<int>{3}));
    EXPECT_EQ(engine::parse_int_list("1-6,9,18", "--errors", 18), (std::vector<int>{1, 2, 3, 4, 5, 6, 9, 18}));
    EXPECT_EQ(engine::parse_int_list("9,2-3,3,18-18", "--errors", 18), (std::vector<int>{2, 3, 9, 18}));
    EXPECT_EQ(engine::parse_int_list("1-18", "--errors", 18).size(), 18U);
    EXPECT_EQ(engine::parse_count("1000000000000", "--trials", 1, engine::kMaxTrials), 1000000000000ULL);
    // This is 2^64 - 1, the largest seed, in decimal and then in hexadecimal with mixed case. A
    // parser going through a signed or floating type would lose it.
    EXPECT_EQ(engine::parse_seed("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(engine::parse_seed("0xFFffFFffFFffFFff"), 18446744073709551615ULL);
    for (const char* bad : {"", "0", "19", "3-1", "1-", "-3", "1,,2", "a", " 3", "3 ", "1-2-3", "+3"}) {
        EXPECT_THROW(engine::parse_int_list(bad, "--errors", 18), engine::UsageError) << "'" << bad << "'";
    }
}

// --trials in scientific notation: exponents of one and two digits, and
// each way of not being a whole number refused for its own reason.
TEST(Plan, TrialCountsInScientificNotation)
{
    // The digits after the point are set against the exponent: 2.5e7 is 25 times 10^6, and 0.5e1
    // is 5. Leading zeros are accepted in both the number and the exponent, as in 0012e+01.
    const struct {
        const char* text;
        std::uint64_t value;
    } good[] = {
        {"1e6", 1000000ULL},          {"2.5e7", 25000000ULL},         {"1e10", 10000000000ULL},
        {"2.5e12", 2500000000000ULL}, {"1.25E+14", 125000000000000ULL}, {"1e15", engine::kMaxTrials},
        {"10e14", engine::kMaxTrials}, {"0.5e1", 5ULL},                {"0012e+01", 120ULL},
    };
    for (const auto& g : good) {
        EXPECT_EQ(engine::parse_trials(g.text), g.value) << g.text;
    }
    // The value is not all that counts: 100e-2 equals 1 yet is refused for its negative exponent.
    // 1.25e1 is well formed but comes to 12.5, and 0e5 is a whole number below the minimum.
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"x.5e6", "is not a whole number such as"},   {"1x.5e1", "is not a whole number such as"},
        {"1.x5e1", "is not a whole number such as"},  {"1.5e1x", "is not a whole number such as"},
        {"1e-x", "is not a whole number such as"},    {"e6", "is not a whole number such as"},
        {"100e-2", "is not a whole number such as"},
        {"1.5e0", "'1.5e0' is not a whole number"},    {"1.25e1", "'1.25e1' is not a whole number"},
        {"1e16", "1e16 is too large"},                {"2e15", "2e15 is too large"},
        {"1e99", "1e99 is too large"},                {"0e5", "0e5 is too small"},
    };
    for (const auto& b : bad) {
        // The exception is caught by hand so that its message can be searched, which EXPECT_THROW
        // does not allow. ADD_FAILURE is reached only if the text was accepted.
        try {
            engine::parse_trials(b.text);
            ADD_FAILURE() << b.text << " accepted";
        } catch (const engine::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << b.text << ": " << e.what();
        }
    }
}

// --ber as an exact decimal: every significant digit kept, and the bounds
// 0 < p <= 0.5 decided on it, for a whole part as for a fraction.
TEST(Scenario, BitErrorRatesAreReadExactly)
{
    // A value is its digits divided by ten to the scale: 2.5e-3 gives 25 and 4, or 25 / 10000.
    // Trailing zeros are dropped, so 0.0010 gives 1 and 3, the same as 0.001.
    const struct {
        const char* text;
        const char* digits;
        int scale;
    } good[] = {
        {"2.5e-3", "25", 4}, {"0.125", "125", 3}, {"0.0010", "1", 3}, {"0.5", "5", 1},
        {"5e-1", "5", 1},    {"1e-6", "1", 6},    {"0.51e-2", "51", 4}, {"1.5E-1", "15", 2},
    };
    for (const auto& g : good) {
        const engine::Decimal d = engine::decimal_of(g.text);
        EXPECT_EQ(d.digits, g.digits) << g.text;
        EXPECT_EQ(d.scale, g.scale) << g.text;
        // The list keeps the text as typed; converting it to a number is left to decimal_of.
        EXPECT_EQ(engine::parse_ber_list(g.text), std::vector<std::string>{g.text});
    }
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"1", "1 is outside 0 < p <= 0.5"},         {"2", "2 is outside"},
        {"1.5", "1.5 is outside"},                 {"10e-1", "10e-1 is outside"},
        {"0.51", "0.51 is outside"},               {"0.500001", "0.500001 is outside"},
        {"0.6", "0.6 is outside"},                 {"0", "0 is outside"},
        {"1e-6x", "'1e-6x' is not a decimal number"}, {"1e-", "'1e-' is not a decimal number"},
        {"1e-1234567", "'1e-1234567' is not a decimal number"}, {"0.1.2", "'0.1.2' is not a decimal number"},
    };
    for (const auto& b : bad) {
        try {
            engine::parse_ber_list(b.text);
            ADD_FAILURE() << b.text << " accepted";
        } catch (const engine::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << b.text << ": " << e.what();
        }
    }
}

// Textbook values of the Wilson interval, and the z-score at its edges.
TEST(Stats, WilsonIntervalAndZScore)
{
    // The interval is not centred on the observed 0.1. Its middle is (10 + 1.92) / (100 + 3.84),
    // about 0.115, because Wilson's method pulls the estimate towards one half.
    const engine::Interval a = engine::wilson95(10, 100);
    EXPECT_NEAR(a.low, 0.05523, 1e-5);
    EXPECT_NEAR(a.high, 0.17437, 1e-5);
    const engine::Interval none = engine::wilson95(0, 100000);
    EXPECT_EQ(none.low, 0.0);
    // For a count of zero the upper limit reduces to z^2 / (n + z^2), where z^2 = 3.841459 is the
    // square of 1.96. The lower limit must be exactly 0, with no rounding left over.
    EXPECT_NEAR(none.high, 3.841459 / (100000 + 3.841459), 1e-10);
    const engine::Interval all = engine::wilson95(50, 50);
    EXPECT_EQ(all.high, 1.0);
    // 50 are expected with a standard deviation of sqrt(100 * 0.5 * 0.5) = 5, so 60 lies two
    // deviations above.
    EXPECT_NEAR(engine::z_score(60, 100, 0.5), 2.0, 1e-12);
    // With p = 0 the deviation is zero too, and a plain division would give 0 / 0. The sweep tests
    // need 0 for a count that agrees, because a NaN fails their comparison with 5.
    EXPECT_EQ(engine::z_score(0, 100, 0.0), 0.0);
    EXPECT_TRUE(std::isinf(engine::z_score(1, 100, 0.0)));
}

// The seed and streams of a chunk depend on (seed, errors, chunk) alone.
TEST(Trial, ChunkGeneratorsAreDistinct)
{
    pcg32_rng a;
    pcg32_rng b;
    engine::seed_chunk(&a, 1, bytes(3), 0);
    engine::seed_chunk(&b, 1, bytes(3), 0);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.increment, b.increment);
    const struct {
        std::uint64_t seed;
        int errors;
        std::uint64_t chunk;
    } others[] = {{2, 3, 0}, {1, 4, 0}, {1, 3, 1}};
    // Each row differs from the first generator in just one of seed, error count and chunk, so an
    // input left out of the seeding shows up as an equal state.
    for (const auto& o : others) {
        engine::seed_chunk(&b, o.seed, bytes(o.errors), o.chunk);
        EXPECT_NE(a.state, b.state);
    }
}

// A published seed must keep giving its counts: the chunk generator and one
// chunk's counts, recorded from version 1.0.0.
TEST(Trial, ChunkSeedAndCountsArePinned)
{
    pcg32_rng rng;
    engine::seed_chunk(&rng, 20261222, bytes(3), 5);
    // The state is read before the first draw, since pcg32_random_r advances it.
    EXPECT_EQ(rng.state, 0x5e3480fb24367eb3ULL);
    EXPECT_EQ(rng.increment, 0x6000000000bULL);
    EXPECT_EQ(pcg32_random_r(&rng), 0xd818d25dU);
    initialize_ecc();
    const engine::PointCounts c = engine::run_chunk(20261222, bytes(3), 0, engine::kChunkTrials);
    EXPECT_EQ(c.trials, engine::kChunkTrials);
    // Each row adds up to 16,384, the length of a full chunk. Between the rules 5 trials move from
    // dme to due: 1210 falls to 1205 and 15174 rises to 15179.
    const engine::Tally want[2] = {{0, 15174, 1210, 0}, {0, 15179, 1205, 0}};
    for (const int rule : {as_built, bounded}) {
        const engine::Tally& t = c.rule[rule];
        EXPECT_TRUE(t == want[rule]) << engine::rule_name(rule) << ": " << t.dce << " " << t.due << " " << t.dme
                                     << " " << t.gs;
    }
}

TEST(Trial, TalliesAreEqualOnlyWhenEveryCountIs)
{
    const engine::Tally a{1, 2, 3, 4};
    EXPECT_TRUE(a == (engine::Tally{1, 2, 3, 4}));
    // Each candidate differs from a in a single field, so a comparison that skipped one of the
    // four would accept it.
    for (const engine::Tally& b : {engine::Tally{0, 2, 3, 4}, engine::Tally{1, 0, 3, 4}, engine::Tally{1, 2, 0, 4},
                                  engine::Tally{1, 2, 3, 0}}) {
        EXPECT_FALSE(a == b) << b.dce << " " << b.due << " " << b.dme << " " << b.gs;
    }
    engine::PointCounts x;
    x.trials = 10;
    x.rule[as_built] = a;
    engine::PointCounts y = x;
    EXPECT_TRUE(x == y);
    y.rule[bounded].gs = 1;
    EXPECT_FALSE(x == y);
    y = x;
    y.trials = 11;
    EXPECT_FALSE(x == y);
}

TEST(Progress, DurationsAndWidths)
{
    // Seconds are rounded before they are split into fields: 3599.6 must carry through to 1:00:00,
    // not show as 59:60. Hours do not roll over into days, so 90061 seconds is 25:01:01.
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "0:00"}, {59.4, "0:59"}, {59.6, "1:00"}, {3025, "50:25"}, {3599.4, "59:59"},
                     {3599.6, "1:00:00"}, {3600, "1:00:00"}, {5400, "1:30:00"}, {90061, "25:01:01"}};
    for (const auto& d : durations) {
        EXPECT_EQ(engine::format_duration(d.seconds), d.text) << d.seconds;
    }
    // 250 trials in one second leave 750 at the same speed, hence three seconds. A width of 0 sets
    // no limit; narrower widths drop the speed first, then the time left, and at 4 cut the
    // percentage itself.
    EXPECT_EQ(engine::progress_text(250, 1000, 1.0, 0), " 25.0%  250.0 trials/s  0:03 left");
    EXPECT_EQ(engine::progress_text(3000000, 4000000, 1.0, 0), " 75.0%  3.0 M trials/s  0:00 left");
    EXPECT_EQ(engine::progress_text(250, 1000, 1.0, 25), " 25.0%  0:03 left");
    EXPECT_EQ(engine::progress_text(250, 1000, 1.0, 10), " 25.0%");
    EXPECT_EQ(engine::progress_text(250, 1000, 1.0, 4), " 25");
    // With nothing done there is no speed to divide by, so the time left is a question mark.
    EXPECT_EQ(engine::progress_text(0, 1000, 0.0, 0), "  0.0%  0.0 trials/s  ? left");
    EXPECT_EQ(engine::progress_text(3000000, 4000000, 1.0, 0, "lifetimes"), " 75.0%  3.0 M lifetimes/s  0:00 left");
}

// The runner's processes under what a real environment throws at them.
class Runner : public testing::Test {
protected:
    // Two points of six full chunks and one of 3 trials give 14 chunks, enough to keep three
    // workers busy. The part test below depends on that number.
    static engine::Plan small_plan()
    {
        engine::Plan plan;
        plan.seed = 4242;
        plan.trials = 6 * engine::kChunkTrials + 3;
        plan.points = bytes_points({2, 3});
        return plan;
    }
    // The reference counts come from a single job, which runs in this process without workers.
    // Trouble with forking, pipes or signals in the runs under test therefore cannot affect both
    // sides of a comparison.
    void SetUp() override { expected_ = engine::run_plan(small_plan(), 1, nullptr); }
    std::vector<engine::PointCounts> expected_;
};

TEST_F(Runner, CallsInterruptedBySignalsAreRetried)
{
    std::vector<engine::PointCounts> counts;
    {
        // The object exists only for this block, so it covers the whole run and is gone before the
        // counts are compared.
        const Pester pester;
        counts = engine::run_plan(small_plan(), 3, nullptr);
    }
    ASSERT_EQ(counts.size(), expected_.size());
    for (std::size_t p = 0; p < counts.size(); p++) {
        EXPECT_TRUE(counts[p] == expected_[p]) << p;
    }
}

TEST_F(Runner, RunsWithStandardInputClosedAndSigchldIgnored)
{
    // A duplicate keeps the original standard input reachable so that it can be put back. POSIX
    // hands out the lowest free descriptor, which is why closing 0 makes it available to the
    // runner; code that took 0 to mean no descriptor would fail here.
    const int saved_in = dup(0);
    close(0);  // the first pipe now gets descriptor 0
    const auto no_stdin = engine::run_plan(small_plan(), 3, nullptr);
    dup2(saved_in, 0);
    close(saved_in);
    // While SIGCHLD is ignored, waiting for a child ends in ECHILD instead of an exit status, so
    // the runner has to manage without one. The default is restored before the comparisons, for
    // the tests that follow in this process.
    std::signal(SIGCHLD, SIG_IGN);  // the kernel would reap the workers itself
    const auto no_sigchld = engine::run_plan(small_plan(), 3, nullptr);
    std::signal(SIGCHLD, SIG_DFL);
    for (std::size_t p = 0; p < expected_.size(); p++) {
        EXPECT_TRUE(no_stdin[p] == expected_[p]) << p;
        EXPECT_TRUE(no_sigchld[p] == expected_[p]) << p;
    }
}

TEST_F(Runner, LeavesNothingBehind)
{
    // Taken before any run, these figures serve both halves of the test: the run that succeeds and
    // the one that fails must each return to them.
    const int fds = open_descriptors();
    const int maps = shared_mappings();
    engine::run_plan(small_plan(), 3, nullptr);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(shared_mappings(), maps);
    EXPECT_TRUE(no_children());

    // A worker killed in the middle of a long run.
    engine::Plan big = small_plan();
    // Long enough that the workers are still running when they are looked for and one is killed.
    big.trials = 1000000000;
    std::string error;
    // run_plan blocks, so it gets a thread of its own while this one finds the workers. The
    // exception must be caught inside that thread, because one escaping a std::thread ends the
    // program. The message is read only after join, so the two threads do not touch it at once.
    std::thread run([&] {
        try {
            engine::run_plan(big, 3, nullptr);
        } catch (const engine::RunError& e) {
            error = e.what();
        }
    });
    std::vector<int> workers;
    // Looks every 10 ms, for about four seconds at most, until three workers are seen. The list is
    // rebuilt on each try, so a process that has gone is not kept.
    for (int tries = 0; tries < 400 && workers.size() < 3; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
        workers.clear();
        for (int pid = 0; in >> pid;) {
            workers.push_back(pid);
        }
        // Children of the runner's thread are listed under that thread.
        for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream tin(t.path() / "children");
            for (int pid = 0; tin >> pid;) {
                // The main thread's own list is read above and again in this walk over all
                // threads, so a pid already found must not be added twice.
                if (std::find(workers.begin(), workers.end(), pid) == workers.end()) {
                    workers.push_back(pid);
                }
            }
        }
    }
    ASSERT_EQ(workers.size(), 3U);
    kill(workers[1], SIGKILL);
    run.join();
    // Signal 9 is SIGKILL. After this failure the runner must still close its descriptors, unmap
    // its shared memory and collect the two surviving workers, as the checks that follow require.
    EXPECT_NE(error.find("was killed by signal 9"), std::string::npos) << error;
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(shared_mappings(), maps);
    EXPECT_TRUE(no_children());
}

// One job, or a part of one chunk, runs in this process: no worker is forked.
TEST_F(Runner, OneJobOrOneChunkForksNoWorker)
{
    bool forked = false;
    // Called by the runner as progress is made, so it looks for children while the run is under
    // way. The flag stays set once raised, because a worker may be gone by the next call.
    const engine::ProgressFn look = [&forked](std::uint64_t) { forked = forked || !no_children(); };
    engine::run_plan(small_plan(), 1, look);
    EXPECT_FALSE(forked) << "--jobs 1";
    engine::Plan part = small_plan();
    part.part = {2, 14};  // 14 chunks in 14 parts
    EXPECT_EQ(engine::part_units(part).end - engine::part_units(part).first, 1U);
    // Four jobs are asked for, but this part holds a single unit, so there is nothing to share
    // out.
    engine::run_plan(part, 4, look);
    EXPECT_FALSE(forked) << "a part of one chunk";
}

// What one trial's injection leaves in a word: the marked bytes changed and
// given as locations (length - 1 - index), and each model's errors where
// and as they should be.
TEST(Inject, MarkedBytesAndEveryModelsErrors)
{
    using engine::Component;
    using engine::Model;
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 5, 6);
    const struct {
        engine::Scenario s;
        int changed;  // bytes changed besides the marked ones (-1: any number)
    } cases[] = {
        {scenario(10, 1, Model::bytes, 3), 3},
        {scenario(10, 2, Model::bits, 1), 1},
        {scenario(18, 1, Model::pattern, 0, {Component::S, Component::B}), 2},
        {scenario(5, 2, Model::pattern, 0, {Component::P, Component::N, Component::D}), 3},
        {scenario(10, 1, Model::ber, 0, {}, "0.5"), -1},
    };
    for (const auto& c : cases) {
        engine::Draws draws;
        long flips = 0;
        constexpr int kTrials = 20000;
        for (int t = 0; t < kTrials; t++) {
            unsigned char word[256] = {};
            // The -1 exposes a slot inject did not fill: in a word of 10 bytes it gives index 10 -
            // 1 + 1 = 10, which the upper bound check below rejects.
            int erasures[2] = {-1, -1};
            engine::inject(&rng, c.s, draws, word, erasures);
            std::vector<bool> marked(static_cast<std::size_t>(c.s.length), false);
            for (int e = 0; e < c.s.erasures; e++) {
                // Locations count from the end of the word: in 10 bytes, location 0 is index 9 and
                // location 9 is index 0.
                const int index = c.s.length - 1 - erasures[e];
                ASSERT_GE(index, 0);
                ASSERT_LT(index, c.s.length);
                ASSERT_NE(word[index], 0) << "a marked byte left unchanged";
                ASSERT_FALSE(marked[static_cast<std::size_t>(index)]) << "a byte marked twice";
                marked[static_cast<std::size_t>(index)] = true;
            }
            int changed = 0;
            std::vector<unsigned char> values;
            for (int i = 0; i < c.s.length; i++) {
                // Marked bytes are left out, as they change in every trial; what remains is the
                // damage done by the error model itself.
                if (!marked[static_cast<std::size_t>(i)] && word[i] != 0) {
                    changed++;
                    values.push_back(word[i]);
                    flips += __builtin_popcount(word[i]);
                }
            }
            if (c.changed >= 0) {
                ASSERT_EQ(changed, c.changed) << engine::label(c.s);
            }
            if (c.s.model == Model::bits) {
                ASSERT_EQ(__builtin_popcount(values.at(0)), 1);
            }
            if (c.s.model == Model::pattern) {
                // The components' values, each in its own byte, in some order.
                std::sort(values.begin(), values.end());
                // Values come in byte order, not component order, so every assignment is tried.
                // For S and B with values 4 and 7, the order 4, 7 fails because 7 has three bits
                // set; 7, 4 fits. next_permutation reaches every order only from a sorted start.
                bool matched = false;
                do {
                    bool all = true;
                    for (std::size_t v = 0; v < values.size(); v++) {
                        const auto& allowed = engine::component_values(c.s.pattern[v]);
                        all = all && std::find(allowed.begin(), allowed.end(), values[v]) != allowed.end();
                    }
                    matched = matched || all;
                } while (!matched && std::next_permutation(values.begin(), values.end()));
                ASSERT_TRUE(matched) << engine::label(c.s);
            }
        }
        if (c.s.model == Model::ber) {
            // p = 1/2 over the 72 free bits: 36 flips a word on average, sd 6/sqrt(trials).
            const double mean = static_cast<double>(flips) / kTrials;
            EXPECT_NEAR(mean, 36.0, 5 * 6.0 / std::sqrt(static_cast<double>(kTrials))) << "flips per word";
        }
    }
}

// The component tables: how many values each has, and what they are.
TEST(Inject, ComponentValues)
{
    using engine::Component;
    // The counts follow from the predicates: D is 8 * 7 / 2 = 28 pairs of bits, and N is 15
    // nonzero values in each half of the byte. P takes bits d and d + 4, so 4 pairs with 3 nonzero
    // combinations each give 12; for d = 1 these are 0x02, 0x20 and 0x22.
    const struct {
        Component c;
        std::size_t count;
        bool (*ok)(unsigned);
    } cases[] = {
        {Component::S, 255, [](unsigned v) { return v != 0; }},
        {Component::B, 8, [](unsigned v) { return __builtin_popcount(v) == 1; }},
        {Component::D, 28, [](unsigned v) { return __builtin_popcount(v) == 2; }},
        {Component::N, 30, [](unsigned v) { return v != 0 && ((v & 0xF0U) == 0 || (v & 0x0FU) == 0); }},
        {Component::P, 12, [](unsigned v) {
             for (unsigned d = 0; d < 4; d++) {
                 if (v != 0 && (v & ~(0x11U << d)) == 0) {
                     return true;
                 }
             }
             return false;
         }},
    };
    for (const auto& c : cases) {
        const auto& values = engine::component_values(c.c);
        EXPECT_EQ(values.size(), c.count);
        for (const unsigned char v : values) {
            EXPECT_TRUE(c.ok(v)) << static_cast<int>(c.c) << ": " << static_cast<int>(v);
        }
    }
}

// One scenario of each model with each number of marked bytes, at 18 and 10
// bytes, simulated and compared with its exact rates: every count within 5
// sd, and counts of impossible outcomes zero.
TEST(Sweep, EveryModelAndErasureCountIsWithinFiveSigmaOfExact)
{
    using engine::Component;
    using engine::Model;
    engine::Plan plan;
    plan.seed = 777;
    plan.trials = 120000;
    for (const int n : {18, 10}) {
        for (const int e : {0, 1, 2}) {
            plan.points = {scenario(n, e, Model::bytes, 2), scenario(n, e, Model::bits, 3),
                           scenario(n, e, Model::pattern, 0, {Component::S, Component::B}),
                           scenario(n, e, Model::ber, 0, {}, "0.004")};
            const std::vector<engine::PointCounts> counts = engine::run_plan(plan, 4, nullptr);
            for (std::size_t p = 0; p < plan.points.size(); p++) {
                const engine::Scenario& s = plan.points[p];
                for (const int rule : {as_built, bounded}) {
                    const engine::ExactRates& x = engine::exact_rates(s, 4)[static_cast<std::size_t>(rule)];
                    const engine::Tally& t = counts[p].rule[rule];
                    ASSERT_EQ(engine::total(t), plan.trials);
                    // exact_outcome and outcome_count must number the outcomes alike, since o
                    // picks both the expected rate and the simulated count.
                    for (int o = 0; o < engine::kOutcomeCount; o++) {
                        const double pr = engine::exact_outcome(x, o).get_d();
                        const std::uint64_t count = engine::outcome_count(t, o);
                        const double z = engine::z_score(count, plan.trials, pr);
                        EXPECT_LE(std::fabs(z), 5.0) << engine::label(s) << " in " << n << " bytes, " << e
                                                     << " marked, " << engine::rule_name(rule) << " "
                                                     << engine::kOutcomeNames[o] << ": " << count << " against p "
                                                     << pr;
                    }
                }
            }
        }
    }
}

// Scenarios draw from streams of their own: the same seed and chunk give
// other generators for another length, erasure count, model or value.
TEST(Trial, ScenariosHaveStreamsOfTheirOwn)
{
    using engine::Model;
    const engine::Scenario base = bytes(3);
    // The first three entries change only the length, the erasure count or the model; the last two
    // also bring in a bit error rate. Each is compared with the base, not with the others.
    const engine::Scenario others[] = {bytes(3, 10), bytes(3, 18, 1), scenario(18, 0, Model::bits, 3),
                                      scenario(18, 0, Model::ber, 0, {}, "0.001"),
                                      scenario(18, 0, Model::ber, 0, {}, "0.002")};
    pcg32_rng a;
    engine::seed_chunk(&a, 1, base, 0);
    for (const engine::Scenario& o : others) {
        pcg32_rng b;
        engine::seed_chunk(&b, 1, o, 0);
        EXPECT_NE(a.increment, b.increment) << engine::label(o);
        EXPECT_NE(a.state, b.state) << engine::label(o);
    }
    // The same p written two ways is one scenario.
    pcg32_rng x;
    pcg32_rng y;
    // Seeding must use the value of p and not its spelling, so that a run asked for with 1e-3
    // repeats the counts of one asked for with 0.001.
    engine::seed_chunk(&x, 1, scenario(18, 0, Model::ber, 0, {}, "0.001"), 0);
    engine::seed_chunk(&y, 1, scenario(18, 0, Model::ber, 0, {}, "1e-3"), 0);
    EXPECT_EQ(x.state, y.state);
}

// Under ber the number of flipped bits is binomial, and given it they are
// uniform: the exact rates of ber are the binomial mixture of those of the
// bits model, exactly, and tiny rates come out as fractions, not as rounding
// residues of sums near 1.
TEST(ExactRates, BitErrorRatesAreTheBinomialMixtureOfBitErrors)
{
    // Rates of one, two and three significant digits, p as written.
    const struct {
        const char* text;
        mpq_class p;
    } rates[] = {
        {"1e-12", mpq_class(mpz_class(1), mpz_class("1000000000000"))},
        {"0.01", mpq_class(1, 100)},
        {"2.5e-3", mpq_class(1, 400)},
        {"0.125", mpq_class(1, 8)},
    };
    for (const auto& [p_text, p] : rates) {
        const engine::Scenario ber = scenario(10, 0, engine::Model::ber, 0, {}, p_text);
        constexpr int kBits = 80;
        for (const int rule : {as_built, bounded}) {
            const engine::ExactRates& x = engine::exact_rates(ber, 4)[static_cast<std::size_t>(rule)];
            for (int o = 0; o < engine::kOutcomeCount; o++) {
                mpq_class mixture = 0;
                mpq_class q_pow = 1;  // (1-p)^80 at k = 0
                for (int i = 0; i < kBits; i++) {
                    q_pow *= 1 - p;
                }
                // A word without flips is outcome 5 with certainty. It is added separately because
                // the bits model is only asked for k from 1 upwards.
                mixture += q_pow * (o == 5 ? 1 : 0);  // no flip: clean
                mpq_class weight = q_pow;
                for (int k = 1; k <= kBits; k++) {
                    // Each weight comes from the one before it: k = 1 multiplies by 80 p / (1 -
                    // p), and k = 2 by 79/2 of the same ratio, giving C(80, 2) = 3160. Skipping a
                    // k would spoil all the later weights.
                    weight *= mpq_class(kBits - k + 1, k) * p / (1 - p);  // C(80, k) p^k (1-p)^(80-k)
                    const engine::ExactRates& b =
                        engine::exact_rates(scenario(10, 0, engine::Model::bits, k), 4)[static_cast<std::size_t>(rule)];
                    mixture += weight * engine::exact_outcome(b, o);
                }
                // mpq_class(n, d) does not reduce its fraction, and at k = 3 the factor is 78/3.
                // The sum is therefore brought to lowest terms before it is tested for equality.
                mixture.canonicalize();
                EXPECT_EQ(engine::exact_outcome(x, o), mixture) << p_text << " " << engine::kOutcomeNames[o];
            }
            if (std::string(p_text) == "1e-12") {
                // Doubles just below 1 are about 1.1e-16 apart, so a rate obtained as 1 minus the
                // others could not resolve anything smaller. A positive value under 1e-16 shows
                // that the fraction was kept until the conversion.
                const double sdc = engine::exact_outcome(x, 4).get_d();
                EXPECT_GT(sdc, 0.0);
                EXPECT_LT(sdc, 1e-16);
            }
        }
    }
}

// --precision passes a rate the code's structure fixes only while the
// trials agree with it: a count against it (a codec fault) holds the point,
// and so does a point with no trials yet.
TEST(PrecisionTest, AFixedRateIsReachedOnlyWhileTheTrialsAgree)
{
    const double nan = std::nan("");
    // fixed is 0 or 1 for a rate set by the structure and -1 for one that is not. The sample
    // figures fit 16,384 trials: one contrary trial gives 6.1e-5, or 0.99994 seen from the other
    // side, and a count of zero has an upper limit of 2.3e-4.
    const struct {
        int fixed;
        double rate;
        double low;
        double high;
        bool within;
    } cases[] = {
        {0, 0, 0, 2.3e-4, true},          // never seen, as fixed
        {0, 6.1e-5, 1e-5, 3.5e-4, false},  // seen once: against the structure
        {1, 1, 0.99977, 1, true},
        {1, 0.99994, 0.9996, 0.99999, false},
        {0, nan, nan, nan, false},         // no trials
        {-1, 0, 0, 2.3e-4, false},         // not fixed: a simulated 0 of 16384
    };
    for (const auto& c : cases) {
        sweep::ReportedRate x{"as-built gs", 0, c.rate, c.low, c.high, 0, nan, c.fixed};
        // The fixed rows that pass have a rate equal to the fixed value. NaN equals nothing, so a
        // point without trials stays open, and the last row shows that a simulated zero alone does
        // not satisfy the 0.05 precision.
        EXPECT_EQ(sweep::within(x, 0.05), c.within) << c.fixed << " " << c.rate;
    }
}

}  // namespace
