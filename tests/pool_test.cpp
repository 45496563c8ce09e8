// The worker pool under what a real environment throws at it: every share
// collected once for any number of jobs, results of any length, skipping,
// workers that fail in every way, signals, closed descriptors, a fork or a
// pipe that fails half-way, and a parent killed outright.
#include "run/pool.h"
#include "run/pool_hooks.h"
#include "pester.h"
#include "process_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using engine::run_shares;
using engine::ShareWork;

// The nth lowest descriptor not in use (from 1), which a new pipe would get.
int free_descriptor(int nth)
{
    for (int fd = 0;; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && --nth == 0) {
            return fd;
        }
    }
}

std::vector<int> children_of(pid_t pid)
{
    std::vector<int> pids;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child = 0; in >> child;) {
        pids.push_back(child);
    }
    return pids;
}

// A result of a length that depends on the share (0 bytes to a few pipe
// buffers), whose every byte says which share made it.
std::string result_of(std::uint64_t share)
{
    const std::size_t size = share % 7 == 3 ? 200000 + share : share % 5;
    return std::string(size, static_cast<char>('a' + share % 26));
}

// Work whose results say their share; collected counts them as they come.
ShareWork counting(std::uint64_t& collected)
{
    ShareWork work;
    work.run = [](std::uint64_t share) { return result_of(share); };
    work.collect = [&collected](std::uint64_t share, const std::string& result) -> std::uint64_t {
        EXPECT_EQ(result, result_of(share));
        collected++;
        return 0;
    };
    return work;
}

bool initialised = false;

// What a pool that works leaves behind: nothing.
class Pool : public testing::Test {
protected:
    void SetUp() override
    {
        fds_ = open_descriptors();
        maps_ = shared_mappings();
    }
    void expect_nothing_left(const std::string& what) const
    {
        EXPECT_EQ(open_descriptors(), fds_) << what;
        EXPECT_EQ(shared_mappings(), maps_) << what;
        EXPECT_TRUE(no_children()) << what;
    }
    // Runs work and returns the RunError's message ("" if none).
    static std::string run_error(engine::Shares shares, unsigned jobs, const ShareWork& work)
    {
        try {
            run_shares(shares, jobs, work);
        } catch (const engine::RunError& e) {
            return e.what();
        }
        return "";
    }
    int fds_ = 0;
    int maps_ = 0;
};

TEST_F(Pool, EveryShareIsCollectedOnceWhateverTheJobs)
{
    const struct {
        engine::Shares shares;
        unsigned jobs;
    } cases[] = {
        {{0, 40}, 1}, {{0, 40}, 2}, {{5, 45}, 3}, {{0, 40}, 8}, {{7, 8}, 4}, {{3, 6}, 16}, {{9, 9}, 4},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.shares.first) + ".." + std::to_string(c.shares.end) + " on " +
                                 std::to_string(c.jobs);
        std::map<std::uint64_t, int> seen;
        ShareWork work;
        initialised = false;
        work.init = [] { initialised = true; };
        work.run = [](std::uint64_t share) {
            // Every result says the worker ran init first.
            return (initialised ? "i" : "-") + result_of(share);
        };
        work.collect = [&seen](std::uint64_t share, const std::string& result) -> std::uint64_t {
            EXPECT_EQ(result, "i" + result_of(share)) << share;
            seen[share]++;
            return 0;
        };
        run_shares(c.shares, c.jobs, work);
        EXPECT_EQ(seen.size(), c.shares.end - c.shares.first) << what;
        for (const auto& [share, times] : seen) {
            EXPECT_TRUE(share >= c.shares.first && share < c.shares.end) << what << ": " << share;
            EXPECT_EQ(times, 1) << what << ": " << share;
        }
        expect_nothing_left(what);
    }
}

// One job, or a single share, runs in this process: no worker is forked,
// and init runs here.
TEST_F(Pool, OneJobOrOneShareRunsHere)
{
    for (const engine::Shares shares : {engine::Shares{0, 5}, engine::Shares{4, 5}}) {
        const unsigned jobs = shares.end - shares.first == 1 ? 8 : 1;
        const pid_t self = getpid();
        int inits = 0;
        ShareWork work;
        work.init = [&inits] { inits++; };
        work.run = [self](std::uint64_t) { return std::string(getpid() == self ? "here" : "forked"); };
        work.collect = [](std::uint64_t, const std::string& result) -> std::uint64_t {
            EXPECT_EQ(result, "here");
            EXPECT_TRUE(no_children());
            return 0;
        };
        run_shares(shares, jobs, work);
        EXPECT_EQ(inits, 1) << jobs;
    }
}

