// rs-sweep beyond two parity bytes, run as a process: the options' limits,
// the outputs of the three rules with the rates that are exact and those that
// are simulated, and parts and merge at P = 4.
#include "run_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;

const std::string kSweep = RS_SWEEP_PATH;

// Each test with a cache folder of its own, so that no census is read from
// the user's, and a scratch folder for the files given to merge.
class ParitySweepCli : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/rs-parity-cli-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    proc::Result sweep(std::vector<std::string> args) const
    {
        args.insert(args.begin(), kSweep);
        return proc::run(args, proc::Stdout::capture, {"XDG_CACHE_HOME=" + dir_ + "/cache"});
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ParitySweepCli, BadParityInputIsAUsageError)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--parity", "0"}, "--parity: 0 is too small (at least 2)"},
        {{"--parity", "1"}, "--parity: 1 is too small (at least 2)"},
        {{"--parity", "17"}, "--parity: 17 is too large (at most 16)"},
        {{"--parity", "18", "--length", "16"}, "--parity: 18 is too large (at most 16)"},
        {{"--parity", "x"}, "--parity: 'x' is not a whole number"},
        {{"--parity", "16", "--length", "16"}, "--length: 16 is too small with --parity 16 (at least 17)"},
        {{"--parity", "4", "--length", "4"}, "--length: 4 is too small with --parity 4 (at least 5)"},
        {{"--correct", "3", "--parity", "4"}, "--correct: 3 with 0 erasures leaves 2T + E = 6 above --parity 4"},
        {{"--parity", "4", "--erasures", "1", "--correct", "2"},
         "--correct: 2 with 1 erasure leaves 2T + E = 5 above --parity 4"},
        {{"--parity", "8", "--erasures", "3", "--correct", "3"},
         "--correct: 3 with 3 erasures leaves 2T + E = 9 above --parity 8"},
        {{"--correct", "2"}, "--correct: 2 with 0 erasures leaves 2T + E = 4 above --parity 2"},
        {{"--correct", "-1"}, "--correct: '-1' is not a whole number"},
        {{"--parity", "4", "--erasures", "5"}, "--erasures: 5 is too large with --parity 4 (at most 4)"},
        {{"--parity", "16", "--erasures", "17"}, "--erasures: 17 is too large with --parity 16 (at most 16)"},
        {{"--erasures", "3"}, "--erasures: 3 is too large (at most 2)"},
        {{"--parity", "4", "--length", "8", "--erasures", "4", "--errors", "5"}, "--errors: 5 is outside 1..4"},
        {{"--parity", "4", "--parity", "4"}, "--parity: given twice"},
        {{"merge", "--parity", "4", "x.json"}, "--parity does not go with merge"},
        {{"merge", "--correct", "1", "x.json"}, "--correct does not go with merge"},
    };
    for (const auto& c : cases) {
        for (const bool exact_only : {false, true}) {
            std::vector<std::string> args = c.args;
            if (exact_only && args.front() != "merge") {
                args.emplace_back("--exact-only");
            }
            const proc::Result r = sweep(args);
            EXPECT_EQ(r.status, 2) << c.message;
            EXPECT_EQ(r.out, "") << c.message;
            EXPECT_EQ(r.err, std::string("rs-sweep: ") + c.message + " (see 'rs-sweep --help')\n");
        }
    }
}

// --parity 2 is the default, and prints what the default prints.
TEST_F(ParitySweepCli, ParityTwoIsTheDefaultRun)
{
    const std::vector<std::string> run = {"--length", "30", "--errors", "1-3", "--trials", "20000", "--seed", "5"};
    for (const char* format : {"table", "csv", "json"}) {
        const proc::Result plain = sweep(with(run, {"--format", format}));
        const proc::Result two = sweep(with(run, {"--format", format, "--parity", "2"}));
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(two.out, plain.out) << format;
    }
}

