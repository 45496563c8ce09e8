#include "ecc.h"
#include "exact.h"
#include "plan.h"
#include "runner.h"
#include "stats.h"
#include "trial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using sweep::as_built;
using sweep::bounded;

const sweep::ExactRates& exact(int k, int rule)
{
    return sweep::exact_rates()[static_cast<std::size_t>(k)][static_cast<std::size_t>(rule)];
}

TEST(ExactRates, OneErrorIsAlwaysCorrected)
{
    for (const int rule : {as_built, bounded}) {
        const sweep::ExactRates& e = exact(1, rule);
        EXPECT_EQ(e.dce, 1) << sweep::rule_name(rule);
        EXPECT_EQ(e.due, 0);
        EXPECT_EQ(e.dme, 0);
        EXPECT_EQ(e.gs, 0);
    }
}

// Every pair of positions and every pair of nonzero values, through the
// codec itself, scored under both rules.
TEST(ExactRates, TwoErrorsMatchACountOfEveryPattern)
{
    initialize_ecc();
    unsigned long long count[2][4] = {};  // rule; dce, due, dme, gs
    unsigned long long patterns = 0;
    for (int i = 0; i < 18; i++) {
        for (int j = i + 1; j < 18; j++) {
            for (int a = 1; a < 256; a++) {
                for (int b = 1; b < 256; b++) {
                    unsigned char word[18] = {};  // the zero codeword
                    word[i] = static_cast<unsigned char>(a);
                    word[j] = static_cast<unsigned char>(b);
                    patterns++;
                    decode_data(word, 18);
                    if (check_syndrome() == 0) {
                        count[0][3]++;
                        count[1][3]++;
                        continue;
                    }
                    if (correct_errors_erasures(word, 18, 0, nullptr) == 0) {
                        count[0][1]++;
                        count[1][1]++;
                        continue;
                    }
                    bool restored = true;
                    for (const unsigned char v : word) {
                        restored = restored && v == 0;
                    }
                    count[0][restored ? 0 : 2]++;
                    decode_data(word, 18);
                    count[1][check_syndrome() != 0 ? 1 : (restored ? 0 : 2)]++;
                }
            }
        }
    }
    ASSERT_EQ(patterns, 153ULL * 255 * 255);
    for (const int rule : {as_built, bounded}) {
        const sweep::ExactRates& e = exact(2, rule);
        const auto frac = [&](int o) {
            mpq_class q(mpz_class(std::to_string(count[rule][o])), mpz_class(std::to_string(patterns)));
            q.canonicalize();
            return q;
        };
        EXPECT_EQ(e.dce, frac(0)) << sweep::rule_name(rule);
        EXPECT_EQ(e.due, frac(1)) << sweep::rule_name(rule);
        EXPECT_EQ(e.dme, frac(2)) << sweep::rule_name(rule);
        EXPECT_EQ(e.gs, frac(3)) << sweep::rule_name(rule);
    }
    // Two errors are never undetected (the code's distance is 3), and the
    // bounded rule refuses some of what the codec accepts.
    EXPECT_EQ(count[0][3], 0U);
    EXPECT_GT(count[1][1], count[0][1]);
}

// The closed forms derived for the three-error experiment.
TEST(ExactRates, ThreeErrorsMatchTheClosedForms)
{
    const sweep::ExactRates& e = exact(3, as_built);
    EXPECT_EQ(e.dme, mpq_class(43207, 614125));
    EXPECT_EQ(e.gs, mpq_class(1, 65025));
    EXPECT_EQ(e.due, mpq_class(5138177, 5527125));
    EXPECT_EQ(e.dce, 0);
    EXPECT_EQ(exact(3, bounded).gs, e.gs);
}

TEST(ExactRates, EveryPointIsADistribution)
{
    for (int k = 1; k <= 18; k++) {
        for (const int rule : {as_built, bounded}) {
            const sweep::ExactRates& e = exact(k, rule);
            EXPECT_EQ(e.dce + e.due + e.dme + e.gs, 1) << k << " " << sweep::rule_name(rule);
            for (const mpq_class& p : {e.dce, e.due, e.dme, e.gs}) {
                EXPECT_GE(p, 0) << k;
            }
        }
        // The bounded rule only turns acceptances into refusals.
        EXPECT_EQ(exact(k, bounded).gs, exact(k, as_built).gs);
        EXPECT_LE(exact(k, bounded).dme, exact(k, as_built).dme) << k;
        EXPECT_EQ(exact(k, bounded).due + exact(k, bounded).dme,
                  exact(k, as_built).due + exact(k, as_built).dme)
            << k;
    }
}

