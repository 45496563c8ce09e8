// The sweep beyond two parity bytes: the generic codec's trials against the
// exact rates of every rule where they are known, their streams, and their
// agreement with the experiment's codec at two parity bytes.
#include "ecc.h"
#include "codes/parity_codec.h"
#include "exact/parity.h"
#include "model/parity_trial.h"
#include "model/plan.h"
#include "model/scenario.h"
#include "model/trial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

engine::Scenario scenario(int length, int parity, int erasures, int correct, engine::Model model, int k)
{
    engine::Scenario s;
    s.length = length;
    s.parity = parity;
    s.erasures = erasures;
    s.correct = correct;
    s.model = model;
    s.k = k;
    return s;
}

engine::PointCounts run(std::uint64_t seed, const engine::Scenario& s, int chunks)
{
    engine::PointCounts total;
    for (int c = 0; c < chunks; c++) {
        engine::add(total, engine::run_chunk(seed, s, static_cast<std::uint64_t>(c), engine::kChunkTrials));
    }
    return total;
}

// The census writes to the user's cache folder: a scratch one here.
class ParitySweep : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char name[] = "/tmp/rs-parity-sweep-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        cache_ = name;
        setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        const std::string cmd = "rm -rf '" + cache_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static std::string cache_;
};
std::string ParitySweep::cache_;

// Every exact rate the sweep prints beside the trials' counts, within four
// standard deviations: the strict rule from the MDS weights at any P, E and
// T; as-built and bounded from the census at P = 3 and 4 with E <= 1.
TEST_F(ParitySweep, TrialsAgreeWithTheExactRates)
{
    struct Case {
        int length, parity, erasures, correct, k;
        int chunks;
    };
    std::vector<Case> cases = {
        {6, 3, 0, -1, 2, 3},   // census, beyond the radius: miscorrections
        {8, 4, 1, -1, 2, 3},   // census with a marked byte: bounded accepts some of 2 errors
        {8, 4, 1, -1, 3, 2},
        {7, 3, 1, -1, 2, 2},   // census at three parity bytes
        {10, 5, 0, 1, 2, 2},   // radius lowered to 1: 2 errors refused
        {12, 6, 2, -1, 3, 2},  // strict alone is exact
        {12, 8, 1, -1, 5, 2},
        {10, 2, 0, 0, 2, 2},   // --correct 0 at two parity bytes: detect only
        {10, 2, 1, 0, 1, 2},
    };
#ifdef NDEBUG
    // The census of every syndrome at P = 4 takes seconds in an optimised
    // build, a quarter of a minute in a debug one.
    cases.push_back({8, 4, 0, -1, 3, 3});
    cases.push_back({10, 4, 0, 1, 2, 2});  // single-correct, double-detect
#endif
    for (const auto& c : cases) {
        const engine::Scenario s = scenario(c.length, c.parity, c.erasures, c.correct, engine::Model::bytes, c.k);
        const engine::ParityRates& exact = engine::parity_exact_rates(s, 4);
        const engine::PointCounts counts = run(7, s, c.chunks);
        const std::string what = "N=" + std::to_string(c.length) + " P=" + std::to_string(c.parity) +
                                 " E=" + std::to_string(c.erasures) + " T=" + std::to_string(s.radius()) +
                                 " k=" + std::to_string(c.k);
        ASSERT_TRUE(exact[engine::strict].has_value()) << what;
        const bool census = c.parity <= 4;  // every case at P <= 4 has E <= 1
        EXPECT_EQ(exact[engine::as_built].has_value(), census) << what;
        EXPECT_EQ(exact[engine::bounded].has_value(), census) << what;
        for (int rule = 0; rule < engine::kMaxRules; rule++) {
            if (!exact[static_cast<std::size_t>(rule)]) {
                continue;
            }
            for (int o = 0; o < 4; o++) {
                const mpq_class q = engine::exact_outcome(*exact[static_cast<std::size_t>(rule)], o);
                const double p = engine::nearest_double(q);
                const std::uint64_t n = counts.trials;
                const std::uint64_t k = engine::outcome_count(counts.rule[rule], o);
                const double sd = std::sqrt(static_cast<double>(n) * p * (1 - p));
                EXPECT_LE(std::fabs(static_cast<double>(k) - static_cast<double>(n) * p), 4 * sd + 1e-9)
                    << what << " rule " << engine::rule_name(rule) << " outcome " << engine::kOutcomeNames[o]
                    << ": " << k << " of " << n << ", exact " << q;
            }
        }
    }
}

