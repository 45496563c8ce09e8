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

// Told the number of trials done so far, after every chunk.
using ProgressFn = std::function<void(std::uint64_t done)>;

// The counts of every point of plan.errors over the plan's part. jobs = 1
// runs in this process; more fork that many workers (at most one per chunk),
// which take chunks from a shared counter. Throws RunError if a worker fails.
std::vector<PointCounts> run_plan(const Plan& plan, unsigned jobs, const ProgressFn& progress);

// The processors this process may run on.
unsigned available_cores();

}  // namespace sweep

#endif
