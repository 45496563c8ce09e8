// A run of rs-lifetime, its three output formats, and the merging of parts.
#ifndef RS_LIFETIME_PROGRAM_REPORT_H
#define RS_LIFETIME_PROGRAM_REPORT_H

#include "run/cli.h"
#include "estimate/estimators.h"
#include "module/module.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lifetime {

struct Run {
    Module module;
    std::string rates = "field";  // "field" or the rates file's name
    Method method = Method::fast;
    std::uint64_t seed = 0;
    std::uint64_t lifetimes = 0;  // asked for (the cap under --precision)
    double precision = 0;         // --precision, 0 if not given
    std::uint64_t part = 1;
    std::uint64_t parts = 1;
    Sums sums;
};

// The rules a run shows, in order: rule_order(m.rules()) on the x4 stack;
// on the DDR5 stack the slots (2 * line rule + rule) of the line rules shown.
std::vector<int> shown_rules(const Module& m);
// A rule's name, and on the DDR5 stack its slot's line rule ("" on x4).
const char* rule_name(const Module& m, int rule);
const char* line_rule_name(const Module& m, int rule);
// "as-built" on x4, "as-built one-chip" on the DDR5 stack: as messages name it.
std::string rule_label(const Module& m, int rule);

using Format = engine::Format;
Format parse_format(const std::string& text);  // throws engine::UsageError

std::string render(const Run& run, Format format);

// One row of the CSV: a year, rule and outcome, then the module's options
// (fit_low and fit_high, the FIT of the interval's ends, are the JSON's).
struct CsvRow {
    int years = 0;
    const char* rule = "";
    const char* outcome = "";
    double probability = 0;
    double ci_low = 0;
    double ci_high = 0;
    double fit = 0;
    double fit_low = 0;
    double fit_high = 0;
    std::uint64_t lifetimes = 0;
    std::uint64_t seed = 0;
    const char* line_rule = "";  // on the DDR5 stack
    int devices = 0;
    int ranks = 0;
    int banks = 0;
    int rows = 0;
    int columns = 0;
    double scrub_hours = 0;
    std::string rates;
    double fit_scale = 0;
    std::string mark;
    const char* method = "";
    int parity = 2;    // in the CSV only where the module is generic()
    int correct = 1;   // T
    // In the CSV only on the DDR5 stack.
    std::string stack;
    std::string on_die;
    std::string matrix;
    double cell_ber = 0;       // in the CSV only where the module is weak_or_thinned()
    double fault_density = 1;
};

// The CSV's column names, in order, and its rows.
std::vector<std::string> csv_columns();
// The same with parity and correct after them where the module needs them.
std::vector<std::string> csv_columns(const Module& m);
std::vector<CsvRow> csv_rows(const Run& run);

// The share of a rule's failures by the last year that came from each pair
// of fault modes that has any, by the pair's name ("bank+bit", the larger
// mode first), as the JSON's failure_pairs.
std::map<std::string, double> failure_pairs(const Run& run, int rule);
// With weak cells: the share of a rule's failures by the last year by what
// covers the failing codeword ("no fault", "one fault", "two or more
// faults"), as the JSON's failure_causes.
std::map<std::string, double> failure_causes(const Run& run, int rule);

// A file given to merge that cannot be used; the message names it.
using InputError = engine::InputError;
Run parse_run(const std::string& text, const std::string& name);
// Adds up all parts of one run, each exactly once, in part order.
Run merge_runs(const std::vector<std::pair<std::string, Run>>& inputs);

}  // namespace lifetime

#endif
