// The outputs of a run on the DDR5 stack, whose trials are lines with the
// outcomes clean, dce, due and sdc under both rules and both line rules, and
// the reading of its JSON parts for merge.
#ifndef RS_SWEEP_DDR5_REPORT_H
#define RS_SWEEP_DDR5_REPORT_H

#include "cli.h"
#include "result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace sweep {

bool is_line_run(const SweepResult& result);

std::string render_lines(const SweepResult& result, engine::Format format);

// A part's JSON document with "stack": the plan and counts; throws
// engine::InputError naming the file.
SweepResult read_line_result(const nlohmann::ordered_json& doc, const std::string& name);

// "free", "one-chip" or "both" as the mask of SweepResult::line_rules.
unsigned parse_line_rules(const std::string& text);

}  // namespace sweep

#endif
