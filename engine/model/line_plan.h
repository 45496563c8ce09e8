// The points of a run on the DDR5 stack, from a front end's option texts.
#ifndef RS_ENGINE_MODEL_LINE_PLAN_H
#define RS_ENGINE_MODEL_LINE_PLAN_H

#include "model/scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace engine {

constexpr const char* kStackNames[] = {"none", "ddr5"};

struct LineOptions {
    std::optional<std::string> chip_faults;  // --chip-faults LIST
    std::optional<std::string> ber;          // --ber LIST: 1e-12 <= p <= 0.5
    std::string on_die = "sec";              // --on-die sec|none
    std::optional<std::string> matrix_file;  // --on-die-matrix FILE, and its text
    std::string matrix_text;
};

// The on-die layer of --on-die and --on-die-matrix (its file's name and
// text); throws UsageError naming the option.
ddr5::OnDie parse_on_die(const std::string& on_die, const std::optional<std::string>& matrix_file,
                         const std::string& matrix_text);

// The lines' points, in the order of their values; throws UsageError naming
// the option.
std::vector<Scenario> line_scenarios(const LineOptions& o);

// "--stack": the stack a text names.
Stack parse_stack(const std::string& text);

// The on-die layer as JSON and the table name it: "sec" or "none".
const char* on_die_name(const ddr5::OnDie& layer);

}  // namespace engine

#endif
