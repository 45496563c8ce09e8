// The three output formats of a result, with exact rates, intervals and
// z-scores beside every count.
#ifndef RS_SWEEP_REPORT_H
#define RS_SWEEP_REPORT_H

#include "run/cli.h"
#include "result.h"

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

engine::Format parse_format(const std::string& text);

std::string render(const SweepResult& result, engine::Format format);

// One row of the CSV output with its values as values, for front ends that
// hand the rows out as records: the CSV is these rows printed.
struct CsvRow {
    std::uint64_t seed = 0;
    int errors = -1;  // k for bytes and bits, else -1 (an empty field)
    const char* rule = "";
    const char* outcome = "";
    std::uint64_t trials = 0;
    std::uint64_t count = 0;
    double rate = 0;  // rate, ci_low, ci_high and z are NaN without trials
    double ci_low = 0;
    double ci_high = 0;
    double exact = 0;
    mpq_class exact_fraction;
    double z = 0;
    int length = 0;
    int erasures = 0;
    const char* model = "";
    std::string value;
    const char* stopped = "";  // under until: "until" or "cap"
    // On the generic codec (Scenario::generic): P and the strict radius T,
    // columns of their own; exact and z are NaN, exact_fraction 0, where the
    // rate is simulated only.
    int parity = 2;
    int radius = -1;
    bool exact_known = true;
};

// The CSV's column names, in order, and its rows.
std::vector<std::string> csv_columns(const SweepResult& result);
std::vector<CsvRow> csv_rows(const SweepResult& result);

}  // namespace sweep

#endif
