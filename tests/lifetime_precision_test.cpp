// rs-lifetime --precision run as a user runs it: an outcome no lifetime has
// shown holds the run until its upper bound is small beside the figures
// seen, and a run that reaches --lifetimes first says which outcomes held it.
#include "run_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

proc::Result lifetime(std::vector<std::string> args)
{
    args.insert(args.begin(), RS_LIFETIME_PATH);
    return proc::run(args);
}

// Ten devices at the field rates: every figure at year 7 is seen and soon
// precise but symbol-count SDCs, which need three devices in one codeword
// before any two meet; the seen ones come mostly from the exact sum over two
// faults, so the unseen one's bound is what takes longest.
const std::vector<std::string> kRun = {"--seed", "1", "--devices", "10", "--jobs", "2", "--format", "json"};
constexpr double kRel = 0.002;

nlohmann::json run_of(std::vector<std::string> more, std::string* err = nullptr)
{
    std::vector<std::string> a = kRun;
    a.insert(a.end(), more.begin(), more.end());
    const proc::Result r = lifetime(a);
    EXPECT_EQ(r.status, 0) << r.err;
    if (err != nullptr) {
        *err = r.err;
    }
    return nlohmann::json::parse(r.out);
}

struct LastYear {
    double smallest_seen = 0;
    bool seen_precise = true;
    bool unseen = false;
    double unseen_high = 0;  // the largest upper bound of an unseen outcome
};

LastYear last_year(const nlohmann::json& j)
{
    LastYear y;
    for (const auto& row : j["results"]) {
        if (row["years"] != 7 || row["outcome"] == "failure") {
            continue;
        }
        const double p = row["probability"];
        const double half = (row["ci_high"].get<double>() - row["ci_low"].get<double>()) / 2;
        if (p > 0) {
            y.smallest_seen = y.smallest_seen == 0 ? p : std::min(y.smallest_seen, p);
            y.seen_precise = y.seen_precise && half < kRel * p;
        } else {
            y.unseen = true;
            y.unseen_high = std::max(y.unseen_high, row["ci_high"].get<double>());
        }
    }
    return y;
}

TEST(LifetimePrecision, AnUnseenOutcomeHoldsTheRunUntilItsBoundIsSmall)
{
    std::string err;
    const nlohmann::json j = run_of({"--precision", "0.002", "--lifetimes", "200000"}, &err);
    EXPECT_EQ(err, "");
    const auto n = j["lifetimes"].get<std::uint64_t>();
    ASSERT_GT(n, 1024U);
    const LastYear at = last_year(j);
    ASSERT_TRUE(at.unseen) << "no outcome unseen: the case shows nothing";
    EXPECT_TRUE(at.seen_precise);
    EXPECT_LT(at.unseen_high, kRel * at.smallest_seen);
    // One chunk fewer: the seen figures were precise already, and only the
    // unseen one's bound held the run.
    const LastYear before = last_year(run_of({"--lifetimes", std::to_string(n - 1024)}));
    EXPECT_TRUE(before.seen_precise) << "a seen figure held the run: the case does not test the unseen one";
    EXPECT_GE(before.unseen_high, kRel * before.smallest_seen) << "the run went on after it was precise";
}

// Stopped by --lifetimes: one line on standard error naming what held the
// run, and the figures as they stand on standard output.
TEST(LifetimePrecision, ARunCutShortSaysWhichOutcomesHeldIt)
{
    const struct {
        std::vector<std::string> args;
        std::uint64_t lifetimes;
        const char* message;
    } cases[] = {
        {{"--precision", "0.002", "--lifetimes", "5000"}, 5000,
         "rs-lifetime: --precision 0.002 not reached in 5000 lifetimes, held by symbol-count sdc (none seen) at year "
         "7\n"},
        {{"--precision", "0.002", "--lifetimes", "1024"}, 1024,
         "rs-lifetime: --precision 0.002 not reached in 1024 lifetimes, held by as-built due, as-built sdc, bounded "
         "due, bounded sdc, symbol-count due and symbol-count sdc (none seen) at year 7\n"},
        // Nothing seen at all: nothing to measure a bound against, so
        // nothing is precise.
        {{"--method", "plain", "--fit-scale", "0.01", "--years", "2", "--precision", "0.5", "--lifetimes", "100000"},
         100000,
         "rs-lifetime: --precision 0.5 not reached in 100000 lifetimes, held by as-built due (none seen), as-built "
         "sdc (none seen), bounded due (none seen), bounded sdc (none seen), symbol-count due (none seen) and "
         "symbol-count sdc (none seen) at year 2\n"},
    };
    for (const auto& c : cases) {
        std::string err;
        const nlohmann::json j = run_of(c.args, &err);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(j["lifetimes"].get<std::uint64_t>(), c.lifetimes);
    }
    // Reached: nothing on standard error.
    std::string err;
    run_of({"--precision", "0.5", "--lifetimes", "200000"}, &err);
    EXPECT_EQ(err, "");
}

}  // namespace