// A share's collector skips the shares below the index it returns that no
// worker has started yet; the others still arrive. Workers may start no more
// than 2 jobs shares beyond those this process has collected, so that few
// can be under way when a skip comes, however the machine is loaded.
TEST_F(Pool, SkipsTheSharesNotStarted)
{
    constexpr std::size_t kCounters = 2 * sizeof(std::atomic<std::uint64_t>);
    void* mem = mmap(nullptr, kCounters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Whether the parent has collected share 10 and share 600, which skip.
    auto* skipped_after_10 = new (mem) std::atomic<std::uint64_t>(0);
    auto* skipped_after_600 = new (skipped_after_10 + 1) std::atomic<std::uint64_t>(0);
    maps_ = shared_mappings();  // this test's own counts the pool's against
    for (const unsigned jobs : {1U, 3U}) {
        skipped_after_10->store(0);
        skipped_after_600->store(0);
        std::set<std::uint64_t> seen;
        ShareWork work;
        // A share past a skipping one waits until that one is collected, so
        // that however the workers are scheduled, only the shares already
        // taken by then (one a worker) run past it.
        work.run = [skipped_after_10, skipped_after_600](std::uint64_t share) {
            std::atomic<std::uint64_t>* gate =
                share > 10 && share < 500 ? skipped_after_10 : share > 600 ? skipped_after_600 : nullptr;
            while (gate != nullptr && gate->load() == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            return std::to_string(share);
        };
        // Share 10 skips to 500, share 600 to the end (far beyond it).
        work.collect = [&seen, skipped_after_10, skipped_after_600](std::uint64_t share,
                                                                    const std::string&) -> std::uint64_t {
            seen.insert(share);
            if (share == 10) {
                skipped_after_10->store(1);
            }
            if (share == 600) {
                skipped_after_600->store(1);
            }
            return share == 10 ? 500 : share == 600 ? UINT64_MAX : share == 700 ? 3 : 0;
        };
        run_shares({0, 1000}, jobs, work);
        for (std::uint64_t s = 0; s <= 10; s++) {
            EXPECT_EQ(seen.count(s), 1U) << jobs << ": " << s;
        }
        for (std::uint64_t s = 500; s <= 600; s++) {
            EXPECT_EQ(seen.count(s), 1U) << jobs << ": " << s;
        }
        const auto between = static_cast<std::size_t>(std::count_if(
            seen.begin(), seen.end(), [](std::uint64_t s) { return (s > 10 && s < 500) || s > 600; }));
        EXPECT_LE(between, 2 * jobs) << jobs;
        if (jobs == 1) {
            EXPECT_EQ(seen.size(), 11U + 101U);
        }
        expect_nothing_left(std::to_string(jobs));
    }
    munmap(mem, kCounters);
}

TEST_F(Pool, AFailedWorkerFailsTheRunWithOneLine)
{
    const struct {
        const char* name;
        void (*fault)();
        const char* message;
    } cases[] = {
        {"killed", [] { raise(SIGKILL); }, "was killed by signal 9 (Killed)"},
        {"exit", [] { _exit(5); }, "exited with status 5"},
        {"throws", [] { throw std::runtime_error("no table for this share"); }, ": no table for this share"},
        {"throws two lines", [] { throw std::runtime_error("no table\nfor this share"); }, ": no table for this share"},
    };
    for (const auto& c : cases) {
        ShareWork work;
        work.run = [&c](std::uint64_t share) {
            if (share == 17) {
                c.fault();
            }
            return std::string("x");
        };
        work.collect = [](std::uint64_t, const std::string&) -> std::uint64_t { return 0; };
        const std::string error = run_error({0, 40}, 3, work);
        EXPECT_NE(error.find("worker process "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
        expect_nothing_left(c.name);
    }
}

// SIGUSR1 handled without SA_RESTART, sent all the time: ppoll, read and
// waitpid fail with EINTR and must be retried. The workers close their pipe
// and linger before they exit, so that the pool waits in waitpid.
TEST_F(Pool, CallsInterruptedBySignalsAreRetried)
{
    std::string error;
    {
        const Pester pester;
        std::uint64_t collected = 0;
        ShareWork work = counting(collected);
        run_shares({0, 60}, 3, work);
        EXPECT_EQ(collected, 60U);

        work.run = [](std::uint64_t) -> std::string {
            for (int fd = 3; fd < 1024; fd++) {
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            _exit(7);
        };
        error = run_error({0, 2}, 2, work);
    }
    EXPECT_NE(error.find("exited with status 7"), std::string::npos) << error;
    expect_nothing_left("lingering workers");
}

// Standard input closed before the run: the first pipe gets descriptor 0,
// which must be closed like any other.
TEST_F(Pool, RunsWithStandardInputClosed)
{
    const int saved_in = dup(0);
    close(0);
    const int fds = open_descriptors();
    std::uint64_t collected = 0;
    run_shares({0, 30}, 3, counting(collected));
    const int after = open_descriptors();
    dup2(saved_in, 0);
    close(saved_in);
    EXPECT_EQ(collected, 30U);
    EXPECT_EQ(after, fds);
    expect_nothing_left("standard input closed");
}

// With SIGCHLD ignored the kernel would reap the workers itself; the pool
// sets the default while it runs, and puts back what it found.
TEST_F(Pool, RunsWithSigchldIgnored)
{
    std::signal(SIGCHLD, SIG_IGN);
    std::uint64_t collected = 0;
    run_shares({0, 30}, 3, counting(collected));
    struct sigaction now {};
    sigaction(SIGCHLD, nullptr, &now);
    std::signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(collected, 30U);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// A worker holds its own pipe's writing end and nothing else of the pool:
// not its reading end, nor its siblings'.
TEST_F(Pool, AWorkerHoldsOnlyItsOwnPipe)
{
    const int before = open_descriptors();
    std::vector<int> counts;
    ShareWork work;
    work.run = [](std::uint64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::to_string(open_descriptors());
    };
    work.collect = [&counts](std::uint64_t, const std::string& result) -> std::uint64_t {
        counts.push_back(std::stoi(result));
        return 0;
    };
    run_shares({0, 24}, 6, work);
    ASSERT_EQ(counts.size(), 24U);
    for (const int n : counts) {
        EXPECT_EQ(n, before + 1);
    }
}

pid_t failing_third_fork()
{
    static int calls = 0;
    if (++calls % 3 == 0) {
        errno = EAGAIN;
        return -1;
    }
    return fork();
}

// A start that fails half-way, at the third fork or at a pipe beyond the
// descriptor limit: one line, the workers already started stopped and
// reaped, no descriptor or mapping left.
TEST_F(Pool, AStartThatFailsHalfWayLeavesNothing)
{
    ShareWork work;
    work.run = [](std::uint64_t) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return std::string();
    };
    work.collect = [](std::uint64_t, const std::string&) -> std::uint64_t { return 0; };

    engine::set_pool_fork(failing_third_fork);
    const auto start = std::chrono::steady_clock::now();
    const std::string fork_error = run_error({0, 10}, 4, work);
    engine::set_pool_fork(nullptr);
    EXPECT_EQ(fork_error, "cannot start a worker process: Resource temporarily unavailable");
    expect_nothing_left("fork");

    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // Each pipe takes the two lowest free descriptors, and the pool keeps the
    // reading end: the third pipe needs the fourth.
    low.rlim_cur = static_cast<rlim_t>(free_descriptor(4));
    setrlimit(RLIMIT_NOFILE, &low);
    const std::string pipe_error = run_error({0, 10}, 8, work);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(pipe_error, "cannot create a pipe: Too many open files");
    expect_nothing_left("pipe");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the workers were waited for";
}

// A stop signal ends the run at once, in a worker pool or in this process,
// with every worker reaped. Run in a child, whose signal handlers it sets.
TEST_F(Pool, AStopSignalReapsEveryWorker)
{
    for (const unsigned jobs : {1U, 4U}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            engine::catch_stop_signals();
            ShareWork work;
            work.run = [](std::uint64_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return std::string("x");
            };
            bool told = false;
            work.collect = [&](std::uint64_t, const std::string&) -> std::uint64_t {
                if (!told) {
                    told = write(ready[1], "r", 1) == 1;
                }
                return 0;
            };
            try {
                run_shares({0, 100000}, jobs, work);
            } catch (const engine::Interrupted& e) {
                const bool clean = no_children() && engine::stop_signal() == e.signal;
                _exit(clean ? 40 + e.signal : 2);
            }
            _exit(3);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        if (jobs > 1) {
            EXPECT_EQ(children_of(child).size(), jobs);
        }
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 40 + SIGTERM) << jobs;
    }
}

// A parent killed outright runs no handler: its workers must still end at
// once. This process takes in the orphans, to see how they end.
TEST_F(Pool, NoWorkerOutlivesAKilledParent)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ShareWork work;
        work.run = [](std::uint64_t) {
            for (;;) {
                pause();
            }
            return std::string();
        };
        work.collect = [](std::uint64_t, const std::string&) -> std::uint64_t { return 0; };
        run_shares({0, 3}, 3, work);
        _exit(0);
    }
    std::vector<int> workers;
    for (int tries = 0; tries < 500 && workers.size() < 3; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = children_of(parent);
    }
    ASSERT_EQ(workers.size(), 3U);
    kill(parent, SIGKILL);
    ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t ended = 0;
    for (const int w : workers) {
        int status = 0;
        pid_t got = 0;
        while ((got = waitpid(w, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (got == w) {
            ended++;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            kill(w, SIGKILL);  // leave nothing running
            waitpid(w, nullptr, 0);
        }
    }
    EXPECT_EQ(ended, workers.size()) << "workers ran on after their parent was killed";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Cores, FollowTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned n = engine::available_cores();
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(n, 1U);
    EXPECT_EQ(engine::available_cores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
