// rs-lifetime --stack ddr5 run as a user runs it: refusals of bad input,
// what the outputs carry, the same numbers for any --jobs and --part, and
// parts of another stack, layer, matrix or line rule refused by merge.
#include "lifetime_files.h"
#include "run_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using lifetime_files::lifetime;

class LifetimeDdr5Cli : public lifetime_files::Files {
protected:
    // The default on-die matrix as a file, with data columns a and b swapped.
    std::string matrix(const std::string& name, int a, int b)
    {
        std::vector<unsigned> cols;
        for (unsigned v = 0; v < 256 && cols.size() < 128; v++) {
            if (__builtin_popcount(v) >= 2) {
                cols.push_back(v);
            }
        }
        for (int r = 0; r < 8; r++) {
            cols.push_back(0x80U >> r);
        }
        std::swap(cols[static_cast<std::size_t>(a)], cols[static_cast<std::size_t>(b)]);
        std::string text;
        for (int r = 0; r < 8; r++) {
            for (unsigned c : cols) {
                text += (c >> (7 - r) & 1U) != 0 ? '1' : '0';
            }
            text += '\n';
        }
        return write(name, text);
    }
};

TEST_F(LifetimeDdr5Cli, BadInputIsRefusedWithOneLineNamingTheOption)
{
    const std::string short_matrix = write("short.txt", "0101\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--stack", "ddr4"}, "--stack: 'ddr4' is not x4 or ddr5"},
        {{"--on-die", "none"}, "--on-die needs --stack ddr5"},
        {{"--on-die-matrix", short_matrix}, "--on-die-matrix needs --stack ddr5"},
        {{"--line-rule", "free"}, "--line-rule needs --stack ddr5"},
        {{"--stack", "ddr5", "--on-die", "maybe"}, "--on-die: 'maybe' is not one of sec, none"},
        {{"--stack", "ddr5", "--on-die-matrix", short_matrix},
         "--on-die-matrix: " + short_matrix + ": the matrix has 1 rows, not 8"},
        {{"--stack", "ddr5", "--on-die", "none", "--on-die-matrix", short_matrix},
         "--on-die-matrix does not go with --on-die none, which removes the layer"},
        {{"--stack", "ddr5", "--columns", "16"}, "--columns: 16 is too small (at least 32)"},
        {{"--stack", "ddr5", "--columns", "48"}, "--columns: 48 is not a power of two (addresses are bit fields)"},
        {{"--stack", "ddr5", "--devices", "18"},
         "--devices does not go with --stack ddr5, whose rank is ten chips under RS(10,8)"},
        {{"--stack", "ddr5", "--parity", "4"},
         "--parity does not go with --stack ddr5, whose rank is ten chips under RS(10,8)"},
        {{"--stack", "ddr5", "--correct", "1"},
         "--correct does not go with --stack ddr5, whose rank is ten chips under RS(10,8)"},
        {{"--stack", "ddr5", "--mark", "column"},
         "--mark: column does not go with --stack ddr5, where a scrub finds only faults of row or larger"},
        {{"--stack", "ddr5", "--line-rule", "two"}, "--line-rule: 'two' is not one of free, one-chip, both"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--lifetimes", "10", "--seed", "1"});
        const proc::Result r = lifetime(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rs-lifetime: " + c.message + " (see 'rs-lifetime --help')\n");
    }
}

// --devices 10 and --parity 2 name the stack's own rank code: the same run.
TEST(LifetimeDdr5CliRank, ItsOwnDevicesAndParityAreTheSameRun)
{
    const std::vector<std::string> base = {"--stack", "ddr5", "--lifetimes", "2000", "--seed", "4", "--years", "1",
                                           "--fit-scale", "100", "--format", "csv"};
    const proc::Result plain = lifetime(base);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> named = base;
    named.insert(named.end(), {"--devices", "10", "--parity", "2"});
    const proc::Result same = lifetime(named);
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, plain.out);
}