// A real sweep over every k against the exact rates, both rules.
TEST(Sweep, FixedSeedCountsAreWithinFiveSigmaOfExact)
{
    sweep::Plan plan;
    plan.seed = 20261222;
    plan.trials = 100000;
    for (int k = 1; k <= 18; k++) {
        plan.errors.push_back(k);
    }
    const std::vector<sweep::PointCounts> counts = sweep::run_plan(plan, 4, nullptr);
    ASSERT_EQ(counts.size(), 18U);
    // The trials the two rules score differently (accepted by the codec, with
    // nonzero syndromes after the correction) are rare; over all k together
    // their count is checked the same way.
    double changed_mean = 0;
    double changed_var = 0;
    std::uint64_t changed = 0;
    for (int k = 1; k <= 18; k++) {
        const sweep::PointCounts& pc = counts[static_cast<std::size_t>(k - 1)];
        ASSERT_EQ(pc.trials, plan.trials);
        for (const int rule : {as_built, bounded}) {
            const sweep::Tally& t = pc.rule[rule];
            const sweep::ExactRates& e = exact(k, rule);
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
                const double z = sweep::z_score(r.count, plan.trials, r.p);
                EXPECT_LE(std::fabs(z), 5.0) << "k " << k << " " << sweep::rule_name(rule) << " "
                                             << r.name << ": " << r.count << " against p " << r.p;
            }
        }
        const double p = mpq_class(exact(k, bounded).due - exact(k, as_built).due).get_d();
        changed += pc.rule[bounded].due - pc.rule[as_built].due;
        changed_mean += static_cast<double>(plan.trials) * p;
        changed_var += static_cast<double>(plan.trials) * p * (1 - p);
    }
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
    sweep::seed_chunk(&rng, 7, 1, 0);
    unsigned char order[18];
    for (int i = 0; i < 18; i++) {
        order[i] = static_cast<unsigned char>(i);
    }
    constexpr int kDraws = 18 * 255 * 200;
    std::vector<int> seen(18 * 256, 0);
    for (int t = 0; t < kDraws; t++) {
        unsigned char word[18] = {};
        sweep::inject_errors(&rng, 1, order, word);
        int hit = 0;
        for (int i = 0; i < 18; i++) {
            if (word[i] != 0) {
                seen[static_cast<std::size_t>(i * 256 + word[i])]++;
                hit++;
            }
        }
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
        sweep::inject_errors(&rng, 18, order, word);
        for (int i = 0; i < 18; i++) {
            ASSERT_NE(word[i], 0) << "byte " << i << " of trial " << t;
        }
    }
}

TEST(Sweep, CountsDoNotDependOnTheNumberOfWorkers)
{
    sweep::Plan plan;
    plan.seed = 99;
    plan.trials = 3 * sweep::kChunkTrials + 5;  // a short last chunk
    plan.errors = {2, 3, 7};
    const auto one = sweep::run_plan(plan, 1, nullptr);
    const auto four = sweep::run_plan(plan, 4, nullptr);
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t p = 0; p < one.size(); p++) {
        EXPECT_TRUE(one[p] == four[p]) << "point " << p;
    }
    plan.seed = 100;
    EXPECT_FALSE(sweep::run_plan(plan, 1, nullptr)[1] == one[1]) << "the seed must matter";
}

// Parts of any count partition the work: every chunk in exactly one part.
TEST(Plan, PartsCoverEveryTrialOnce)
{
    const struct {
        std::uint64_t trials;
        std::vector<int> errors;
        std::uint64_t parts;
    } cases[] = {
        {1, {3}, 1},
        {1, {3}, 5},  // more parts than chunks: some are empty
        {1000000, {1, 2, 3, 4, 5, 6, 9, 18}, 3},
        {5 * sweep::kChunkTrials, {7, 8}, 7},
        {3 * sweep::kChunkTrials + 1, {1, 18}, 8},
    };
    for (const auto& c : cases) {
        sweep::Plan plan;
        plan.trials = c.trials;
        plan.errors = c.errors;
        std::vector<std::uint64_t> per_point(c.errors.size(), 0);
        std::uint64_t next_first = 0;
        for (std::uint64_t i = 1; i <= c.parts; i++) {
            plan.part = {i, c.parts};
            const sweep::UnitRange r = sweep::part_units(plan);
            EXPECT_EQ(r.first, next_first) << "part " << i << " of " << c.parts;
            next_first = r.end;
            for (std::size_t p = 0; p < c.errors.size(); p++) {
                per_point[p] += sweep::part_trials(plan, p);
            }
        }
        EXPECT_EQ(next_first, sweep::total_units(plan));
        for (std::size_t p = 0; p < c.errors.size(); p++) {
            EXPECT_EQ(per_point[p], c.trials) << "point " << p << " of " << c.parts << " parts";
        }
    }
}

