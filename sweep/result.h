// The outcome of a sweep, or of one part of it.
#ifndef RS_SWEEP_RESULT_H
#define RS_SWEEP_RESULT_H

#include "model/plan.h"
#include "model/trial.h"

#include <string>
#include <vector>

namespace sweep {

// Names the program in its JSON output, where merge looks for it.
constexpr const char* kProgramName = "rs-sweep";

struct SweepResult {
    engine::Plan plan;
    bool is_part = false;             // written with --part
    bool exact_only = false;          // no trials: the exact rates alone
    std::vector<engine::PointCounts> points;  // one per plan.points entry
    // Under the ddr5 stack, the line rules shown: bit 0 free, bit 1 one-chip.
    unsigned line_rules = 3;
};

// "I of N".
std::string part_text(const SweepResult& r);

}  // namespace sweep

#endif