// The stack in every format: the table's head and its line-rule column,
// the CSV's line_rule, stack, on_die and matrix, the JSON's fields; the
// line rules shown as asked.
TEST_F(LifetimeDdr5Cli, OutputsCarryTheStackAndTheLineRule)
{
    const std::vector<std::string> base = {"--stack", "ddr5", "--lifetimes", "3000", "--seed", "3", "--years", "1",
                                           "--fit-scale", "100", "--jobs", "2"};
    const proc::Result table = lifetime(base);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(": DDR5 stack, RS(10,8) over 10 x4 chips, on-die SEC (136,128), matrix default, 1 rank, "
                             "32 banks x 65536 rows x 2048 columns,"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("years  rule      line rule  outcome   probability"), std::string::npos);
    EXPECT_NE(table.out.find("\n    1  bounded    one-chip  sdc       "), std::string::npos) << table.out;
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--on-die", "none", "--format", "csv", "--line-rule", "one-chip"});
    const proc::Result csv = lifetime(a);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "years,rule,line_rule,outcome,probability,ci_low,ci_high,fit,lifetimes,seed,devices,ranks,banks,rows,"
              "columns,scrub_hours,rates,fit_scale,mark,method,stack,on_die,matrix");
    EXPECT_NE(csv.out.find("\n1,as-built,one-chip,due,"), std::string::npos);
    EXPECT_EQ(csv.out.find(",free,"), std::string::npos);
    EXPECT_NE(csv.out.find(",10,1,32,65536,2048,3,field,100,never,fast,ddr5,none,default\n"), std::string::npos)
        << csv.out;
    a.back() = "both";
    a[a.size() - 3] = "json";
    const proc::Result json = lifetime(a);
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["stack"], "ddr5");
    EXPECT_EQ(j["code"], "RS(10,8)");
    EXPECT_EQ(j["module"]["on_die"], "none");
    EXPECT_EQ(j["module"]["line_rules"], nlohmann::json({"free", "one-chip"}));
    ASSERT_EQ(j["results"].size(), 4U * 3U);
    EXPECT_EQ(j["results"][3]["rule"], "bounded");
    EXPECT_EQ(j["results"][3]["line_rule"], "free");
    EXPECT_EQ(j["results"][6]["line_rule"], "one-chip");
    EXPECT_TRUE(j["failure_pairs"]["as-built"].contains("one-chip"));
}

// The same bytes for any --jobs; parts merge to the single run; a part of
// the x4 stack, of the stack without the layer, of another matrix or of
// another line rule is refused (exit 1).
TEST_F(LifetimeDdr5Cli, PartsAndJobsGiveTheSingleRunAndMergeRefusesOthers)
{
    const std::string swapped = matrix("swapped.txt", 3, 70);
    const std::string same = matrix("same.txt", 0, 0);
    const std::vector<std::string> base = {"--stack", "ddr5", "--lifetimes", "5000", "--seed", "9", "--years", "2",
                                           "--fit-scale", "200", "--mark", "bank", "--banks", "4", "--rows", "256",
                                           "--format", "json"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const proc::Result one = lifetime(with({"--jobs", "1"}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(lifetime(with({"--jobs", "4"})).out, one.out);
    // The default matrix from a file decodes alike.
    EXPECT_EQ(nlohmann::json::parse(lifetime(with({"--jobs", "3", "--on-die-matrix", same})).out)["sums"],
              nlohmann::json::parse(one.out)["sums"]);
    const std::string p1 = write("p1.json", lifetime(with({"--part", "1/2", "--jobs", "2"})).out);
    const std::string p2 = write("p2.json", lifetime(with({"--part", "2/2", "--jobs", "1"})).out);
    const proc::Result merged = lifetime({"merge", "--format", "json", p1, p2});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const nlohmann::json a = nlohmann::json::parse(one.out);
    const nlohmann::json b = nlohmann::json::parse(merged.out);
    EXPECT_EQ(a["results"], b["results"]);
    EXPECT_EQ(a["sums"], b["sums"]);
    EXPECT_EQ(a["failure_pairs"], b["failure_pairs"]);
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"--on-die", "none"}, std::vector<std::string>{"--line-rule", "free"},
          std::vector<std::string>{"--on-die-matrix", swapped}}) {
        std::vector<std::string> args = with(other);
        args.insert(args.end(), {"--part", "2/2"});
        const std::string q = write("q.json", lifetime(args).out);
        const proc::Result r = lifetime({"merge", p1, q});
        EXPECT_EQ(r.status, 1) << other[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("another run"), std::string::npos) << r.err;
    }
    // Another matrix under the same file name.
    const std::string m = matrix("m.txt", 0, 0);
    const std::string r1 = write("r1.json", lifetime(with({"--on-die-matrix", m, "--part", "1/2"})).out);
    matrix("m.txt", 3, 70);
    const std::string r2 = write("r2.json", lifetime(with({"--on-die-matrix", m, "--part", "2/2"})).out);
    EXPECT_EQ(lifetime({"merge", r1, r2}).status, 1);
    std::vector<std::string> x4 = {"--lifetimes", "5000", "--seed", "9", "--years", "2", "--fit-scale", "200",
                                   "--banks", "4", "--rows", "256", "--devices", "10", "--format", "json",
                                   "--part", "2/2"};
    const std::string q = write("x4.json", lifetime(x4).out);
    const proc::Result r = lifetime({"merge", p1, q});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another run"), std::string::npos) << r.err;
    // A matrix in a part that is no matrix: refused as a module this program
    // does not write, with one line.
    nlohmann::json damaged = nlohmann::json::parse(lifetime(with({"--part", "2/2"})).out);
    std::string columns = damaged["module"]["matrix_columns"];
    for (const char* bad : {"zz", "1z", "-1"}) {
        damaged["module"]["matrix_columns"] = bad + columns.substr(2);
        const std::string d = write("d.json", damaged.dump());
        const proc::Result refused = lifetime({"merge", p1, d});
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_EQ(refused.err, "rs-lifetime: merge: " + d + ": a module rs-lifetime does not write\n") << bad;
    }
}

