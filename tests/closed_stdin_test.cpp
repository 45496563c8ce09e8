// Runs started with standard input closed (from cron, a daemon, a notebook
// kernel), where the first worker's pipe takes descriptor 0: the pool in
// this process stopped by a signal or by a failed worker, and rs-sweep and
// rs-lifetime run to their end or stopped by a signal, with a preloaded
// library reporting what they still hold as they exit. Nothing the pool
// opened may be left open, in the process or in its workers.
#include "run/pool.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kSweep = RS_SWEEP_PATH;
const std::string kLifetime = RS_LIFETIME_PATH;
const std::string kReport = "LD_PRELOAD=" RS_EXIT_DESCRIPTORS_PATH;

// A process's descriptors and what each refers to (a path, "pipe:[n]"),
// without the one this listing reads them through.
std::map<int, std::string> descriptors_of(const std::string& pid)
{
    std::map<int, std::string> out;
    const std::string dir = "/proc/" + pid + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    const int own = pid == "self" ? dirfd(d) : -1;
    while (const dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == own) {
            continue;
        }
        char target[256];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
        out[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    }
    closedir(d);
    return out;
}

bool is_pipe(const std::string& target)
{
    return target.compare(0, 5, "pipe:") == 0;
}

// What after holds that before did not, one "fd -> target" each.
std::string opened_since(const std::map<int, std::string>& before, const std::map<int, std::string>& after)
{
    std::string out;
    for (const auto& [fd, target] : after) {
        const auto it = before.find(fd);
        if (it == before.end() || it->second != target) {
            out += " " + std::to_string(fd) + " -> " + target;
        }
    }
    return out;
}