// With one device marked at P = 4, two further errors are beyond any
// decoder (2 * 2 + 1 > 4): the literal test delivers about half of them
// wrong, bounded still accepts some (its check of the syndromes passes), and
// strict refuses them all.
TEST_F(ParitySweep, TheRulesPartWhereTheyShould)
{
    const engine::Scenario s = scenario(36, 4, 1, -1, engine::Model::bytes, 2);
    const engine::PointCounts c = run(3, s, 1);
    EXPECT_GT(c.rule[engine::as_built].dme, c.trials * 2 / 5);
    EXPECT_GT(c.rule[engine::bounded].dme, 0U);
    EXPECT_LT(c.rule[engine::bounded].dme, c.rule[engine::as_built].dme / 20);
    EXPECT_EQ(c.rule[engine::strict].due, c.trials);
}

// At two parity bytes the generic codec's trials draw what the experiment's
// codec's trials draw, and its as-built and bounded verdicts are that codec's:
// --correct adds the strict rule and changes no other count, under every
// model. Without erasures, strict at radius 1 is bounded; with one, bounded
// also accepts a locator of an error beside the erasure, which strict (radius
// 0) refuses.
TEST_F(ParitySweep, AtTwoParityBytesTheCountsAreTheExperimentCodecs)
{
    initialize_ecc();
    engine::Scenario bits = scenario(18, 2, 0, -1, engine::Model::bits, 3);
    engine::Scenario pattern = scenario(12, 2, 1, -1, engine::Model::pattern, 0);
    pattern.pattern = {engine::Component::S, engine::Component::B};
    engine::Scenario ber = scenario(18, 2, 0, -1, engine::Model::ber, 0);
    ber.ber = "0.01";
    ber.p = 0.01;
    const engine::Scenario cases[] = {
        scenario(18, 2, 0, -1, engine::Model::bytes, 2), scenario(18, 2, 0, -1, engine::Model::bytes, 3),
        scenario(30, 2, 1, -1, engine::Model::bytes, 2), scenario(9, 2, 2, -1, engine::Model::bytes, 1),
        bits, pattern, ber,
    };
    for (const engine::Scenario& plain : cases) {
        engine::Scenario with = plain;
        with.correct = engine::parity_default_radius(2, plain.erasures);
        ASSERT_FALSE(plain.generic());
        ASSERT_TRUE(with.generic());
        EXPECT_EQ(engine::stream_key(plain), engine::stream_key(with));
        const engine::PointCounts a = engine::run_chunk(11, plain, 2, 4000);
        const engine::PointCounts b = engine::run_chunk(11, with, 2, 4000);
        const std::string what = engine::label(plain) + ", E=" + std::to_string(plain.erasures);
        EXPECT_EQ(a.trials, b.trials);
        EXPECT_TRUE(a.rule[engine::as_built] == b.rule[engine::as_built]) << what;
        EXPECT_TRUE(a.rule[engine::bounded] == b.rule[engine::bounded]) << what;
        if (plain.erasures == 0) {
            EXPECT_TRUE(b.rule[engine::strict] == b.rule[engine::bounded]) << what;
        } else {
            EXPECT_LE(b.rule[engine::strict].dme, b.rule[engine::bounded].dme) << what;
        }
    }
}

