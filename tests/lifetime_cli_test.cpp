// rs-lifetime run as a user runs it: refusals of bad input, the same results
// for any --jobs and --part, merge, --precision, and the printed text.
#include "option_ranges.h"
#include "lifetime_files.h"
#include "run_process.h"
#include "terminal_screen.h"
#include "stop_signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kLifetime = RS_LIFETIME_PATH;

using lifetime_files::lifetime;

using LifetimeFiles = lifetime_files::Files;

TEST_F(LifetimeFiles, BadInputIsRefusedWithOneLineNamingTheOption)
{
    const std::string bad_json = write("bad.json", "{\"bit\": {\"transient\": 1");
    const std::string unknown = write("unknown.json", R"({"chip": {"transient": 1, "permanent": 1}})");
    const std::string negative = write("negative.json", R"({"row": {"transient": -0.5}})");
    const std::string text = write("text.json", R"({"bank": {"permanent": "ten"}})");
    const std::string zero = write("zero.json", R"({"bank": {"permanent": 0}})");
    const struct {
        std::vector<std::string> args;
        const char* names;  // what the message must say
    } cases[] = {
        {{"--devices", "2"}, "--devices"},
        {{"--devices", "256"}, "--devices"},
        {{"--devices", "x"}, "--devices"},
        {{"--ranks", "0"}, "--ranks"},
        {{"--ranks", "17"}, "--ranks"},
        {{"--banks", "6"}, "--banks"},
        {{"--banks", "0"}, "--banks"},
        {{"--rows", "1000"}, "--rows"},
        {{"--columns", "4"}, "--columns"},
        {{"--columns", "2049"}, "--columns"},
        {{"--years", "0"}, "--years"},
        {{"--years", "51"}, "--years"},
        {{"--scrub-hours", "0"}, "--scrub-hours"},
        {{"--scrub-hours", "-3"}, "--scrub-hours"},
        {{"--scrub-hours", "nan"}, "--scrub-hours"},
        {{"--fit-scale", "0"}, "--fit-scale"},
        {{"--fit-scale", "1e9"}, "--fit-scale"},
        {{"--fit-scale", "5000"}, "--fit-scale"},  // hundreds of faults a lifetime
        {{"--rates", bad_json}, "--rates"},
        {{"--rates", unknown}, "chip"},
        {{"--rates", negative}, "row.transient"},
        {{"--rates", text}, "bank.permanent"},
        {{"--rates", zero}, "--rates"},
        {{"--rates", dir_ + "/missing.json"}, "--rates"},
        {{"--mark", "chip"}, "--mark"},
        {{"--method", "slow"}, "--method"},
        {{"--lifetimes", "0"}, "--lifetimes"},
        {{"--lifetimes", "1.5"}, "--lifetimes"},
        {{"--precision", "0"}, "--precision"},
        {{"--precision", "1.5"}, "--precision"},
        {{"--seed", "-1"}, "--seed"},
        {{"--jobs", "0"}, "--jobs"},
        {{"--part", "1/2"}, "--part needs --seed"},
        {{"--part", "3/2", "--seed", "1"}, "--part"},
        {{"--part", "1/2", "--seed", "1", "--precision", "0.1"}, "--precision"},
        {{"--format", "xml"}, "--format"},
        {{"--frobnicate"}, "--frobnicate: no such option"},
        {{"--lifetimes", "10", "--lifetimes", "20"}, "--lifetimes: given twice"},
        {{"--seed"}, "--seed: needs a value"},
        {{"stray"}, "'stray' is not an option"},
        {{"merge"}, "merge"},
        {{"merge", "x.json", "--seed", "1"}, "--seed"},
    };
    for (const auto& c : cases) {
        const proc::Result r = lifetime(c.args);
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("rs-lifetime: ", 0), 0U) << shown << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << shown << r.err;
    }
}