// In a child of this process, which closes its standard input and sets the
// stop handlers: a run of four workers that a stop signal (sig) ends after
// 20 results, or a worker's exception (sig 0) at share 40. Each result says
// whether its worker holds descriptor 0 (the first worker's reading end,
// which the others inherit and must close). Returns what went wrong, "" if
// nothing.
std::string stopped_run_in_child(int sig)
{
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe for the report";
    }
    const pid_t child = fork();
    if (child < 0) {
        return "no fork";
    }
    if (child == 0) {
        close(report[0]);
        close(0);
        const std::map<int, std::string> before = descriptors_of("self");
        std::string wrong;
        if (before.count(0) != 0) {
            wrong += "descriptor 0 open before the run;";
        }
        if (sig != 0) {
            engine::catch_stop_signals();
        }
        engine::ShareWork work;
        work.run = [sig](std::uint64_t share) {
            if (sig == 0 && share == 40) {
                throw std::runtime_error("no table for this share");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return std::string(fcntl(0, F_GETFD) >= 0 ? "0" : "-");
        };
        int results = 0;
        bool held = false;
        work.collect = [&](std::uint64_t, const std::string& result) -> std::uint64_t {
            held = held || result == "0";
            if (++results == 1) {
                const std::map<int, std::string> now = descriptors_of("self");
                if (now.count(0) == 0 || !is_pipe(now.at(0))) {
                    wrong += "descriptor 0 is no worker's pipe during the run;";
                }
            }
            if (results == 20 && sig != 0) {
                kill(getpid(), sig);  // pending until the pool waits
            }
            return 0;
        };
        std::string ended = "not stopped";
        try {
            engine::run_shares({0, 100000}, 4, work);
        } catch (const engine::Interrupted& e) {
            ended = e.signal == sig ? "" : "interrupted by another signal";
        } catch (const engine::RunError& e) {
            ended = sig == 0 ? "" : e.what();
        }
        wrong += ended.empty() ? "" : ended + ";";
        wrong += held ? " a worker held descriptor 0;" : "";
        const std::string left = opened_since(before, descriptors_of("self"));
        if (!left.empty()) {
            wrong += " left open:" + left + ";";
        }
        if (waitpid(-1, nullptr, WNOHANG) >= 0) {
            wrong += " a worker was not reaped;";
        }
        const ssize_t written = write(report[1], wrong.data(), wrong.size());
        _exit(written == static_cast<ssize_t>(wrong.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string wrong;
    char buf[512];
    for (ssize_t n = 0; (n = read(report[0], buf, sizeof buf)) != 0;) {
        if (n > 0) {
            wrong.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        wrong += " the child ended with status " + std::to_string(status);
    }
    return wrong;
}

// stop() closes every pipe still open, the one on descriptor 0 too; a run
// that ends normally closes each as its worker finishes, so only a stopped
// run shows a pipe that stop() leaves open.
TEST(ClosedStdin, AStoppedPoolClosesThePipeOnDescriptorZero)
{
    const struct {
        const char* name;
        int sig;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"a worker's exception", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(stopped_run_in_child(c.sig), "") << c.name;
    }
}

// The preloaded library's report in a program's standard error.
struct ExitReport {
    bool present = false;
    bool pipe_on_zero = false;
    std::string left_open;
};

ExitReport exit_report(const std::string& err)
{
    ExitReport r;
    std::istringstream in(err);
    const std::string prefix = "exit-descriptors: ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string rest = line.substr(prefix.size());
        const std::string zero = "pipe on 0: ";
        if (rest.compare(0, zero.size(), zero) == 0) {
            r.present = true;
            r.pipe_on_zero = rest == zero + "yes";
        } else {
            r.left_open += " " + rest;
        }
    }
    return r;
}

// Whether pid has ended (a zombie, not yet collected) within the time.
bool ends_within(int pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t paren = line.rfind(')');
        if (paren == std::string::npos || line.compare(paren, 3, ") Z") == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The pool of each program: rs-sweep's trials and exact rates, rs-lifetime's
// lifetimes, each as a short run and as one that only a signal ends.
struct ProgramCase {
    const char* name;
    std::vector<std::string> short_run;
    std::vector<std::string> long_run;
};

std::vector<ProgramCase> program_cases()
{
    return {
        {"rs-sweep trials",
         {kSweep, "--errors", "3", "--trials", "40000", "--jobs", "4", "--seed", "1"},
         {kSweep, "--trials", "1e12", "--jobs", "4", "--seed", "1"}},
        {"rs-sweep exact rates",
         {kSweep, "--length", "24", "--erasures", "1", "--errors", "2", "--exact-only", "--jobs", "4"},
         {kSweep, "--length", "255", "--erasures", "1", "--errors", "1", "--exact-only", "--jobs", "4"}},
        {"rs-lifetime",
         {kLifetime, "--lifetimes", "4000", "--jobs", "4", "--seed", "1"},
         {kLifetime, "--lifetimes", "1e12", "--jobs", "4", "--seed", "1"}},
    };
}

// This process is the workers' subreaper while it lives: any worker a
// program leaves behind comes back to it.
class Subreaper {
public:
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper()
    {
        for (const int w : proc::children_of(getpid())) {
            kill(w, SIGKILL);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

// Run to the end, promptly, with its result, and nothing the pool opened
// still open at exit; the pipe on descriptor 0 shows the case arose.
TEST(ClosedStdin, ProgramsRunToTheirEnd)
{
    const Subreaper reaper;
    for (const ProgramCase& c : program_cases()) {
        proc::Running run(c.short_run, {kReport}, proc::Stdin::closed);
        ASSERT_TRUE(ends_within(run.pid(), std::chrono::seconds(30))) << c.name << " did not end";
        const proc::Result r = run.wait();
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.out, "") << c.name;
        const ExitReport report = exit_report(r.err);
        ASSERT_TRUE(report.present) << c.name << ": no report at exit: " << r.err;
        EXPECT_TRUE(report.pipe_on_zero) << c.name << ": no worker's pipe took descriptor 0";
        EXPECT_EQ(report.left_open, "") << c.name;
        EXPECT_EQ(proc::children_of(getpid()), std::vector<int>{}) << c.name;
    }
}

// Stopped by SIGTERM or SIGINT while four workers run: while they do, each
// worker holds one pipe (its own, not its siblings', not descriptor 0) and
// the program holds the first on descriptor 0; then the program dies of
// the signal promptly, printing nothing, with no pipe open as it raises
// the signal, and no worker left.
TEST(ClosedStdin, ProgramsStoppedBySignal)
{
    const Subreaper reaper;
    for (const ProgramCase& c : program_cases()) {
        for (const int sig : {SIGTERM, SIGINT}) {
            const std::string what = std::string(c.name) + ", " + strsignal(sig);
            proc::Running run(c.long_run, {kReport}, proc::Stdin::closed);
            std::vector<int> workers;
            for (int tries = 0; tries < 600 && workers.size() < 4; tries++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                workers = proc::children_of(run.pid());
            }
            ASSERT_EQ(workers.size(), 4U) << what;
            const std::map<int, std::string> parent = descriptors_of(std::to_string(run.pid()));
            EXPECT_TRUE(parent.count(0) == 1 && is_pipe(parent.at(0))) << what << ": descriptor 0 is no pipe";
            // Pipes this process holds, the program inherits: not the pool's.
            std::set<std::string> inherited;
            for (const auto& [fd, target] : descriptors_of("self")) {
                inherited.insert(target);
            }
            for (const int w : workers) {
                // A worker just forked still holds its siblings' pipes until
                // it closes them, so it is given a moment before it counts.
                std::string pipes;
                int count = 0;
                for (int tries = 0; tries < 200; tries++) {
                    pipes.clear();
                    count = 0;
                    for (const auto& [fd, target] : descriptors_of(std::to_string(w))) {
                        if (is_pipe(target) && inherited.count(target) == 0) {
                            count++;
                            pipes += " " + std::to_string(fd) + " -> " + target;
                        }
                    }
                    if (count == 1) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_EQ(count, 1) << what << ": worker " << w << " holds" << pipes;
            }
            kill(run.pid(), sig);
            ASSERT_TRUE(ends_within(run.pid(), std::chrono::seconds(10))) << what << ": not stopped";
            const proc::Result r = run.wait();
            EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what;
            const ExitReport report = exit_report(r.err);
            ASSERT_TRUE(report.present) << what << ": no report as the signal was raised: " << r.err;
            EXPECT_EQ(report.left_open, "") << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(proc::children_of(getpid()), std::vector<int>{}) << what << ": workers outlived the run";
        }
    }
}

}  // namespace
