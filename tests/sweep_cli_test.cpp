// rs-sweep run as a user runs it: options, exit statuses, messages, and the
// reproducibility of its counts across workers and parts.
#include "run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
        {{"--errors", "0"}, "0 is outside 1..18"},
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

TEST(SweepCli, HelpAndVersionGoToStandardOutput)
{
    const proc::Result help = sweep({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* opt : {"--errors", "--trials", "--seed", "--jobs", "--part", "--format", "merge", "=1-18",
                            "=1000000", "=table"}) {
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    }
    const proc::Result version = sweep({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("rs-sweep ", 0), 0U);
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
        write("wrong-type.json", "{\"program\": \"rs-sweep\", \"seed\": 1, \"trials\": 5, \"chunk_trials\": 16384, "
                                 "\"errors\": \"3\", \"points\": []}");
    const std::string missing = dir_ + "/absent.json";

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
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(with({"merge"}, c.files));
        EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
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
    const proc::Result json = sweep({"--errors", "3", "--trials", "20000", "--seed", seed, "--format", "json"});
    EXPECT_NE(json.out.find("\"seed\": " + seed + ","), std::string::npos);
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

// On a terminal, and only there, a progress line is redrawn in place and
// cleared at the end; the result still goes to standard output alone.
TEST(SweepCli, ProgressIsShownOnATerminalOnly)
{
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    const std::string command = "'" + kSweep + "' --errors 1-18 --trials 50000 --jobs 2 --seed 1 --format csv >/dev/null";
    const proc::Result tty = proc::run({"/usr/bin/script", "-qec", command, "/dev/null"});
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.out.find("trials/s"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find(" left"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.substr(tty.out.size() - 4), "\r\033[K") << "the line is cleared at the end";

    const proc::Result pipe = sweep({"--errors", "1-18", "--trials", "50000", "--jobs", "2", "--seed", "1"});
    EXPECT_EQ(pipe.err, "");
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

}  // namespace
