// The outcome of a sweep (or of one part of it), its three output formats,
// and the reading and merging of parts written as JSON.
#ifndef RS_SWEEP_RESULT_H
#define RS_SWEEP_RESULT_H

#include "plan.h"
#include "trial.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

struct SweepResult {
    Plan plan;
    bool is_part = false;             // written with --part
    std::vector<PointCounts> points;  // one per plan.errors entry
};

enum class Format { table, csv, json };
Format parse_format(const std::string& text);

// The result with exact rates, intervals and z-scores beside every count.
std::string render(const SweepResult& result, Format format);

// A file given to merge that cannot be used; the message names it.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one JSON output of rs-sweep; name is used in messages.
SweepResult parse_result(const std::string& text, const std::string& name);

// Adds up parts of one run: they must agree in seed, trials, errors and number
// of parts, and hold every part exactly once.
SweepResult merge_results(const std::vector<std::pair<std::string, SweepResult>>& inputs);

}  // namespace sweep

#endif
