// --precision: which of a point's reported rates are within R of themselves,
// the run that stops each point once all are, and how a point that reached
// its cap first is reported.
#ifndef RS_SWEEP_PRECISION_H
#define RS_SWEEP_PRECISION_H

#include "model/runner.h"
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

// One rate a point reports, a row of its table and CSV, as printed.
struct ReportedRate {
    std::string name;  // "as-built dme"; on the DDR5 stack "bounded one-chip sdc"
    std::uint64_t count = 0;
    double rate = 0;  // rate and interval are NaN without trials
    double low = 0;
    double high = 0;
    double exact = 0;  // the exact rate, or a --ber point's exact sum
    // An exact rate lies in [exact, exact + bound]: 0 for an exact fraction.
    // NaN where the rate is not exact (simulated, or exact + stratified).
    double bound = 0;
    // The rate the code's structure fixes (0 or 1, exact/fixed.h), -1 where
    // it fixes none; for --precision alone: the outputs print the rate as
    // the trials give it.
    int fixed = -1;
};

// The rates of one point, from report.cpp and ddr5_report.cpp.
std::vector<ReportedRate> reported_rates(const SweepResult& r, std::size_t point);
std::vector<ReportedRate> line_reported_rates(const SweepResult& r, std::size_t point);

// Whether a rate is within rel of itself: exact (its bound at most rel of
// it, so also a rate exactly 0), fixed by the structure and so far what
// the trials give, or its printed 95% interval's half-width at most rel
// times its printed rate. A count of 0 of any other simulated rate is never
// within: its rate is 0 and its interval is not.
bool within(const ReportedRate& x, double rel);

// Whether every rate point reports is within plan.precision.
bool precise(const SweepResult& r, std::size_t point);

// Whether the run's points stop by a rule, --until or --precision.
bool stopping(const engine::Plan& plan);

// "until", "precision" or "cap": why a point under a stopping rule ended.
const char* stop_reason(const SweepResult& r, std::size_t point);

// "until every rate is within 0.01 of itself (95% half-width)".
std::string precision_text(double rel);

// The trials of r's plan on jobs workers: under --precision each point
// stops at the end of the first chunk at which it is precise.
std::vector<engine::PointCounts> run_trials(const SweepResult& r, unsigned jobs, const engine::ProgressFn& progress);

// For each point that reached its cap before its precision, a line
// "--precision 0.01 not reached in 1000000 lines at ber 0.01, held by
// as-built one-chip sdc and bounded one-chip sdc (none seen)".
std::vector<std::string> precision_shortfall(const SweepResult& r);

}  // namespace sweep

#endif
