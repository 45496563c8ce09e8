// Runs the shares of a piece of work in worker processes (the codec keeps
// module-level state, so workers are processes, not threads) and collects
// their results: the trials of every program and the exact rates use it.
#ifndef RS_ENGINE_RUN_POOL_H
#define RS_ENGINE_RUN_POOL_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace engine {

// A worker that died or a result that went missing; no results are returned.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The run was stopped by SIGINT, SIGTERM or SIGHUP; every worker has been
// stopped and reaped by the time this is thrown.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int sig) : std::runtime_error("interrupted"), signal(sig) {}
    int signal;
};

// Shares first .. end - 1 of a piece of work.
struct Shares {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

struct ShareWork {
    // Runs once in each worker process before its first share (and once in
    // this process when jobs = 1); may be empty.
    std::function<void()> init;
    // Runs in a worker: the result of one share, as bytes (any length).
    std::function<std::string(std::uint64_t share)> run;
    // Runs in this process for every share's result as it arrives, in any
    // order. Returns a share index: every share below it that no worker has
    // started yet is skipped (0 or anything <= the next share: none).
    std::function<std::uint64_t(std::uint64_t share, const std::string& result)> collect;
};

// Runs every share of shares with at most jobs worker processes (jobs <= 1,
// or a single share: in this process, no fork). Throws RunError if a worker
// fails (one line naming it), Interrupted once a stop signal has been caught.
// Workers take shares from a counter shared with them, die with this process
// however it ends, and are all reaped before run_shares returns or throws;
// SIGCHLD has its default action meanwhile.
void run_shares(Shares shares, unsigned jobs, const ShareWork& work);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored on entry) only
// record their arrival, and run_shares then stops at once. stop_signal
// returns the signal caught so far, or 0.
void catch_stop_signals();
int stop_signal();
// Throws Interrupted once a stop signal has been caught (one load of a
// flag): a long loop calls it, so that a run in this one process stops
// within a second too, not at the end of its share.
void stop_point();
// Forgets a caught signal, for a caller that goes on after an interrupted
// run (the Python module, where Ctrl-C ends a call, not the process).
void clear_stop_signal();

// The processors this process may run on.
unsigned available_cores();

}  // namespace engine

#endif
