// Reading the JSON outputs of parts, and adding them up into the whole run.
#ifndef RS_SWEEP_MERGE_H
#define RS_SWEEP_MERGE_H

#include "run/cli.h"
#include "result.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

// A file given to merge that cannot be used (InputError, from run/cli.h) names it.

// Reads one JSON output of rs-sweep; name is used in messages.
SweepResult parse_result(const std::string& text, const std::string& name);

// Adds up parts of one run: they must agree in seed, trials, errors and number
// of parts, and hold every part exactly once.
SweepResult merge_results(const std::vector<std::pair<std::string, SweepResult>>& inputs);

}  // namespace sweep

#endif
