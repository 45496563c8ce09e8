// rs-sweep run as a user runs it: options, exit statuses, messages, and the
// reproducibility of its counts across workers and parts.
#include "option_ranges.h"
#include "terminal_screen.h"
#include "run_process.h"
#include "stop_signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;

const std::string kSweep = RS_SWEEP_PATH;

proc::Result sweep(std::vector<std::string> args, proc::Stdout mode = proc::Stdout::capture)
{
    args.insert(args.begin(), kSweep);
    return proc::run(args, mode);
}

int lines(const std::string& s)
{
    int n = 0;
    for (const char c : s) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

// A scratch directory for files given to merge.
class SweepFiles : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/rs-sweep-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

const std::vector<std::string> kRun = {"--errors", "1-4,9,18", "--trials", "70000", "--seed", "12345"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SweepCli, BadInputIsAUsageError)
{
    const struct {
        std::vector<std::string> args;
        const char* names;  // what the message must mention
    } cases[] = {
        {{"--errors", "0"}, "--errors: 0 is outside 1..18"},
        {{"--length", "2"}, "--length: 2 is too small"},
        {{"--length", "256"}, "--length: 256 is too large"},
        {{"--length", "x"}, "--length: 'x'"},
        {{"--erasures", "3"}, "--erasures: 3 is too large"},
        {{"--length", "10", "--errors", "11"}, "--errors: 11 is outside 1..10"},
        {{"--erasures", "2", "--errors", "17"}, "--errors: 17 is outside 1..16"},
        {{"--length", "3", "--erasures", "2", "--bit-errors", "9"}, "--bit-errors: 9 is outside 1..8"},
        {{"--errors", "3", "--bit-errors", "3"}, "give one of them"},
        {{"--pattern", "S", "--ber", "0.1"}, "give one of them"},
        {{"--pattern", ""}, "--pattern: ''"},
        {{"--pattern", "S++B"}, "--pattern: 'S++B'"},
        {{"--pattern", "X"}, "--pattern: 'X'"},
        {{"--pattern", "S+B,"}, "--pattern"},
        {{"--length", "4", "--erasures", "2", "--pattern", "S+B+D"}, "more components than the 2 free bytes"},
        {{"--pattern", "S+S+S+S+S"}, "more than 4 components"},
        {{"--ber", "0"}, "--ber: 0 is outside 0 < p <= 0.5"},
        {{"--ber", "0.6"}, "--ber: 0.6 is outside"},
        {{"--ber", "0.50001"}, "--ber: 0.50001 is outside"},
        {{"--ber", "-1e-3"}, "--ber: '-1e-3'"},
        {{"--ber", "abc"}, "--ber: 'abc'"},
        {{"--ber", "nan"}, "--ber: 'nan'"},
        {{"--ber", ""}, "--ber: ''"},
        {{"--ber", "1e-400"}, "below 1e-300"},
        {{"--ber", "1"}, "--ber: 1 is outside 0 < p <= 0.5"},
        {{"--ber", "2"}, "--ber: 2 is outside"},
        {{"--ber", "1.5"}, "--ber: 1.5 is outside"},
        {{"--ber", "0.51"}, "--ber: 0.51 is outside"},
        {{"--ber", "1e-6x"}, "--ber: '1e-6x' is not a decimal number"},
        {{"--trials", "x.5e6"}, "--trials: 'x.5e6' is not a whole number such as"},
        {{"--trials", "1x.5e1"}, "--trials: '1x.5e1' is not a whole number such as"},
        {{"--exact-only", "--trials", "5", "--trials", "6"}, "--trials: given twice"},
        {{"--seed", "1", "--seed", "2", "--seed", "3"}, "--seed: given 3 times"},
        {{"merge", "--format", "csv", "--format", "json", "x.json"}, "--format: given twice"},
        {{"--trials"}, "--trials: needs a value"},
        {{"merge", "x.json", "--format"}, "--format: needs a value"},
        {{"stray"}, "'stray' is not an option"},
        {{"--frobnicate=3"}, "--frobnicate=3: no such option"},
        {{"--exact-only", "--trials", "5"}, "--trials does not go with --exact-only"},
        {{"--exact-only", "--part", "1/2", "--seed", "1"}, "--part does not go with --exact-only"},
        {{"--exact-only", "--until", "gs=1"}, "--until does not go with --exact-only"},
        {{"--errors", "19"}, "19 is outside 1..18"},
        {{"--errors", "5-3"}, "5-3 runs backwards"},
        {{"--errors", "1-"}, "--errors"},
        {{"--errors", "2,,3"}, "--errors"},
        {{"--errors", "three"}, "--errors"},
        {{"--trials", "0"}, "--trials: 0"},
        {{"--trials", "-5"}, "--trials"},
        {{"--trials", "many"}, "--trials: 'many'"},
        {{"--trials", "1000000000000001"}, "--trials: 1000000000000001 is too large"},
        {{"--trials", "99999999999999999999999"}, "too large"},
        {{"--jobs", "0"}, "--jobs: 0"},
        {{"--part", "0/3"}, "--part"},
        {{"--part", "4/3"}, "--part"},
        {{"--part", "1/0"}, "--part"},
        {{"--part", "2"}, "--part"},
        {{"--seed", "-1"}, "--seed"},
        {{"--seed", "0x"}, "--seed: '0x'"},
        {{"--seed", "1x5"}, "--seed: '1x5'"},
        {{"--seed", ""}, "--seed"},
        {{"--seed", "18446744073709551616"}, "--seed: '18446744073709551616'"},
        {{"--part", "1/1000001"}, "--part"},
        {{"--part", "1/2"}, "--part needs --seed"},
        {{"--trials", "2.5e0"}, "--trials: '2.5e0' is not a whole number"},
        {{"--trials", "1e-3"}, "--trials"},
        {{"--trials", "1.5"}, "--trials"},
        {{"--trials", "e6"}, "--trials"},
        {{"--trials", "1e16"}, "--trials: 1e16 is too large"},
        {{"--until", "gs"}, "--until: 'gs'"},
        {{"--until", "xs=5"}, "--until: 'xs=5'"},
        {{"--until", "gs=0"}, "--until: 0 is too small"},
        {{"--until", "gs=1", "--part", "1/2", "--seed", "1"}, "--until does not go with --part"},
        {{"--help", "--frobnicate"}, "--frobnicate"},
        {{"--version", "stray"}, "stray"},
        {{"merge", "--help", "--frobnicate"}, "--frobnicate"},
        {{"merge", "--until", "gs=1", "x.json"}, "--until does not go with merge"},
        {{"--format", "xml"}, "--format: 'xml'"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"merge"}, "FILE"},
        {{"merge", "--trials", "5", "x.json"}, "--trials"},
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(c.args);
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(lines(r.err), 1) << shown << r.err;
        EXPECT_EQ(r.err.rfind("rs-sweep: ", 0), 0U) << shown << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << shown << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << r.err;
    }
}

