// rs-sweep run as a process, for the tests that run it: its path from the
// build, a run with arguments, and argument lists joined.
#ifndef RS_TESTS_SWEEP_RUNS_H
#define RS_TESTS_SWEEP_RUNS_H

#include "run_process.h"

#include <string>
#include <vector>

namespace sweep_runs {

inline const std::string kSweep = RS_SWEEP_PATH;

inline proc::Result sweep(std::vector<std::string> args)
{
    args.insert(args.begin(), kSweep);
    return proc::run(args);
}

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace sweep_runs

#endif
