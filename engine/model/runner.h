// Runs the chunks of a plan's part on the worker pool: in this process or
// spread over worker processes.
#ifndef RS_ENGINE_MODEL_RUNNER_H
#define RS_ENGINE_MODEL_RUNNER_H

#include "model/plan.h"
#include "run/pool.h"
#include "model/trial.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

// Told the number of trials done so far (under --until or --precision,
// trials a point no longer needs count as done), after every chunk.
using ProgressFn = std::function<void(std::uint64_t done)>;

// Whether a point whose chunks so far add up to sum has all it needs.
using PointReached = std::function<bool(std::size_t point, const PointCounts& sum)>;

// The counts of every point of plan.points over the plan's part. jobs = 1
// runs in this process; more fork that many workers (at most one per chunk),
// which take chunks in turn. Under plan.until, or with reached (which
// plan.precision needs), each point stops after the shortest prefix of its
// chunks that reaches the target, whatever order the workers finish them
// in, and the chunks after it are skipped. Throws RunError if a worker
// fails, Interrupted once a stop signal has been caught.
std::vector<PointCounts> run_plan(const Plan& plan, unsigned jobs, const ProgressFn& progress,
                                  const PointReached& reached = nullptr);

}  // namespace engine

#endif