// Every range the options' help gives holds at both ends: its lowest and
// highest values are taken, the values just outside refused naming the
// option.
TEST(SweepCli, EveryRangeHoldsAtBothEnds)
{
    const std::vector<std::string> model = {"--errors"};
    expect_range_ends(kSweep, {"--errors", "1", "--trials", "1", "--seed", "1", "--jobs", "1"},
                      {
                          {"--length", "3", "2", "255", "256"},
                          {"--erasures", "0", "-1", "2", "3"},
                          {"--errors", "1", "0", "18", "19"},
                          {"--errors", "1", "0", "16", "17", {"--erasures", "2"}},
                          {"--bit-errors", "1", "0", "144", "145", {}, model},
                          {"--bit-errors", "1", "0", "8", "9", {"--length", "3", "--erasures", "2"}, model},
                          {"--ber", "1e-300", "9.99e-301", "0.5", "0.5000000001", {}, model},
                          {"--ber", "1e-300", "0", "0.5", "0.5000000001", {}, model},
                          {"--pattern", "S", "", "S+S+S+S", "S+S+S+S+S", {}, model},
                          {"--trials", "1", "0", "1000000000000000", "1000000000000001"},
                          {"--until", "gs=1", "gs=0", "gs=1000000000000000", "gs=1000000000000001"},
                          {"--seed", "0", "-1", "18446744073709551615", "18446744073709551616"},
                          {"--jobs", "1", "0", "4096", "4097"},
                          {"--part", "1/3", "0/3", "3/3", "4/3"},
                      });
}

// Every option that shapes a run is refused beside merge, which takes its
// plan from the parts.
TEST(SweepCli, EveryRunOptionIsRefusedBesideMerge)
{
    for (const std::vector<std::string>& opt :
         std::vector<std::vector<std::string>>{{"--length", "10"}, {"--erasures", "1"}, {"--errors", "3"},
                                               {"--bit-errors", "3"}, {"--pattern", "S"}, {"--ber", "0.001"},
                                               {"--exact-only"}, {"--trials", "5"}, {"--until", "gs=1"},
                                               {"--seed", "1"}, {"--jobs", "2"}, {"--part", "1/2"}}) {
        std::vector<std::string> args{"merge", "x.json"};
        args.insert(args.end(), opt.begin(), opt.end());
        const proc::Result r = sweep(args);
        EXPECT_EQ(r.status, 2) << opt[0];
        EXPECT_EQ(r.err, "rs-sweep: " + opt[0] + " does not go with merge (see 'rs-sweep --help')\n");
    }
    // --format belongs to merge too.
    EXPECT_EQ(sweep({"--format", "csv", "merge", "missing.json"}).err,
              "rs-sweep: merge: missing.json: cannot open: No such file or directory\n");
}