// Every range the options' help gives holds at both ends: its lowest and
// highest values are taken, the values just outside refused naming the
// option (a bound moved by one, such as --years 1 refused, fails here).
TEST_F(LifetimeFiles, EveryRangeHoldsAtBothEnds)
{
    // 10^6 times a rate this small is still a fault every few lifetimes.
    const std::string tiny = write("tiny.json", R"({"bit": {"transient": 1e-6}})");
    expect_range_ends(kLifetime, {"--lifetimes", "1", "--method", "plain", "--jobs", "1", "--seed", "1"},
                      {
                          {"--devices", "3", "2", "255", "256"},
                          {"--ranks", "1", "0", "16", "17"},
                          {"--banks", "1", "0", "1024", "2048"},
                          {"--rows", "1", "0", "16777216", "33554432"},
                          {"--columns", "8", "4", "1048576", "2097152"},
                          {"--years", "1", "0", "50", "51"},
                          {"--scrub-hours", "0.001", "0.000999", "8760", "8760.001"},
                          {"--fit-scale", "1e-300", "0", "1000000", "1000000.001", {"--rates", tiny}},
                          {"--lifetimes", "1", "0", "1000000000000000", "1000000000000001"},
                          {"--seed", "0", "-1", "18446744073709551615", "18446744073709551616"},
                          {"--jobs", "1", "0", "4096", "4097"},
                          {"--part", "1/3", "0/3", "3/3", "4/3"},
                      });
}

