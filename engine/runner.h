// Runs the chunks of a plan's part, in this process or spread over worker
// processes (the codec keeps module-level state, so workers are processes).
#ifndef RS_SWEEP_RUNNER_H
#define RS_SWEEP_RUNNER_H

#include "plan.h"
#include "trial.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace sweep {

// A worker that died or a result that went missing; no counts are returned.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The run was stopped by SIGINT, SIGTERM or SIGHUP; every worker has been
// stopped and reaped by the time this is thrown.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int sig) : std::runtime_error("interrupted"), signal(sig) {}
    int signal;
};

// Told the number of trials done so far (under --until, trials a point no
// longer needs count as done), after every chunk.
using ProgressFn = std::function<void(std::uint64_t done)>;

// The counts of every point of plan.points over the plan's part. jobs = 1
// runs in this process; more fork that many workers (at most one per chunk),
// which take chunks from a shared counter. Under plan.until each point stops
// after the shortest prefix of its chunks whose count reaches the target,
// whatever order the workers finish them in. Throws RunError if a worker
// fails, Interrupted once a stop signal has been caught.
std::vector<PointCounts> run_plan(const Plan& plan, unsigned jobs, const ProgressFn& progress);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored on entry) only
// record their arrival, and run_plan then stops at once. stop_signal returns
// the signal caught so far, or 0.
void catch_stop_signals();
int stop_signal();
// Forgets a caught signal, for a caller that goes on after an interrupted
// run (the Python module, where Ctrl-C ends a call, not the process).
void clear_stop_signal();

// The processors this process may run on.
unsigned available_cores();

}  // namespace sweep

#endif
