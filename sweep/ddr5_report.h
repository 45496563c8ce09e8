// The outputs of a run on the DDR5 stack, whose trials are lines with the
// outcomes clean, dce, due and sdc under both rules and both line rules, and
// the reading of its JSON parts for merge.
#ifndef RS_SWEEP_DDR5_REPORT_H
#define RS_SWEEP_DDR5_REPORT_H

#include "run/cli.h"
#include "result.h"

#include <nlohmann/json.hpp>

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

bool is_line_run(const SweepResult& result);

std::string render_lines(const SweepResult& result, engine::Format format);

// A part's JSON document with "stack": the plan and counts; throws
// engine::InputError naming the file.
SweepResult read_line_result(const nlohmann::ordered_json& doc, const std::string& name);

// One row of the CSV output with its values as values (for front ends that
// hand the rows out as records).
struct LineCsvRow {
    std::uint64_t seed = 0;
    std::string on_die;
    std::string model;
    std::string value;
    const char* rule = "";
    const char* line_rule = "";
    const char* outcome = "";
    std::uint64_t trials = 0;
    std::uint64_t count = 0;
    double rate = 0;  // rate, ci_low, ci_high, exact and z are NaN where there is none
    double ci_low = 0;
    double ci_high = 0;
    double exact = 0;
    bool is_exact = false;  // exact_fraction holds the rate
    const char* method = "";  // exact, exact + stratified (a --ber point's sum and its drawn rest), simulated
    mpq_class exact_fraction;  // of a --ber point: the sum, below the rate by at most bound
    double bound = 0;  // the rate lies in [exact, exact + bound]: 0 for a fraction, NaN where simulated
    double z = 0;
    const char* stopped = "";  // under until: "until" or "cap"
};

// The CSV's column names, in order, and its rows.
std::vector<std::string> line_csv_columns(const SweepResult& result);
std::vector<LineCsvRow> line_csv_rows(const SweepResult& result);

// "free", "one-chip" or "both" as the mask of SweepResult::line_rules.
unsigned parse_line_rules(const std::string& text);

}  // namespace sweep

#endif