// The JSON's failure_pairs: each rule's shares add up to its failures, and
// with one mode alone every failure comes from a pair of that mode.
TEST_F(LifetimeFiles, FailurePairsShareOutTheFailures)
{
    const std::string banks = write("banks.json", R"({"bank": {"transient": 0.8, "permanent": 10}})");
    const std::string modes[] = {"bit",  "word", "column", "row", "bank", "multi-bank", "multi-rank"};
    for (const bool bank_only : {false, true}) {
        std::vector<std::string> args = {"--seed", "5", "--lifetimes", "4096", "--format", "json"};
        if (bank_only) {
            args.insert(args.end(), {"--rates", banks});
        }
        const proc::Result r = lifetime(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        ASSERT_EQ(j.at("failure_pairs").size(), 3U);
        for (const auto& [rule, pairs] : j.at("failure_pairs").items()) {
            double sum = 0;
            for (const auto& [pair, share] : pairs.items()) {
                const std::size_t plus = pair.find('+');
                ASSERT_NE(plus, std::string::npos) << pair;
                EXPECT_NE(std::find(std::begin(modes), std::end(modes), pair.substr(0, plus)), std::end(modes)) << pair;
                EXPECT_NE(std::find(std::begin(modes), std::end(modes), pair.substr(plus + 1)), std::end(modes)) << pair;
                EXPECT_GT(share.get<double>(), 0) << rule << " " << pair;
                sum += share.get<double>();
            }
            EXPECT_NEAR(sum, 1.0, 1e-9) << rule;
            if (bank_only) {
                EXPECT_EQ(pairs.size(), 1U) << rule;
                EXPECT_TRUE(pairs.contains("bank+bank")) << rule;
            }
        }
    }
}

TEST_F(LifetimeFiles, SameResultForAnyJobsAndParts)
{
    for (const char* method : {"fast", "plain"}) {
        const std::vector<std::string> run = {"--seed",    "11",     "--lifetimes",
                                              std::string(method) == "fast" ? "5000" : "100000",
                                              "--method",  method,   "--fit-scale",
                                              "3",         "--mark", "row",
                                              "--format",  "csv"};
        auto with = [&run](std::vector<std::string> more) {
            std::vector<std::string> a = run;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        const proc::Result one = lifetime(with({"--jobs", "1"}));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(lifetime(with({"--jobs", "3"})).out, one.out) << method;
        std::vector<std::string> merge_args = {"merge", "--format", "csv"};
        for (int i = 1; i <= 3; i++) {
            std::vector<std::string> a = with({"--jobs", "2", "--part", std::to_string(i) + "/3"});
            a[a.size() - 5] = "json";  // --format json for the parts
            const proc::Result p = lifetime(a);
            ASSERT_EQ(p.status, 0) << p.err;
            merge_args.push_back(write(std::string(method) + std::to_string(i) + ".json", p.out));
        }
        const proc::Result merged = lifetime(merge_args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, one.out) << method;
        // A part missing, a part twice, a part of another run.
        const std::vector<std::string> missing = {"merge", merge_args[3], merge_args[4]};
        const std::vector<std::string> twice = {"merge", merge_args[3], merge_args[3], merge_args[4], merge_args[5]};
        for (const auto& bad : {missing, twice}) {
            const proc::Result r = lifetime(bad);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    std::vector<std::string> other = {"--seed", "12", "--lifetimes", "5000", "--part", "2/2", "--format", "json"};
    std::vector<std::string> mine = other;
    mine[1] = "11";
    mine[5] = "1/2";
    const proc::Result r = lifetime({"merge", write("a.json", lifetime(mine).out), write("b.json", lifetime(other).out)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another run"), std::string::npos) << r.err;
}

// A part's count of lifetimes is a whole number, 0 included (written 0 or
// -0), and the parts' counts add up to the run's: a count edited, negative
// (which would wrap around to the right sum) or not whole is refused.
TEST_F(LifetimeFiles, MergeChecksEachPartsCountOfLifetimes)
{
    // 1000 lifetimes are one chunk, which part 3 of 3 holds: parts 1 and 2 have none.
    const std::vector<std::string> run = {"--lifetimes", "1000", "--seed", "3", "--years", "1"};
    auto with = [&run](std::vector<std::string> more) {
        std::vector<std::string> a = run;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    std::vector<std::string> texts;
    for (const char* part : {"1/3", "2/3", "3/3"}) {
        const proc::Result r = lifetime(with({"--part", part, "--format", "json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        texts.push_back(r.out);
    }
    ASSERT_NE(texts[0].find("\"lifetimes\": 0,"), std::string::npos) << texts[0];
    std::string minus = texts[1];
    minus.insert(minus.find("\"lifetimes\": 0,") + 13, "-");
    const std::string p1 = write("p1.json", texts[0]);
    const std::string p2 = write("p2.json", minus);
    const std::string p3 = write("p3.json", texts[2]);
    const proc::Result merged = lifetime({"merge", p1, p3, p2, "--format", "csv"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, lifetime(with({"--format", "csv"})).out);

    const std::string count = "\"lifetimes\": 1000,";
    ASSERT_NE(texts[2].find(count), std::string::npos) << texts[2];
    const struct {
        const char* written;
        const char* says;
    } cases[] = {
        {"999", "the parts hold 999 lifetimes, not the run's 1000"},
        {"1001", "is not a count of lifetimes of this run"},
        {"-1", "is not a count of lifetimes of this run"},
        {"18446744073709551615", "is not a count of lifetimes of this run"},
        {"1000.5", "is not a count of lifetimes of this run"},
        {"\"1000\"", "is not a count of lifetimes of this run"},
    };
    for (const auto& c : cases) {
        std::string text = texts[2];
        text.replace(text.find(count), count.size(), std::string("\"lifetimes\": ") + c.written + ",");
        const proc::Result r = lifetime({"merge", p1, p2, write("edited.json", text)});
        EXPECT_EQ(r.status, 1) << c.written << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.written;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.written << ": " << r.err;
    }
}

// Every option that shapes a run is refused beside merge, which takes its
// plan from the parts.
TEST(LifetimeCli, EveryRunOptionIsRefusedBesideMerge)
{
    for (const char* opt : {"--devices", "--ranks", "--banks", "--rows", "--columns", "--years", "--scrub-hours",
                            "--rates", "--fit-scale", "--mark", "--method", "--lifetimes", "--precision", "--seed",
                            "--jobs", "--part"}) {
        const proc::Result r = lifetime({"merge", "x.json", opt, "1"});
        EXPECT_EQ(r.status, 2) << opt;
        EXPECT_EQ(r.err, std::string("rs-lifetime: ") + opt + " does not go with merge (see 'rs-lifetime --help')\n");
    }
}

TEST(LifetimeCli, PrecisionStopsAtTheSamePrefixForAnyJobs)
{
    const std::vector<std::string> run = {"--seed", "5", "--fit-scale", "40", "--precision", "0.1", "--lifetimes", "200000", "--format", "json"};
    std::vector<std::string> a = run;
    a.insert(a.end(), {"--jobs", "1"});
    std::vector<std::string> b = run;
    b.insert(b.end(), {"--jobs", "4"});
    const proc::Result one = lifetime(a);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(lifetime(b).out, one.out);
    const nlohmann::json j = nlohmann::json::parse(one.out);
    const auto n = j["lifetimes"].get<std::uint64_t>();
    EXPECT_LT(n, 200000U);
    EXPECT_EQ(n % 1024, 0U);
    for (const auto& row : j["results"]) {
        if (row["years"] == 7 && row["outcome"] != "failure" && row["probability"] > 0) {
            const double p = row["probability"];
            EXPECT_LT((row["ci_high"].get<double>() - row["ci_low"].get<double>()) / 2, 0.1 * p) << row.dump();
        }
    }
}

// The count --precision reports is where it stopped: a plain run of exactly
// that many lifetimes gives the same figures, and one chunk fewer is not yet
// precise enough.
TEST(LifetimeCli, PrecisionStopsAtTheFirstPreciseChunk)
{
    const std::vector<std::string> base = {"--seed", "5", "--fit-scale", "40", "--format", "json", "--jobs", "2"};
    std::vector<std::string> until = base;
    until.insert(until.end(), {"--precision", "0.03", "--lifetimes", "200000"});
    const proc::Result r = lifetime(until);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const auto n = j["lifetimes"].get<std::uint64_t>();
    ASSERT_GT(n, 1024U);
    const auto run_of = [&base](std::uint64_t count) {
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--lifetimes", std::to_string(count)});
        const proc::Result q = lifetime(a);
        EXPECT_EQ(q.status, 0) << q.err;
        return nlohmann::json::parse(q.out);
    };
    const nlohmann::json same = run_of(n);
    EXPECT_EQ(same["lifetimes"], j["lifetimes"]);
    EXPECT_EQ(same["results"], j["results"]);
    bool short_of_it = false;
    const nlohmann::json shorter = run_of(n - 1024);
    for (const auto& row : shorter["results"]) {
        if (row["years"] == 7 && row["outcome"] != "failure" && row["probability"] > 0) {
            const double p = row["probability"];
            short_of_it = short_of_it || (row["ci_high"].get<double>() - row["ci_low"].get<double>()) / 2 >= 0.03 * p;
        }
    }
    EXPECT_TRUE(short_of_it) << "one chunk fewer was already precise: the run went on too long";
}

// Interrupted by SIGINT, SIGTERM or SIGHUP, rs-lifetime stops and reaps its
// workers, prints nothing and ends as the signal would end it.
TEST(LifetimeCli, AStopSignalEndsTheRunAndItsWorkers)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        expect_stopped_by({kLifetime, "--lifetimes", "1e12", "--jobs", "3", "--seed", "1"}, sig);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The lifetimes of two faults are summed exactly up to 40 devices per rank
// and drawn beyond, as the table's header says: a module of exactly 40
// devices and one of 41, on either side of the bound (both estimates hold
// within their intervals, so only what the header says tells them apart).
TEST(LifetimeCli, TwoFaultsAreSummedExactlyUpTo40Devices)
{
    const struct {
        const char* devices;
        const char* header;
    } cases[] = {
        {"3", "1024 lifetimes with three or more faults (two: summed exactly)\n"},
        {"40", "1024 lifetimes with three or more faults (two: summed exactly)\n"},
        {"41", "1024 lifetimes with two or more faults\n"},
        {"255", "1024 lifetimes with two or more faults\n"},
    };
    for (const auto& c : cases) {
        const proc::Result r = lifetime({"--devices", c.devices, "--lifetimes", "1024", "--seed", "1", "--years", "1",
                                         "--banks", "2", "--rows", "16", "--columns", "8", "--jobs", "1"});
        ASSERT_EQ(r.status, 0) << c.devices << ": " << r.err;
        const std::size_t line = r.out.find('\n') + 1;
        EXPECT_EQ(r.out.substr(line, r.out.find('\n', line) + 1 - line), std::string("method fast, seed 1, ") + c.header)
            << c.devices;
    }
}

// On a terminal the progress line is drawn on standard error, redrawn in
// place, and erased before the result: with the result on the same
// terminal, what is left on the screen is the result alone, line by line,
// and a pipe gets no progress line at all.
TEST(LifetimeCli, TheProgressLineIsErasedBeforeTheResult)
{
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    // Longer runs until the line is seen to move, whatever the build's speed.
    for (long lifetimes = 3000000, draws = 0; draws < 2; lifetimes *= 4) {
        ASSERT_LE(lifetimes, 3000000L * 64) << "the progress line was drawn " << draws << " times";
        const std::vector<std::string> run = {"--method", "plain", "--lifetimes", std::to_string(lifetimes), "--seed",
                                              "1", "--years", "2", "--jobs", "2"};
        std::string command = "stty cols 500 rows 50; '" + kLifetime + "'";
        for (const std::string& a : run) {
            command += " " + a;
        }
        const proc::Result tty = proc::run({"/usr/bin/script", "-qec", command, "/dev/null"});
        ASSERT_EQ(tty.status, 0) << tty.err;
        // It counts lifetimes, not trials.
        if (tty.out.find(" left") != std::string::npos) {
            EXPECT_NE(tty.out.find(" lifetimes/s "), std::string::npos) << tty.out;
        }
        const proc::Result piped = lifetime(run);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        std::vector<std::string> lines = {""};
        for (const char c : piped.out) {
            if (c == '\n') {
                lines.emplace_back();
            } else {
                lines.back() += c;
            }
        }
        const Screen screen = play(tty.out, 500);
        EXPECT_FALSE(screen.wrapped) << tty.out;
        EXPECT_EQ(screen.rows, lines) << tty.out;
        draws = 0;
        for (std::size_t at = tty.out.find(" left"); at != std::string::npos; at = tty.out.find(" left", at + 1)) {
            draws++;
        }
    }
}

// What a user sees, byte for byte, for one small fixed-seed run (rewritten
// from the program when RS_UPDATE_GOLDEN is set, for a deliberate change).
TEST(LifetimeCli, OutputsMatchTheGoldenFiles)
{
    const struct {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"lifetime.txt", {"--lifetimes", "20000", "--seed", "7", "--years", "3", "--mark", "bank"}},
        {"lifetime.csv", {"--lifetimes", "20000", "--seed", "7", "--years", "2", "--devices", "10", "--format", "csv"}},
    };
    for (const auto& c : cases) {
        const proc::Result r = lifetime(c.args);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const std::string path = std::string(RS_GOLDEN_DIR) + "/" + c.file;
        if (std::getenv("RS_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << r.out;
        }
        EXPECT_EQ(r.out, proc::slurp(path)) << c.file;
    }
    const proc::Result csv = lifetime({"--lifetimes", "10", "--seed", "1", "--format", "csv"});
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "years,rule,outcome,probability,ci_low,ci_high,fit,lifetimes,seed,devices,ranks,banks,rows,columns,"
              "scrub_hours,rates,fit_scale,mark,method");
}

TEST(LifetimeCli, HelpAndVersion)
{
    const proc::Result h = lifetime({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("--precision"), std::string::npos);
    const proc::Result v = lifetime({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("rs-lifetime ", 0), 0U);
}

}  // namespace
