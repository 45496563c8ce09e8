// A run stopped by a signal, as the command-line tests check it: it ends as
// the signal would end it, prints nothing, and leaves no worker behind. The
// caller is the workers' subreaper, so any worker left behind comes back to it.
#ifndef RS_TESTS_STOP_SIGNAL_H
#define RS_TESTS_STOP_SIGNAL_H

#include "run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts argv, waits until it has `workers` children, sends sig.
inline void expect_stopped_by(const std::vector<std::string>& argv, int sig, std::size_t workers = 3)
{
    proc::Running run(argv);
    std::vector<int> seen;
    for (int tries = 0; tries < 600 && seen.size() < workers; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        seen = proc::children_of(run.pid());
    }
    ASSERT_EQ(seen.size(), workers);
    kill(run.pid(), sig);
    const proc::Result r = run.wait();
    EXPECT_EQ(r.status, 128 + sig) << sig << ": " << r.err;
    EXPECT_EQ(r.out, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(proc::children_of(getpid()), std::vector<int>{}) << "workers outlived the run after " << sig;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (const int w : seen) {
        kill(w, SIGKILL);
    }
}

#endif
