// rs-lifetime --parity and --correct run as a user runs them: refusals of
// bad input, what the outputs carry, and parts of different codes refused
// by merge.
#include "lifetime_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using lifetime_files::lifetime;

// Each case runs the real program and compares exit status, standard output and the whole error
// text, so a reworded message or an added line fails here even if the refusal itself still works.
TEST(LifetimeParityCli, BadParityAndRadiusAreRefusedNamingTheOption)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The limits meet at their edges: P runs from 2 to 16, at least one device must be left beside
    // the parity (P = 4 needs 5 devices, P = 16 needs 17), and 2T may not exceed P. With P = 4, T
    // = 3 asks for 6 and is refused, the largest being 2. The row with --correct 2 alone is
    // measured against --parity 2, which holds when the option is not given.
    const std::vector<Case> cases = {
        {{"--parity", "0"}, "--parity: 0 is too small (at least 2)"},
        {{"--parity", "1"}, "--parity: 1 is too small (at least 2)"},
        {{"--parity", "17"}, "--parity: 17 is too large (at most 16)"},
        {{"--parity", "4", "--devices", "4"}, "--devices: 4 leaves no data byte beside --parity 4 (at least 5)"},
        {{"--parity", "16", "--devices", "16"}, "--devices: 16 leaves no data byte beside --parity 16 (at least 17)"},
        {{"--parity", "4", "--correct", "3"}, "--correct: 3 needs 2T <= P, more than --parity 4 gives (at most 2)"},
        {{"--correct", "2"}, "--correct: 2 needs 2T <= P, more than --parity 2 gives (at most 1)"},
        {{"--parity", "4", "--correct", "0"}, "--correct: 0 is too small (at least 1)"},
        {{"--parity", "x"}, "--parity: 'x' is not a whole number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Valid values for the other options leave the case's own argument as the one thing to
        // refuse, and ten lifetimes keep the run short should it be accepted after all.
        args.insert(args.end(), {"--lifetimes", "10", "--seed", "1"});
        const proc::Result r = lifetime(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rs-lifetime: " + c.message + " (see 'rs-lifetime --help')\n");
    }
    // A merge takes no code options, so even --correct 1, in range for a run, is refused. The
    // exact message also shows that the option is reported rather than anything about x.json,
    // which this test never writes.
    for (const char* opt : {"--parity", "--correct"}) {
        const proc::Result r = lifetime({"merge", "x.json", opt, "1"});
        EXPECT_EQ(r.status, 2) << opt;
        EXPECT_EQ(r.err, std::string("rs-lifetime: ") + opt + " does not go with merge (see 'rs-lifetime --help')\n");
    }
}

// The code and its radius in every format; strict only where asked for.
TEST(LifetimeParityCli, OutputsCarryTheParityAndTheRadius)
{
    const std::vector<std::string> base = {"--lifetimes", "2000", "--seed", "3", "--years", "1", "--jobs", "2"};
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--parity", "4", "--devices", "12", "--correct", "1"});
    const proc::Result table = lifetime(a);
    ASSERT_EQ(table.status, 0) << table.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(table.out.rfind("rs-lifetime ", 0), 0U);
    // RS(12,8) is 12 devices less 4 parity. Radius 1 is below the 2 that P = 4 allows, so the
    // strict rule here differs from decoding to the full radius.
    EXPECT_NE(table.out.find(": RS(12,8), strict radius 1, 1 rank of 12 x4 devices"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("    1  strict        due "), std::string::npos);
    // The format's value has to stay the last argument, because the JSON run below reuses this
    // list and overwrites its back.
    a.insert(a.end(), {"--format", "csv"});
    const proc::Result csv = lifetime(a);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "years,rule,outcome,probability,ci_low,ci_high,fit,lifetimes,seed,devices,ranks,banks,rows,columns,"
              "scrub_hours,rates,fit_scale,mark,method,parity,correct");
    EXPECT_NE(csv.out.find("\n1,strict,sdc,"), std::string::npos);
    // The row's tail pairs with the header's last three columns: method fast, parity 4, correct 1.
    EXPECT_NE(csv.out.find(",fast,4,1\n"), std::string::npos);
    a.back() = "json";
    const proc::Result json = lifetime(a);
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["code"], "RS(12,8)");
    EXPECT_EQ(j["module"]["parity"], 4);
    EXPECT_EQ(j["module"]["correct"], 1);
    // The count, 4 * 3 = 12, depends on base asking for a single year.
    EXPECT_EQ(j["results"].size(), 4U * 3U);
    // --parity 2 alone is 1.2.0's run, byte for byte; --correct adds strict.
    std::vector<std::string> two = base;
    two.insert(two.end(), {"--format", "csv"});
    std::vector<std::string> explicit_two = two;
    explicit_two.insert(explicit_two.end(), {"--parity", "2"});
    EXPECT_EQ(lifetime(two).out, lifetime(explicit_two).out);
    EXPECT_EQ(lifetime(two).out.find("strict"), std::string::npos);
    // Radius 1 is already the most that P = 2 allows, yet the strict rows must appear, since the
    // option itself brings them in.
    explicit_two.insert(explicit_two.end(), {"--correct", "1"});
    EXPECT_NE(lifetime(explicit_two).out.find("\n1,strict,due,"), std::string::npos);
}

using LifetimeParityFiles = lifetime_files::Files;

// Parts of one run at P = 4 merge to the single run (the four rules' sums
// in and out of JSON); a part of P = 2, or of another radius, is refused.
TEST_F(LifetimeParityFiles, MergeAddsPartsOfOneCodeAndRefusesOthers)
{
    const std::vector<std::string> base = {"--lifetimes", "6000", "--seed", "9", "--years", "2", "--fit-scale", "20",
                                           "--devices", "8", "--mark", "bit", "--format", "json"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The single run and the two parts use 3, 2 and 1 jobs, so the equality below also requires
    // that sums do not depend on how the work is spread.
    const proc::Result one = lifetime(with({"--parity", "4", "--jobs", "3"}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string p1 = write("p1.json", lifetime(with({"--parity", "4", "--part", "1/2", "--jobs", "2"})).out);
    const std::string p2 = write("p2.json", lifetime(with({"--parity", "4", "--part", "2/2", "--jobs", "1"})).out);
    const proc::Result merged = lifetime({"merge", "--format", "json", p1, p2});
    ASSERT_EQ(merged.status, 0) << merged.err;
    nlohmann::json a = nlohmann::json::parse(one.out);
    nlohmann::json b = nlohmann::json::parse(merged.out);
    // Results and sums are compared for exact equality, with no tolerance, so merging may not
    // introduce even a rounding difference.
    EXPECT_EQ(a["results"], b["results"]);
    EXPECT_EQ(a["sums"], b["sums"]);
    EXPECT_EQ(b["module"]["parity"], 4);
    // Both are the second half that p1 lacks, so the part numbers fit and the code alone differs:
    // the first falls back to P = 2, the second keeps P = 4 but adds a radius that p1 was run
    // without.
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"--part", "2/2"}, std::vector<std::string>{"--parity", "4", "--correct", "1", "--part", "2/2"}}) {
        const std::string q = write("q.json", lifetime(with(other)).out);
        const proc::Result r = lifetime({"merge", p1, q});
        // Status 1 sets a refused file apart from the bad arguments above, which exit with 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("another run"), std::string::npos) << r.err;
    }
}

}  // namespace