TEST(SweepCli, HelpAndVersionGoToStandardOutput)
{
    const proc::Result help = sweep({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* opt : {"--errors LIST", "--bit-errors LIST", "--pattern LIST", "--ber LIST", "--length N=18",
                            "--erasures E=0", "--exact-only", "--trials N=1000000", "--seed S", "--jobs J", "--part I/N",
                            "--until OUTCOME=COUNT", "--format FORMAT=table", "merge"}) {
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    }
    EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;
    const proc::Result merge_help = sweep({"merge", "--help"});
    EXPECT_EQ(merge_help.status, 0);
    EXPECT_NE(merge_help.out.find("Usage: rs-sweep merge"), std::string::npos) << merge_help.out;
    EXPECT_NE(merge_help.out.find("--format FORMAT=table"), std::string::npos) << merge_help.out;
    const proc::Result version = sweep({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("rs-sweep ", 0), 0U);
    // Help and version that cannot be written fail like results.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"merge", "--help"}}) {
        for (const proc::Stdout mode : {proc::Stdout::full, proc::Stdout::broken}) {
            const proc::Result r = sweep(args, mode);
            EXPECT_EQ(r.status, 1) << args[0] << r.err;
            EXPECT_EQ(r.err.rfind("rs-sweep: cannot write the output: ", 0), 0U) << r.err;
        }
    }
}

// Values that must be accepted, and how they are read, as the JSON output
// records them.
TEST(SweepCli, OptionValuesAreReadAsWritten)
{
    const struct {
        std::vector<std::string> args;
        const char* shows;
    } cases[] = {
        {{"--seed", "0x5"}, "\"seed\": \"5\""},
        {{"--seed", "0X1F"}, "\"seed\": \"31\""},
        {{"--seed", "18446744073709551615"}, "\"seed\": \"18446744073709551615\""},
        {{"--seed", "007"}, "\"seed\": \"7\""},
        {{"--trials", "2.5e3", "--seed", "1"}, "\"trials\": 2500,"},
        {{"--trials", "1E3", "--seed", "1"}, "\"trials\": 1000,"},
        {{"--trials", "1.00e+2", "--seed", "1"}, "\"trials\": 100,"},
        {{"--part", "3/10", "--seed", "1"}, "\"index\": 3,\n    \"count\": 10,"},
        {{"--part", "08/10", "--seed", "1"}, "\"index\": 8,"},
        {{"--part", "1/1000000", "--seed", "1"}, "\"count\": 1000000,"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--errors", "3", "--format", "json"};
        if (c.args[0] != "--trials") {
            args.insert(args.end(), {"--trials", "100"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const proc::Result r = sweep(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args[0] << " " << c.args[1] << "\n" << r.out;
    }
}

TEST(SweepCli, CountsAreTheSameForAnyNumberOfJobs)
{
    const proc::Result one = sweep(with(kRun, {"--jobs", "1", "--format", "csv"}));
    const proc::Result four = sweep(with(kRun, {"--jobs", "4", "--format", "csv"}));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(one.err, "");  // no progress line when standard error is not a terminal
    EXPECT_EQ(one.out, four.out);
    EXPECT_EQ(lines(one.out), 1 + 6 * 2 * 5);
}

TEST_F(SweepFiles, ThreePartsMergeIntoTheSingleRun)
{
    std::vector<std::string> merge = {"merge"};
    for (const char* part : {"1/3", "2/3", "3/3"}) {
        const proc::Result r = sweep(with(kRun, {"--part", part, "--format", "json", "--jobs", "2"}));
        ASSERT_EQ(r.status, 0) << r.err;
        merge.push_back(write(std::string("part") + part[0] + ".json", r.out));
    }
    // Given in any order, in any output format.
    std::swap(merge[1], merge[3]);
    for (const char* format : {"csv", "json", "table"}) {
        const proc::Result whole = sweep(with(kRun, {"--format", format}));
        const proc::Result merged = sweep(with(merge, {"--format", format}));
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, whole.out) << format;
    }
}

TEST_F(SweepFiles, MergeRefusesPartsThatDoNotMakeOneRun)
{
    auto part = [&](const std::vector<std::string>& run, const char* p, const std::string& name) {
        const proc::Result r = sweep(with(run, {"--part", p, "--format", "json"}));
        EXPECT_EQ(r.status, 0) << r.err;
        return write(name, r.out);
    };
    const std::string p1 = part(kRun, "1/3", "p1.json");
    const std::string p2 = part(kRun, "2/3", "p2.json");
    const std::string p3 = part(kRun, "3/3", "p3.json");
    std::vector<std::string> other_seed = kRun;
    other_seed[5] = "54321";
    const std::string q2 = part(other_seed, "2/3", "q2.json");
    std::vector<std::string> other_trials = kRun;
    other_trials[3] = "70001";
    const std::string t2 = part(other_trials, "2/3", "t2.json");
    const std::string h2 = part(kRun, "2/4", "h2.json");
    std::string text = proc::slurp(p2);
    text.replace(text.find("\"due\": "), 7, "\"due\": 1");  // counts that no longer add up
    const std::string bad_counts = write("bad-counts.json", text);
    const std::string truncated = write("truncated.json", proc::slurp(p2).substr(0, 100));
    const std::string not_ours = write("other.json", "{\"seed\": 1}");
    const std::string huge = write("huge.json", "{\"program\": \"rs-sweep\", \"seed\": 1e999}");
    const std::string wrong_type =
        write("wrong-type.json", "{\"program\": \"rs-sweep\", \"code\": \"RS(18,16)\", \"version\": \"1.1.0\", "
                                 "\"seed\": 1, \"trials\": 5, \"chunk_trials\": 16384, \"errors\": \"3\", \"points\": []}");
    const std::string syntax = write("syntax.json", "{\n  \"program\": x\n}\n");
    const std::string missing = dir_ + "/absent.json";
    // Part 2 edited one field at a time.
    const json base = json::parse(proc::slurp(p2));
    auto edited = [&](const std::string& name, const std::function<void(json&)>& edit) {
        json doc = base;
        edit(doc);
        return write(name, doc.dump(2));
    };
    const std::string other_code = edited("code.json", [](json& d) { d["code"] = "RS(10,8)"; });
    const std::string other_program = edited("program.json", [](json& d) { d["program"] = "rs-other"; });
    const std::string other_version = edited("version.json", [](json& d) { d["version"] = "0.9.0"; });
    const std::string negative_seed = edited("negative.json", [](json& d) { d["seed"] = -12345; });
    const std::string seed_text = edited("seed-text.json", [](json& d) { d["seed"] = "12e3"; });
    const std::string lowered = edited("lowered.json", [](json& d) {
        d["points"][0]["dme"] = d["points"][0]["dme"].get<std::uint64_t>() - 1;
    });
    // dce + due wraps around 2^64 back to the right sum.
    const std::string wrapped = edited("wrapped.json", [](json& d) {
        json& pt = d["points"][1];
        pt["due"] = pt["due"].get<std::uint64_t>() + 1;
        pt["dce"] = std::numeric_limits<std::uint64_t>::max();
    });
    const std::string outside = edited("outside.json", [](json& d) { d["points"][0]["errors"] = 5; });
    const std::string outside_value = edited("outside-value.json", [](json& d) {
        d["points"][0]["errors"] = 5;
        d["points"][0]["value"] = 5;
    });
    const std::string point_missing = edited("point-missing.json", [](json& d) { d["points"].erase(3); });
    const std::string first_missing = edited("first-missing.json", [](json& d) { d["points"].erase(0); });
    const std::string last_missing = edited("last-missing.json", [](json& d) { d["points"].erase(11); });
    const std::string too_many_parts =
        edited("parts.json", [](json& d) { d["part"]["count"] = 1000001; d["part"]["index"] = 1; });
    const std::string million_parts = part(kRun, "1/1000000", "million.json");
    const proc::Result until_run = sweep({"--errors", "3", "--until", "gs=1", "--trials", "1e6", "--seed", "1",
                                          "--format", "json"});
    const std::string until_file = write("until.json", until_run.out);

    const struct {
        std::vector<std::string> files;
        std::string names;  // the file the message must name
        const char* says;
    } cases[] = {
        {{p1, p2}, p1, "part 3 of 3"},
        {{p1, p2, p3, p2}, p2, "overlaps"},
        {{p1, q2, p3}, q2, "seed 54321"},
        {{p1, t2, p3}, t2, "70001 trials"},
        {{p1, h2, p3}, h2, "part 2 of 4"},
        {{p1, bad_counts, p3}, bad_counts, "do not add up"},
        {{p1, truncated, p3}, truncated, "not valid JSON"},
        {{p1, not_ours, p3}, not_ours, "not a JSON output of rs-sweep"},
        {{p1, huge, p3}, huge, "not valid JSON"},
        {{p1, wrong_type, p3}, wrong_type, "\"errors\""},
        {{p1, missing, p3}, missing, "cannot open"},
        {{p1, dir_, p3}, dir_, "cannot read"},
        {{p1, syntax, p3}, syntax, "syntax.json: not valid JSON: line 2, column 14"},
        {{p1, truncated, p3}, truncated, "not valid JSON: it ends too early"},
        {{p1, other_code, p3}, other_code, "made for the code \"RS(10,8)\""},
        {{p1, other_program, p3}, other_program, "not a JSON output of rs-sweep"},
        {{p1, other_version, p3}, other_version, "version \"0.9.0\""},
        {{p1, negative_seed, p3}, negative_seed, "\"seed\""},
        {{p1, seed_text, p3}, seed_text, "\"seed\""},
        {{p1, lowered, p3}, lowered, "do not add up"},
        {{p1, wrapped, p3}, wrapped, "do not add up"},
        {{p1, outside, p3}, outside, "a point for 5 errors"},
        {{p1, outside_value, p3}, outside_value, "a point for 5, rule"},
        {{p1, point_missing, p3}, point_missing, "no point for 2 bytes, rule bounded"},
        {{p1, first_missing, p3}, first_missing, "no point for 1 byte, rule as-built"},
        {{p1, last_missing, p3}, last_missing, "no point for 18 bytes, rule bounded"},
        {{too_many_parts}, too_many_parts, "\"part\""},
        {{million_parts}, million_parts, "part 2 of 1000000"},
        {{p2, p3}, p2, "part 1 of 3"},
        {{until_file}, until_file, "--until"},
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(with({"merge"}, c.files));
        EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << "the library's own text: " << r.err;
    }
}

// Each condition on a point's counts refuses a part on its own: one count
// above the part's trials while the counts still add up (modulo 2^64), for
// every outcome, and counts that do not add up while none is above.
TEST_F(SweepFiles, MergeChecksEachCountOnItsOwn)
{
    const std::vector<std::string> run = {"--ber", "0.05", "--trials", "40000", "--seed", "3"};
    std::vector<std::string> files;
    for (const char* part : {"1/2", "2/2"}) {
        const proc::Result r = sweep(with(run, {"--part", part, "--format", "json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        files.push_back(write(std::string("ber") + part[0] + ".json", r.out));
    }
    const json base = json::parse(proc::slurp(files[1]));
    ASSERT_EQ(base["points"][0]["rule"], "as-built");
    const std::vector<std::string> outcomes = {"dce", "due", "dme", "gs", "clean"};
    std::vector<std::pair<std::string, json>> cases;
    for (const std::string& big : outcomes) {
        // big wraps to 2^64 - 1; the next outcome takes up what it had, plus one.
        const std::string& other = big == "clean" ? outcomes[0] : outcomes[&big - &outcomes[0] + 1];
        json doc = base;
        json& pt = doc["points"][0];
        pt[other] = pt[other].get<std::uint64_t>() + pt[big].get<std::uint64_t>() + 1;
        pt[big] = std::numeric_limits<std::uint64_t>::max();
        cases.emplace_back(big + " above the trials", doc);
    }
    for (const std::string& o : outcomes) {
        json doc = base;
        json& pt = doc["points"][1];
        const std::uint64_t v = pt[o].get<std::uint64_t>();
        pt[o] = v > 0 ? v - 1 : v + 1;  // off by one, still within the trials
        cases.emplace_back(o + " off by one", doc);
    }
    json trials = base;
    trials["points"][0]["trials"] = trials["points"][0]["trials"].get<std::uint64_t>() + 1;
    trials["points"][0]["due"] = trials["points"][0]["due"].get<std::uint64_t>() + 1;
    cases.emplace_back("trials not the part's", trials);
    for (const auto& [what, doc] : cases) {
        const std::string file = write("edited.json", doc.dump(2));
        const proc::Result r = sweep({"merge", files[0], file});
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find("edited.json: the counts for ber 0.05, rule "), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find(", do not add up to the trials of its part"), std::string::npos) << what << ": " << r.err;
    }
}

// The merged run is the whole run, field by field: no part left in it, and
// every count, rate, interval and exact rate as a single run gives them.
TEST_F(SweepFiles, MergedJsonIsTheWholeRunFieldByField)
{
    const std::vector<std::vector<std::string>> runs = {
        kRun,
        {"--length", "10", "--ber", "1e-3,0.02", "--trials", "30000", "--seed", "9"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> merge = {"merge", "--format", "json"};
        for (const char* part : {"1/3", "2/3", "3/3"}) {
            const proc::Result r = sweep(with(run, {"--part", part, "--format", "json"}));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(json::parse(r.out).contains("part"));
            merge.push_back(write(std::string("p") + part[0] + ".json", r.out));
        }
        const json merged = json::parse(sweep(merge).out);
        const json whole = json::parse(sweep(with(run, {"--format", "json"})).out);
        EXPECT_FALSE(merged.contains("part")) << run[1];
        EXPECT_EQ(merged.size(), whole.size()) << run[1];
        for (const auto& [key, value] : whole.items()) {
            EXPECT_EQ(merged[key], value) << run[1] << ": " << key;
        }
    }
}

// Parts written by version 1.0.0 (tests/golden/part-1.0.0-*.json, made by
// that version) have no length, erasures or model: they are 18-byte words,
// none marked, byte errors, and merge into today's run of the same plan.
TEST(SweepCli, MergeReadsPartsOfVersion100)
{
    const std::string dir = RS_GOLDEN_DIR;
    for (const char* format : {"csv", "json"}) {
        const proc::Result merged =
            sweep({"merge", dir + "/part-1.0.0-2of2.json", dir + "/part-1.0.0-1of2.json", "--format", format});
        const proc::Result whole = sweep({"--errors", "2,3", "--trials", "40000", "--seed", "2024", "--format", format});
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, whole.out) << format;
    }
}

// merge reads each part and closes it: a Slurm array of more parts than the
// descriptors a process may hold still merges.
TEST_F(SweepFiles, MergeTakesMorePartsThanOpenFiles)
{
    constexpr int kParts = 16;
    const std::vector<std::string> run = {"--errors", "3", "--trials", std::to_string(kParts * 16384), "--seed", "5"};
    std::vector<std::string> merge = {kSweep, "merge", "--format", "csv"};
    for (int i = 1; i <= kParts; i++) {
        const std::string part = std::to_string(i) + "/" + std::to_string(kParts);
        const proc::Result r = sweep(with(run, {"--part", part, "--format", "json", "--jobs", "1"}));
        ASSERT_EQ(r.status, 0) << r.err;
        merge.push_back(write("part" + std::to_string(i) + ".json", r.out));
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 12;  // inherited by the merge: room for 8 or so open files
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const proc::Result merged = proc::run(merge);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, sweep(with(run, {"--format", "csv"})).out);
}

// A point with no trials in a part has no rate, interval or z (null); one
// of a single trial has them all; the exact rates alone have none of them.
TEST(SweepCli, JsonIntervalsOnlyWhereThereAreTrials)
{
    // One chunk of one trial per point, two parts: part 1 holds the first
    // point's trial and none of the second's.
    const proc::Result r = sweep({"--errors", "2,3", "--trials", "1", "--seed", "1", "--part", "1/2", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["points"].size(), 4U);
    for (const json& pt : doc["points"]) {
        const bool ran = pt["errors"] == 2;
        EXPECT_EQ(pt["trials"], ran ? 1 : 0);
        for (const char* o : {"dce", "due", "dme", "gs", "sdc"}) {
            const std::string what = pt["errors"].dump() + " " + pt["rule"].get<std::string>() + " " + o;
            if (!ran) {
                EXPECT_TRUE(pt["rate"][o].is_null()) << what;
                EXPECT_TRUE(pt["ci95"][o].is_null()) << what;
                EXPECT_TRUE(pt["z"][o].is_null()) << what;
                continue;
            }
            // Wilson at n = 1: [0, z^2 / (1 + z^2)] for no event, [1 / (1 + z^2), 1] for one.
            const auto count = pt[o].get<int>();
            const double z2 = 1.959963984540054 * 1.959963984540054;
            ASSERT_TRUE(pt["ci95"][o].is_array()) << what;
            EXPECT_EQ(pt["rate"][o].get<double>(), count);
            EXPECT_NEAR(pt["ci95"][o][0].get<double>(), count == 0 ? 0.0 : 1 / (1 + z2), 1e-9) << what;
            EXPECT_NEAR(pt["ci95"][o][1].get<double>(), count == 0 ? z2 / (1 + z2) : 1.0, 1e-9) << what;
        }
    }
    const json exact = json::parse(sweep({"--errors", "2,3", "--exact-only", "--format", "json"}).out);
    for (const json& pt : exact["points"]) {
        for (const char* key : {"trials", "rate", "ci95", "z", "dce", "stopped"}) {
            EXPECT_FALSE(pt.contains(key)) << key;
        }
        EXPECT_EQ(pt.size(), 8U) << pt.dump();  // errors, length, erasures, model, value, rule, exact, exact_fraction
    }
}

// Files that merge must take: those of version 1.0.0, which wrote the seed as
// a number; a seed of -0 or 2^64 - 1 written so; a run of one trial; counts
// of 0 written as -0.
TEST_F(SweepFiles, MergeReadsEveryFormOfAValidFile)
{
    const struct {
        const char* seed;
        json written;
    } cases[] = {
        {"12345", json(12345)},
        {"0", json::parse("-0")},
        {"18446744073709551615", json(std::numeric_limits<std::uint64_t>::max())},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> run = {"--errors", "2,3", "--trials", "1", "--seed", c.seed};
        const proc::Result whole = sweep(with(run, {"--format", "csv"}));
        ASSERT_EQ(whole.status, 0) << whole.err;
        json doc = json::parse(sweep(with(run, {"--format", "json", "--part", "1/1"})).out);
        EXPECT_TRUE(doc["seed"].is_string()) << "a double-based JSON reader would round the seed";
        doc["seed"] = c.written;
        doc["version"] = "1.0.0";
        std::string text = doc.dump(2);
        if (std::string(c.seed) == "0") {
            // The dump writes a signed zero back as 0.
            const std::size_t at = text.find("\"seed\": 0,");
            ASSERT_NE(at, std::string::npos) << text;
            text.insert(at + 8, "-");
        }
        const std::string file = write("old.json", text);
        const proc::Result merged = sweep({"merge", file, "--format", "csv"});
        ASSERT_EQ(merged.status, 0) << c.seed << ": " << merged.err;
        EXPECT_EQ(merged.out, whole.out) << c.seed;
    }
    // Every count of 0 written as -0, which a JSON reader takes as a signed
    // integer, in the two parts of a run of one trial per point (so that a
    // part has trials 0 for a point).
    const std::vector<std::string> run = {"--errors", "2,3", "--trials", "1", "--seed", "4"};
    const proc::Result whole = sweep(with(run, {"--format", "csv"}));
    std::vector<std::string> merge = {"merge", "--format", "csv"};
    for (const char* part : {"1/2", "2/2"}) {
        // As text: a signed zero is written back as 0.
        std::string text = sweep(with(run, {"--format", "json", "--part", part})).out;
        int zeros = 0;
        for (const char* count : {"trials", "dce", "due", "dme", "gs", "clean"}) {
            const std::string zero = std::string("\"") + count + "\": 0,";
            for (std::size_t at = text.find(zero); at != std::string::npos; at = text.find(zero, at)) {
                text.insert(at + zero.size() - 2, "-");
                zeros++;
            }
        }
        EXPECT_GE(zeros, 4) << text;
        merge.push_back(write(std::string("zero") + part[0] + ".json", text));
    }
    const proc::Result merged = sweep(merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out);
}

// The seed of a run without --seed is in every format, and repeats the run.
TEST(SweepCli, TheClockSeedIsPrintedAndRepeatsTheRun)
{
    const proc::Result first = sweep({"--errors", "3", "--trials", "20000", "--format", "csv"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string row = first.out.substr(first.out.find('\n') + 1);
    const std::string seed = row.substr(0, row.find(','));
    ASSERT_FALSE(seed.empty());
    const proc::Result again = sweep({"--errors", "3", "--trials", "20000", "--format", "csv", "--seed", seed});
    EXPECT_EQ(again.out, first.out);
    const proc::Result table = sweep({"--errors", "3", "--trials", "20000", "--seed", seed});
    EXPECT_NE(table.out.find("seed " + seed + ","), std::string::npos) << table.out;
    const proc::Result in_json = sweep({"--errors", "3", "--trials", "20000", "--seed", seed, "--format", "json"});
    EXPECT_NE(in_json.out.find("\"seed\": \"" + seed + "\","), std::string::npos) << in_json.out;
}

TEST(SweepCli, AnOutputThatCannotBeWrittenIsAFailure)
{
    for (const proc::Stdout mode : {proc::Stdout::full, proc::Stdout::closed, proc::Stdout::broken}) {
        const proc::Result r = sweep({"--errors", "3", "--trials", "100", "--seed", "1"}, mode);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("rs-sweep: cannot write the output: ", 0), 0U) << r.err;
    }
}

// On a terminal, and only there, a progress line is redrawn in place within
// the terminal's width and erased at the end; the result still goes to
// standard output alone. Over two points its share grows to 100% and never
// passes it (a total short by one point would pass it half-way).
TEST(SweepCli, ProgressIsShownOnATerminalOnly)
{
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    for (const int width : {80, 25}) {
        // Longer runs until the line is seen to move, whatever the build's speed.
        for (long trials = 600000, draws = 0; draws < 3; trials *= 4) {
            ASSERT_LE(trials, 600000L * 64) << "the progress line was drawn " << draws << " times";
            const std::string command = "stty cols " + std::to_string(width) + " rows 5; '" + kSweep +
                                        "' --errors 17,18 --trials " + std::to_string(trials) +
                                        " --jobs 2 --seed 1 --format csv >/dev/null";
            const proc::Result tty = proc::run({"/usr/bin/script", "-qec", command, "/dev/null"});
            ASSERT_EQ(tty.status, 0) << tty.err;
            EXPECT_NE(tty.out.find(" left"), std::string::npos) << tty.out;
            if (width == 80) {
                EXPECT_NE(tty.out.find("trials/s"), std::string::npos) << tty.out;
            }
            const Screen screen = play(tty.out, static_cast<std::size_t>(width));
            EXPECT_FALSE(screen.wrapped) << width << " columns: " << tty.out;
            for (const std::string& row : screen.rows) {
                EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << "left on the screen: '" << row << "'";
            }
            double last = 0;
            draws = 0;
            for (std::size_t at = tty.out.find('%'); at != std::string::npos; at = tty.out.find('%', at + 1)) {
                const double share = std::stod(tty.out.substr(tty.out.rfind('K', at) + 1, at));
                EXPECT_LE(share, 100.0) << tty.out;
                EXPECT_GE(share, last) << tty.out;
                last = share;
                draws++;
            }
        }
    }

    const proc::Result pipe = sweep({"--errors", "1-18", "--trials", "50000", "--jobs", "2", "--seed", "1"});
    EXPECT_EQ(pipe.err, "");
}

// With the result on the same terminal, the progress line is gone before
// the result is written: what is left on the screen is the result alone.
TEST(SweepCli, TheProgressLineIsErasedBeforeTheResult)
{
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    for (long trials = 600000, draws = 0; draws < 2; trials *= 4) {
        ASSERT_LE(trials, 600000L * 64) << "the progress line was drawn " << draws << " times";
        const std::vector<std::string> run = {"--errors", "17,18", "--trials", std::to_string(trials), "--jobs", "2",
                                              "--seed", "1"};
        std::string command = "stty cols 300 rows 50; '" + kSweep + "'";
        for (const std::string& a : run) {
            command += " " + a;
        }
        const proc::Result tty = proc::run({"/usr/bin/script", "-qec", command, "/dev/null"});
        ASSERT_EQ(tty.status, 0) << tty.err;
        const proc::Result piped = sweep(run);
        ASSERT_EQ(piped.status, 0) << piped.err;
        std::vector<std::string> lines = {""};
        for (const char c : piped.out) {
            if (c == '\n') {
                lines.emplace_back();
            } else {
                lines.back() += c;
            }
        }
        const Screen screen = play(tty.out, 300);
        EXPECT_FALSE(screen.wrapped) << tty.out;
        EXPECT_EQ(screen.rows, lines) << tty.out;
        draws = 0;
        for (std::size_t at = tty.out.find(" left"); at != std::string::npos; at = tty.out.find(" left", at + 1)) {
            draws++;
        }
    }
}

// A worker killed mid-run fails the run: a message, and no partial result.
TEST(SweepCli, AWorkerThatDiesFailsTheRun)
{
    proc::Running run({kSweep, "--trials", "1000000000", "--jobs", "3", "--seed", "1"});
    std::vector<int> workers;
    for (int tries = 0; tries < 200 && workers.size() < 3; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        workers = proc::children_of(run.pid());
    }
    ASSERT_FALSE(workers.empty()) << "no worker processes seen";
    kill(workers[0], SIGKILL);
    const proc::Result r = run.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("worker process " + std::to_string(workers[0]) + " was killed by signal 9"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
}

// --until stops each point after the shortest prefix of its chunks that
// reaches the count, whichever order four workers finish them in: the same
// as one worker, and as a plain run of the trials it reports.
TEST(SweepCli, UntilStopsAtTheSamePrefixForAnyNumberOfJobs)
{
    const std::vector<std::string> run = {"--errors", "1,3,4", "--until", "gs=4", "--trials", "3e6", "--seed", "99",
                                          "--format", "json"};
    const proc::Result one = sweep(with(run, {"--jobs", "1"}));
    const proc::Result four = sweep(with(run, {"--jobs", "4"}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.out, one.out);
    const json doc = json::parse(one.out);
    EXPECT_EQ(doc["until"]["outcome"], "gs");
    EXPECT_EQ(doc["until"]["count"], 4);
    EXPECT_EQ(doc["trials"], 3000000);
    for (const json& pt : doc["points"]) {
        const int k = pt["errors"].get<int>();
        const auto trials = pt["trials"].get<std::uint64_t>();
        if (k == 1) {
            // One error is always corrected: no point ever reaches gs = 4.
            EXPECT_EQ(pt["stopped"], "cap");
            EXPECT_EQ(trials, 3000000U);
            continue;
        }
        EXPECT_EQ(pt["stopped"], "until") << k;
        EXPECT_EQ(trials % 16384, 0U) << "a point stops at the end of a chunk";
        if (pt["rule"] == "as-built") {
            EXPECT_GE(pt["gs"].get<int>(), 4);
            // The prefix is the shortest: one chunk less has fewer than 4.
            const proc::Result shorter = sweep({"--errors", std::to_string(k), "--trials",
                                                std::to_string(trials - 16384), "--seed", "99", "--format", "json"});
            EXPECT_LT(json::parse(shorter.out)["points"][0]["gs"].get<int>(), 4) << k;
        }
        const proc::Result plain = sweep({"--errors", std::to_string(k), "--trials", std::to_string(trials), "--seed",
                                          "99", "--format", "json", "--jobs", "3"});
        const json plain_doc = json::parse(plain.out);
        for (const json& q : plain_doc["points"]) {
            if (q["rule"] == pt["rule"]) {
                for (const char* o : {"dce", "due", "dme", "gs"}) {
                    EXPECT_EQ(q[o], pt[o]) << k << " " << o;
                }
            }
        }
    }
    const proc::Result table = sweep({"--errors", "1,3", "--until", "gs=4", "--trials", "3e6", "--seed", "99"});
    EXPECT_NE(table.out.find("until gs = 4 (as-built), at most 3000000 trials"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  cap\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  until\n"), std::string::npos) << table.out;
}

// Interrupted by SIGINT, SIGTERM or SIGHUP, the parent stops and reaps its
// workers before it ends as the signal would end it. The test is the
// workers' subreaper, so any worker left behind comes back to it.
TEST(SweepCli, AStopSignalEndsTheRunAndItsWorkers)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<std::string> trials = {kSweep, "--trials", "1e12", "--jobs", "3", "--seed", "1"};
    const std::vector<std::string> exact = {kSweep,  "--length",     "255",    "--erasures", "1",
                                            "--errors", "1", "--exact-only", "--jobs", "3"};
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, -SIGTERM}) {
        // -SIGTERM: during the exact rates.
        expect_stopped_by(sig > 0 ? trials : exact, std::abs(sig));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The exact rates of a marked byte run on at most --jobs processes (one: none
// forked), with the same rates for any --jobs.
TEST(SweepCli, ExactRatesObeyJobs)
{
    const std::vector<std::string> run = {kSweep, "--length", "24", "--erasures", "1", "--errors", "2",
                                          "--exact-only", "--format", "json"};
    // LeakSanitizer's check at exit runs in a process of its own: not a worker.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string saved = asan != nullptr ? asan : "";
    const std::string options = saved.empty() ? "detect_leaks=0" : saved + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    std::string first;
    for (const int jobs : {1, 2, 5}) {
        proc::Running r(with(run, {"--jobs", std::to_string(jobs)}));
        std::size_t most = 0;
        for (;;) {
            const std::string stat = proc::slurp("/proc/" + std::to_string(r.pid()) + "/stat");
            if (stat.empty() || stat.find(") Z ") != std::string::npos) {
                break;
            }
            most = std::max(most, proc::children_of(r.pid()).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const proc::Result done = r.wait();
        ASSERT_EQ(done.status, 0) << done.err;
        EXPECT_LE(most, static_cast<std::size_t>(jobs - (jobs == 1 ? 1 : 0))) << jobs;
        if (jobs > 1) {
            EXPECT_GT(most, 0U) << jobs << ": no worker seen";
        }
        if (first.empty()) {
            first = done.out;
        }
        EXPECT_EQ(done.out, first) << jobs;
    }
    if (asan != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// A run killed outright (SIGKILL: no handler runs) takes its workers with
// it, in the trials and in the exact rates. The test is their subreaper, so
// that a worker left behind comes back to it.
TEST(SweepCli, NoWorkerOutlivesAKilledRun)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<std::vector<std::string>> runs = {
        {kSweep, "--trials", "1e12", "--jobs", "3", "--seed", "1"},
        {kSweep, "--length", "255", "--erasures", "1", "--errors", "1", "--exact-only", "--jobs", "3"},
    };
    for (const auto& args : runs) {
        proc::Running run(args);
        std::vector<int> workers;
        for (int tries = 0; tries < 1500 && workers.size() < 3; tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            workers = proc::children_of(run.pid());
        }
        ASSERT_EQ(workers.size(), 3U) << args[1];
        kill(run.pid(), SIGKILL);
        run.wait();
        std::size_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (const int w : workers) {
            pid_t got = 0;
            while ((got = waitpid(w, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (got == w) {
                ended++;
            } else {
                kill(w, SIGKILL);
                waitpid(w, nullptr, 0);
            }
        }
        EXPECT_EQ(ended, workers.size()) << args[1] << ": workers ran on after the run was killed";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Without --jobs a run starts one worker for each processor it may use, as
// the affinity mask says, not one for each processor the machine has.
TEST(SweepCli, DefaultJobsFollowTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 3) {
        GTEST_SKIP() << "needs three processors to tell two from all";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; cpu++) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            n++;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    proc::Running run({kSweep, "--trials", "1e12", "--seed", "1"});  // inherits the mask
    sched_setaffinity(0, sizeof saved, &saved);
    std::vector<int> workers;
    for (int tries = 0; tries < 40; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        workers = proc::children_of(run.pid());
    }
    EXPECT_EQ(workers.size(), 2U);
}

// What a user sees, byte for byte: one small fixed-seed run in every format,
// as a part, and under --until, against files in tests/golden (rewritten
// from the program when RS_UPDATE_GOLDEN is set, for a deliberate change).
TEST(SweepCli, OutputsMatchTheGoldenFiles)
{
    const std::vector<std::string> run = {"--trials", "20000", "--seed", "7", "--jobs", "2"};
    const struct {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"sweep.txt", {"--errors", "2,3", "--format", "table"}},
        {"sweep.csv", {"--errors", "2,3", "--format", "csv"}},
        {"sweep.json", {"--errors", "2,3", "--format", "json"}},
        {"part.txt", {"--errors", "2,3", "--part", "1/1"}},
        // One point stops at its first chunk, the other never can.
        {"until.txt", {"--errors", "1,3", "--until", "dme=1000"}},
        {"until.json", {"--errors", "1,3", "--until", "dme=1000", "--format", "json"}},
        {"until.csv", {"--errors", "1,3", "--until", "dme=1000", "--format", "csv"}},
        {"scenarios.txt", {"--length", "10", "--erasures", "1", "--pattern", "S+B,P,N+D"}},
        {"scenarios.csv", {"--ber", "1e-3", "--format", "csv"}},
        {"scenarios.json", {"--length", "10", "--erasures", "2", "--bit-errors", "1,3", "--format", "json"}},
        {"exact.txt", {"--length", "10", "--ber", "1e-6", "--exact-only"}},
    };
    for (const auto& c : cases) {
        const bool exact_only = std::find(c.args.begin(), c.args.end(), "--exact-only") != c.args.end();
        const proc::Result r = sweep(exact_only ? c.args : with(run, c.args));
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const std::string path = std::string(RS_GOLDEN_DIR) + "/" + c.file;
        if (std::getenv("RS_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << r.out;
        }
        EXPECT_EQ(r.out, proc::slurp(path)) << c.file;
    }
}

// Merged runs reach 10^15 trials a point: the table stays aligned, and a
// rate near 1 is printed with enough digits to tell it from its interval's
// ends.
TEST_F(SweepFiles, TheTableHoldsAQuadrillionTrials)
{
    json doc = json::parse(sweep({"--errors", "3", "--trials", "1", "--seed", "1", "--part", "1/1", "--format",
                                  "json"})
                               .out);
    const std::uint64_t n = 1000000000000000ULL;
    doc["trials"] = n;
    for (json& pt : doc["points"]) {
        pt["trials"] = n;
        pt["dce"] = 0;
        pt["due"] = n - 3;
        pt["dme"] = 2;
        pt["gs"] = 1;
    }
    const proc::Result r = sweep({"merge", write("big.json", doc.dump())});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    for (std::size_t at = 0, nl = 0; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        rows.push_back(r.out.substr(at, nl - at));
    }
    ASSERT_GE(rows.size(), 13U) << r.out;
    const std::size_t width = rows[2].size();  // the column heads
    for (std::size_t i = 3; i < 13; i++) {
        EXPECT_EQ(rows[i].size(), width) << rows[i];
    }
    EXPECT_NE(rows[3].find(" 1000000000000000  dce"), std::string::npos) << rows[3];
    const std::string& due = rows[4];
    const std::size_t open = due.find('[');
    const std::size_t comma = due.find(", ", open);
    const std::string low = due.substr(open + 1, comma - open - 1);
    const std::string high = due.substr(comma + 2, due.find(']') - comma - 2);
    EXPECT_NE(low, high) << due;
    const std::string rate = due.substr(due.rfind(' ', open - 3) + 1, open - 2 - due.rfind(' ', open - 3) - 1);
    EXPECT_NE(rate, high) << due;
    EXPECT_NE(rate, low) << due;
}

// With marked bytes and under ber, as for byte errors: the counts do not
// depend on --jobs, and parts merged give the single run; a scenario's
// parts do not merge with another's.
TEST_F(SweepFiles, ScenariosAreTheSameForAnyJobsAndParts)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--length", "10", "--erasures", "1", "--pattern", "S+B,P", "--trials", "30000", "--seed", "9"},
        {"--ber", "1e-3,0.02", "--trials", "30000", "--seed", "9"},
    };
    std::vector<std::vector<std::string>> part_files;
    for (const auto& run : runs) {
        const proc::Result one = sweep(with(run, {"--jobs", "1", "--format", "csv"}));
        const proc::Result four = sweep(with(run, {"--jobs", "4", "--format", "csv"}));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, four.out);
        std::vector<std::string> merge = {"merge"};
        for (const char* part : {"1/3", "2/3", "3/3"}) {
            const proc::Result r = sweep(with(run, {"--part", part, "--format", "json"}));
            ASSERT_EQ(r.status, 0) << r.err;
            merge.push_back(write(run[1] + "-part" + part[0] + ".json", r.out));
        }
        part_files.push_back({merge[1], merge[2], merge[3]});
        const proc::Result merged = sweep(with(merge, {"--format", "csv"}));
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, one.out);
    }
    // Part 1 of one scenario with parts 2 and 3 of another, and of the same
    // run at another length or erasure count.
    const std::vector<std::string> base = {"--pattern", "S+B,P", "--trials", "30000", "--seed", "9", "--format", "json"};
    const std::string& p2 = part_files[0][1];
    const std::string& p3 = part_files[0][2];
    const std::string other_length =
        write("len.json", sweep(with(base, {"--length", "11", "--erasures", "1", "--part", "1/3"})).out);
    const std::string other_erasures =
        write("era.json", sweep(with(base, {"--length", "10", "--erasures", "2", "--part", "1/3"})).out);
    for (const std::string& odd : {part_files[1][0], other_length, other_erasures}) {
        const proc::Result r = sweep({"merge", odd, p2, p3});
        EXPECT_EQ(r.status, 1) << odd << ": " << r.err;
        EXPECT_NE(r.err.find("a different run"), std::string::npos) << r.err;
    }
}

// The header names the run in words that agree with its numbers.
TEST(SweepCli, TheTableHeaderSaysWhatRan)
{
    const struct {
        std::vector<std::string> args;
        const char* header;
    } cases[] = {
        {{"--trials", "1"}, ", seed 1, 1 trial per point\n"},
        {{"--trials", "2"}, ", seed 1, 2 trials per point\n"},
        {{"--trials", "1", "--until", "gs=1"}, ", seed 1, until gs = 1 (as-built), at most 1 trial per point\n"},
        {{"--trials", "1", "--part", "1/1"}, ", seed 1, 1 trial per point, part 1 of 1\n"},
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(with({"--errors", "3", "--seed", "1"}, c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), std::string("rs-sweep 1.5.0: RS(18,16)") + c.header);
    }
}

// In the table an exact fraction is shown when it is short enough to read,
// and otherwise marked as kept in csv and json, which give every digit; the
// columns stay aligned either way.
TEST(SweepCli, TheTableShowsShortExactFractionsOnly)
{
    const proc::Result table = sweep({"--errors", "3,18", "--exact-only"});
    const proc::Result csv = sweep({"--errors", "3,18", "--exact-only", "--format", "csv"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(" 3 bytes  as-built  dce      0.000000e+00  0\n"
                             "                    due      9.296292e-01  5138177/5527125\n"),
              std::string::npos)
        << table.out;
    const std::string due18 = "378863646886603980166012475792602461297149/407523888626725071711388934520721435546875";
    EXPECT_NE(csv.out.find("," + due18 + ","), std::string::npos) << csv.out;
    EXPECT_EQ(table.out.find(due18), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("18 bytes  as-built  dce      0.000000e+00  0\n"
                             "                    due      9.296722e-01  (84 digits: see --format csv or json)\n"),
              std::string::npos)
        << table.out;
    // The example in docs/rs-sweep.md: a few lines, not hundreds of kilobytes.
    const proc::Result ber = sweep({"--ber", "1e-12,1e-9,1e-6", "--exact-only", "--length", "255"});
    ASSERT_EQ(ber.status, 0) << ber.err;
    EXPECT_LT(ber.out.size(), 4000U) << ber.out;
    std::size_t fraction_at = std::string::npos;
    for (std::size_t at = ber.out.find('\n') + 2, nl = 0; (nl = ber.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string row = ber.out.substr(at, nl - at);
        if (row.empty()) {
            break;
        }
        const std::size_t col = row.find("  (") != std::string::npos ? row.find("  (") : row.find("exact fraction") - 2;
        if (fraction_at == std::string::npos) {
            fraction_at = col;
        }
        EXPECT_EQ(col, fraction_at) << row;
    }
}

// The exact rates alone, at a bit-error rate no simulation reaches.
TEST(SweepCli, ExactOnlyPrintsTheExactColumns)
{
    const proc::Result csv = sweep({"--ber", "1e-12", "--exact-only", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "errors,rule,outcome,exact,exact_fraction,length,erasures,model,value");
    EXPECT_NE(csv.out.find(",as-built,clean,0.99999999985599997,"), std::string::npos) << csv.out;
    const proc::Result json_out = sweep({"--pattern", "S+B", "--erasures", "1", "--exact-only", "--format", "json"});
    const json doc = json::parse(json_out.out);
    EXPECT_EQ(doc["exact_only"], true);
    EXPECT_FALSE(doc.contains("seed"));
    EXPECT_FALSE(doc["points"][0].contains("trials"));
    EXPECT_EQ(doc["points"][0]["value"], "S+B");
    EXPECT_EQ(doc["points"][0]["erasures"], 1);
}

}  // namespace