// --correct at P = 2 adds the strict rule and the parity columns; the rows of
// the two rules are those of the run without it, count for count.
TEST_F(ParitySweepCli, CorrectAtTwoParityBytesAddsStrictAlone)
{
    const std::vector<std::string> run = {"--errors", "1-3", "--trials", "20000", "--seed", "5", "--format", "json"};
    const json plain = json::parse(sweep(run).out);
    const proc::Result r = sweep(with(run, {"--correct", "0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["parity"], 2);
    EXPECT_EQ(doc["correct"], 0);
    EXPECT_EQ(doc["radius"], 0);
    ASSERT_EQ(doc["points"].size(), 9U);
    std::size_t at = 0;
    for (const json& pt : doc["points"]) {
        if (pt["rule"] == "strict") {
            // T = 0 corrects nothing: a word with errors is refused unless
            // they make a codeword.
            EXPECT_EQ(pt["dce"], 0);
            EXPECT_EQ(pt["dme"], 0);
            EXPECT_EQ(pt["due"].get<int>() + pt["gs"].get<int>(), pt["trials"].get<int>());
            EXPECT_EQ(pt["exact_fraction"]["dce"], "0");
            EXPECT_EQ(pt["exact_fraction"]["dme"], "0");
            continue;
        }
        EXPECT_EQ(pt, plain["points"][at++]);
    }
}

// Which rates are exact, in each format: at P = 8, strict under byte errors
// is exact and as-built and bounded are simulated; under bit errors at P = 4
// all three are.
TEST_F(ParitySweepCli, OutputsSayWhichRatesAreSimulated)
{
    const std::vector<std::string> bytes8 = {"--parity", "8", "--length", "20", "--erasures", "1", "--errors", "4,5",
                                             "--trials", "3000", "--seed", "2"};
    const json doc = json::parse(sweep(with(bytes8, {"--format", "json"})).out);
    EXPECT_EQ(doc["code"], "RS(20,12)");
    EXPECT_EQ(doc["parity"], 8);
    EXPECT_TRUE(doc["correct"].is_null());
    EXPECT_EQ(doc["radius"], 3);
    ASSERT_EQ(doc["points"].size(), 6U);
    for (const json& pt : doc["points"]) {
        const bool exact = pt["rule"] == "strict";
        EXPECT_EQ(pt.contains("exact"), exact) << pt["rule"];
        EXPECT_EQ(pt.contains("exact_fraction"), exact) << pt["rule"];
        EXPECT_EQ(pt.contains("z"), exact) << pt["rule"];
        EXPECT_TRUE(pt.contains("rate") && pt.contains("ci95"));
    }
    // 4 errors are within reach with 1 erasure at radius 3 ... not: 2 * 4 + 1 > 8.
    EXPECT_EQ(doc["points"][2]["exact_fraction"]["dce"], "0");

    const std::string csv = sweep(with(bytes8, {"--format", "csv"})).out;
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "seed,errors,rule,outcome,trials,count,rate,ci_low,ci_high,exact,z,length,erasures,model,value,parity,radius");
    int rows = 0;
    for (std::size_t from = csv.find('\n') + 1; from < csv.size(); from = csv.find('\n', from) + 1) {
        const std::string line = csv.substr(from, csv.find('\n', from) - from);
        const bool strict = line.find(",strict,") != std::string::npos;
        // exact and z are the 10th and 11th fields.
        std::size_t field = from;
        for (int i = 0; i < 9; i++) {
            field = csv.find(',', field) + 1;
        }
        EXPECT_EQ(csv.compare(field, 2, ",,") == 0, !strict) << line;
        EXPECT_NE(line.find(",20,1,bytes,"), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 4), ",8,3") << line;
        rows++;
    }
    EXPECT_EQ(rows, 2 * 3 * 5);

    const std::string table = sweep(bytes8).out;
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "rs-sweep 1.5.0: RS(20,12), 1 marked byte (given as erasures), strict radius 3, seed 2, 3000 trials per point");
    EXPECT_NE(table.find("simulated: no exact rate for this rule under this model"), std::string::npos);
    int marked = 0;
    for (std::size_t at = table.find("  simulated\n"); at != std::string::npos; at = table.find("  simulated\n", at + 1)) {
        marked++;
    }
    EXPECT_EQ(marked, 4);  // as-built and bounded at each of the two points

    const std::vector<std::string> bits4 = {"--parity", "4", "--length", "12", "--bit-errors", "2", "--exact-only"};
    const proc::Result exact_only = sweep(bits4);
    ASSERT_EQ(exact_only.status, 0) << exact_only.err;
    EXPECT_NE(exact_only.out.find("no exact rate: this rule's rates"), std::string::npos) << exact_only.out;
    const json bits_doc = json::parse(sweep(with(bits4, {"--format", "json"})).out);
    for (const json& pt : bits_doc["points"]) {
        EXPECT_FALSE(pt.contains("exact")) << pt;
    }
}

// The census is written to the cache folder by the first run and read by the
// second, which prints the same rates.
TEST_F(ParitySweepCli, TheCensusIsCachedAndGivesTheSameRates)
{
    const std::vector<std::string> run = {"--parity", "4", "--length", "9", "--erasures", "1", "--errors", "1-4",
                                          "--exact-only", "--format", "csv"};
    const proc::Result first = sweep(run);
    ASSERT_EQ(first.status, 0) << first.err;
    struct stat st {};
    EXPECT_EQ(stat((dir_ + "/cache/rs18/census-1-9-4-1.txt").c_str(), &st), 0);
    const proc::Result second = sweep(run);
    EXPECT_EQ(second.out, first.out);
    EXPECT_NE(first.out.find("\n3,strict,dce,0,0,9,1,bytes,3,4,1\n"), std::string::npos) << first.out;
}

// At P = 4 a run cut into parts on any number of workers merges into the run
// in one piece, in every format; parts of another parity count or radius are
// refused by name.
TEST_F(ParitySweepCli, PartsMergeIntoTheSingleRunAtFourParityBytes)
{
    const std::vector<std::string> run = {"--parity", "4", "--length", "12", "--erasures", "1", "--errors",
                                          "1-3", "--trials", "20000", "--seed", "77"};
    std::vector<std::string> merge = {"merge"};
    for (const char* part : {"1/3", "2/3", "3/3"}) {
        const proc::Result r = sweep(with(run, {"--part", part, "--format", "json", "--jobs", "2"}));
        ASSERT_EQ(r.status, 0) << r.err;
        merge.push_back(write(std::string("part") + part[0] + ".json", r.out));
    }
    for (const char* format : {"csv", "json", "table"}) {
        const proc::Result whole = sweep(with(run, {"--format", format, "--jobs", "1"}));
        const proc::Result merged = sweep(with(merge, {"--format", format}));
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, whole.out) << format;
    }

    std::vector<std::string> p2 = run;
    p2.erase(p2.begin(), p2.begin() + 2);
    const std::string other = write("p2.json", sweep(with(p2, {"--part", "2/3", "--format", "json"})).out);
    proc::Result r = sweep({"merge", merge[1], other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rs-sweep: merge: " + other + ": made with --parity 2, " + merge[1] +
                         " with --parity 4: parts of different codes\n");

    const std::string t0 = write("t0.json", sweep(with(run, {"--correct", "0", "--part", "2/3", "--format", "json"})).out);
    r = sweep({"merge", merge[1], t0});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rs-sweep: merge: " + t0 + ": made with --correct 0, " + merge[1] +
                         " with --correct 1: parts of different rules\n");
}

}  // namespace