// A scenario beyond two parity bytes has streams of its own: the same point
// at P = 2 and P = 4 draws differently, and a chunk is a function of (seed,
// scenario, chunk) alone.
TEST_F(ParitySweep, StreamsOfTheirOwnAndReproducible)
{
    const engine::Scenario p2 = scenario(18, 2, 0, -1, engine::Model::bytes, 3);
    engine::Scenario p4 = p2;
    p4.parity = 4;
    engine::Scenario p4t = p4;
    p4t.correct = 1;
    EXPECT_EQ(engine::stream_key(p2), 0U);  // 1.0.0's streams
    EXPECT_NE(engine::stream_key(p4), engine::stream_key(p2));
    EXPECT_EQ(engine::stream_key(p4t), engine::stream_key(p4));
    engine::Scenario p8 = p4;
    p8.parity = 8;
    EXPECT_NE(engine::stream_key(p8), engine::stream_key(p4));

    const engine::PointCounts once = engine::run_chunk(5, p4t, 3, 2000);
    EXPECT_TRUE(once == engine::run_chunk(5, p4t, 3, 2000));
    EXPECT_FALSE(once == engine::run_chunk(5, p4t, 4, 2000));
    // --correct 1 at P = 4 changes strict alone.
    const engine::PointCounts wide = engine::run_chunk(5, p4, 3, 2000);
    EXPECT_TRUE(wide.rule[engine::as_built] == once.rule[engine::as_built]);
    EXPECT_TRUE(wide.rule[engine::bounded] == once.rule[engine::bounded]);
}

// Which rates are exact: strict under byte errors, as-built and bounded where
// the census reaches; all else from trials.
TEST(ParityExact, WhichRatesAreExact)
{
    const struct {
        int length, parity, erasures;
        engine::Model model;
        bool strict, others;
    } cases[] = {
        {36, 4, 0, engine::Model::bytes, true, true},   {36, 4, 1, engine::Model::bytes, true, true},
        {36, 4, 2, engine::Model::bytes, true, false},  {36, 4, 0, engine::Model::bits, false, false},
        {36, 4, 0, engine::Model::ber, false, false},   {20, 3, 1, engine::Model::bytes, true, true},
        {40, 8, 0, engine::Model::bytes, true, false},  {40, 6, 0, engine::Model::pattern, false, false},
        {18, 2, 1, engine::Model::bits, false, true},   {18, 2, 2, engine::Model::ber, false, true},
        {48, 4, 0, engine::Model::bytes, true, true},   {49, 4, 0, engine::Model::bytes, true, false},
        {255, 4, 1, engine::Model::bytes, true, true},
    };
    for (const auto& c : cases) {
        const engine::Scenario s = scenario(c.length, c.parity, c.erasures, -1, c.model, 1);
        const std::string what = engine::code_name(c.length, c.parity) + " E=" + std::to_string(c.erasures) + " " +
                                 engine::model_name(c.model);
        EXPECT_EQ(engine::parity_rate_is_exact(s, engine::strict), c.strict) << what;
        EXPECT_EQ(engine::parity_rate_is_exact(s, engine::as_built), c.others) << what;
        EXPECT_EQ(engine::parity_rate_is_exact(s, engine::bounded), c.others) << what;
    }
}

// The scenario options beyond two parity bytes: the limits move with P, and
// the strict radius defaults to what the erasures leave.
TEST(ParityOptions, LimitsMoveWithTheParity)
{
    engine::ScenarioOptions o;
    o.parity = "4";
    o.length = "5";
    o.erasures = "4";
    const auto points = engine::scenarios_of(o);
    ASSERT_EQ(points.size(), 1U);  // errors 1-(N-E)
    EXPECT_EQ(points[0].parity, 4);
    EXPECT_EQ(points[0].radius(), 0);
    o.erasures = "1";
    o.length = "36";
    o.errors = "1-6";
    EXPECT_EQ(engine::scenarios_of(o).front().radius(), 1);
    o.correct = "0";
    EXPECT_EQ(engine::scenarios_of(o).front().radius(), 0);
    o.erasures = "0";
    o.correct = "2";
    EXPECT_EQ(engine::scenarios_of(o).front().radius(), 2);
    o.parity = "16";
    o.length = "17";
    o.errors = "1";
    o.correct = std::nullopt;
    EXPECT_EQ(engine::scenarios_of(o).front().radius(), 8);
}

}  // namespace