// At the largest sizes the slice arithmetic must not overflow.
TEST(Plan, LargestRunSplitsWithoutOverflow)
{
    sweep::Plan plan;
    plan.trials = sweep::kMaxTrials;
    plan.errors = sweep::parse_error_list("1-18");
    const std::uint64_t total = sweep::total_units(plan);
    std::uint64_t last_end = 0;
    for (const std::uint64_t i : {1ULL, 2ULL, 3ULL}) {
        plan.part = {i, 3};
        const sweep::UnitRange r = sweep::part_units(plan);
        EXPECT_EQ(r.first, last_end);
        last_end = r.end;
    }
    EXPECT_EQ(last_end, total);
    plan.part = {sweep::kMaxParts, sweep::kMaxParts};
    EXPECT_EQ(sweep::part_units(plan).end, total);
    EXPECT_EQ(sweep::part_trials(plan, 17), sweep::kMaxTrials - sweep::unit_at(plan, sweep::part_units(plan).first).chunk * sweep::kChunkTrials);
}

TEST(Plan, ErrorListsAndCounts)
{
    EXPECT_EQ(sweep::parse_error_list("3"), (std::vector<int>{3}));
    EXPECT_EQ(sweep::parse_error_list("1-6,9,18"), (std::vector<int>{1, 2, 3, 4, 5, 6, 9, 18}));
    EXPECT_EQ(sweep::parse_error_list("9,2-3,3,18-18"), (std::vector<int>{2, 3, 9, 18}));
    EXPECT_EQ(sweep::parse_error_list("1-18").size(), 18U);
    EXPECT_EQ(sweep::parse_count("1000000000000", "--trials", 1, sweep::kMaxTrials), 1000000000000ULL);
    EXPECT_EQ(sweep::parse_seed("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(sweep::parse_seed("0xFFffFFffFFffFFff"), 18446744073709551615ULL);
    for (const char* bad : {"", "0", "19", "3-1", "1-", "-3", "1,,2", "a", " 3", "3 ", "1-2-3", "+3"}) {
        EXPECT_THROW(sweep::parse_error_list(bad), sweep::UsageError) << "'" << bad << "'";
    }
}

// Textbook values of the Wilson interval, and the z-score at its edges.
TEST(Stats, WilsonIntervalAndZScore)
{
    const sweep::Interval a = sweep::wilson95(10, 100);
    EXPECT_NEAR(a.low, 0.05523, 1e-5);
    EXPECT_NEAR(a.high, 0.17437, 1e-5);
    const sweep::Interval none = sweep::wilson95(0, 100000);
    EXPECT_EQ(none.low, 0.0);
    EXPECT_NEAR(none.high, 3.841459 / (100000 + 3.841459), 1e-10);
    const sweep::Interval all = sweep::wilson95(50, 50);
    EXPECT_EQ(all.high, 1.0);
    EXPECT_NEAR(sweep::z_score(60, 100, 0.5), 2.0, 1e-12);
    EXPECT_EQ(sweep::z_score(0, 100, 0.0), 0.0);
    EXPECT_TRUE(std::isinf(sweep::z_score(1, 100, 0.0)));
}

// The seed and streams of a chunk depend on (seed, errors, chunk) alone.
TEST(Trial, ChunkGeneratorsAreDistinct)
{
    pcg32_rng a;
    pcg32_rng b;
    sweep::seed_chunk(&a, 1, 3, 0);
    sweep::seed_chunk(&b, 1, 3, 0);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.increment, b.increment);
    const struct {
        std::uint64_t seed;
        int errors;
        std::uint64_t chunk;
    } others[] = {{2, 3, 0}, {1, 4, 0}, {1, 3, 1}};
    for (const auto& o : others) {
        sweep::seed_chunk(&b, o.seed, o.errors, o.chunk);
        EXPECT_NE(a.state, b.state);
    }
}

}  // namespace