// The peak resident memory of a running process, in kB (0: not found).
long peak_kb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// With weak cells at rates where the start of service has thousands to
// millions of words able to fail a line, a run in one process (where no
// worker is killed for it) ends within a second of SIGINT or SIGTERM, as
// the signal would end it and printing nothing, and its memory stays small
// while it runs: the start is read only until every rule and line rule has
// failed, and its draws look at the stop signal.
TEST(LifetimeDdr5CliStop, AStopSignalEndsAWeakCellRunWithinASecond)
{
    // Peak memory 1.5 s into a run, stopped by sig; how long the stop took.
    const auto run_and_stop = [](const char* p, const char* method, int sig, double* waited) {
        proc::Running run({RS_LIFETIME_PATH, "--stack", "ddr5", "--cell-ber", p, "--method", method, "--lifetimes",
                           "1e9", "--jobs", "1", "--seed", "2"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long kb = peak_kb(run.pid());
        const auto sent = std::chrono::steady_clock::now();
        kill(run.pid(), sig);
        const proc::Result r = run.wait();
        *waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        const std::string what = std::string(p) + " " + method + " " + std::to_string(sig);
        EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        return kb;
    };
    for (const char* method : {"fast", "plain"}) {
        // What a run takes where few words can fail at the start (a sanitizer's
        // build takes more of it): the high rates may not take much more.
        double waited = 0;
        const long base = run_and_stop("1e-6", method, SIGTERM, &waited);
        ASSERT_GT(base, 0) << method;
        for (const char* p : {"3e-4", "1e-3"}) {
            for (const int sig : {SIGINT, SIGTERM}) {
                const long kb = run_and_stop(p, method, sig, &waited);
                const std::string what = std::string(p) + " " + method + " " + std::to_string(sig);
                EXPECT_LT(waited, 1.0) << what;
                EXPECT_LT(kb, 2 * base + 100 * 1024) << what << " (at 1e-6: " << base << " kB)";
            }
        }
    }
}

// At the top of the ranges on either stack (the most faults --fit-scale
// allows, --cell-ber 1e-3), a run in one process, whose chunk of lifetimes
// takes seconds, still ends within a second of a stop signal.
TEST(LifetimeDdr5CliStop, AStopSignalEndsARunAtTheTopOfTheRangesWithinASecond)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--fit-scale", "1000", "--cell-ber", "1e-3"},
        {"--devices", "36", "--parity", "4", "--correct", "2", "--fit-scale", "500", "--cell-ber", "1e-3"},
        {"--stack", "ddr5", "--fit-scale", "4000", "--cell-ber", "1e-3", "--mark", "bank"},
    };
    for (const std::vector<std::string>& options : runs) {
        for (const char* method : {"fast", "plain"}) {
            std::vector<std::string> args = {RS_LIFETIME_PATH};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"--method", method, "--lifetimes", "1e9", "--jobs", "1", "--seed", "2"});
            proc::Running run(args);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const auto sent = std::chrono::steady_clock::now();
            kill(run.pid(), SIGTERM);
            const proc::Result r = run.wait();
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            std::string what = method;
            for (const std::string& o : options) {
                what += " " + o;
            }
            EXPECT_EQ(r.status, 128 + SIGTERM) << what << ": " << r.err;
            EXPECT_LT(waited, 1.0) << what;
        }
    }
}


}  // namespace
