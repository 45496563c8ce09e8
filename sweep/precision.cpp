// --precision: the test of a point's rates, the run under it, and the
// shortfall of a point that reached its cap first.
#include "precision.h"

#include "ddr5_report.h"

#include <cmath>
#include <cstdio>

namespace sweep {

bool within(const ReportedRate& x, double rel)
{
    if (std::isfinite(x.bound) && x.bound <= rel * x.exact) {
        return true;
    }
    // A trial that contradicted the structure would be a fault in the
    // codec: such a rate is held, not passed. NaN (no trials) compares false.
    if (x.fixed >= 0) {
        return x.rate == x.fixed;
    }
    return (x.high - x.low) / 2 <= rel * x.rate;
}

namespace {

std::vector<ReportedRate> rates_of(const SweepResult& r, std::size_t point)
{
    return is_line_run(r) ? line_reported_rates(r, point) : reported_rates(r, point);
}

}  // namespace

bool precise(const SweepResult& r, std::size_t point)
{
    for (const ReportedRate& x : rates_of(r, point)) {
        if (!within(x, r.plan.precision)) {
            return false;
        }
    }
    return true;
}

bool stopping(const engine::Plan& plan)
{
    return plan.until.active || plan.precision > 0;
}

const char* stop_reason(const SweepResult& r, std::size_t point)
{
    if (r.plan.until.active) {
        return engine::outcome_count(r.points[point].rule[engine::as_built], r.plan.until.outcome) >=
                       r.plan.until.count
                   ? "until"
                   : "cap";
    }
    return precise(r, point) ? "precision" : "cap";
}

std::string precision_text(double rel)
{
    char text[96];
    std::snprintf(text, sizeof text, "until every rate is within %g of itself (95%% half-width)", rel);
    return text;
}

std::vector<engine::PointCounts> run_trials(const SweepResult& r, unsigned jobs, const engine::ProgressFn& progress)
{
    if (r.plan.precision <= 0) {
        return engine::run_plan(r.plan, jobs, progress);
    }
    // The test reads a point's rates as the report prints them, from a
    // result that holds the counts so far.
    SweepResult probe = r;
    probe.points.assign(r.plan.points.size(), engine::PointCounts{});
    return engine::run_plan(r.plan, jobs, progress, [&probe](std::size_t point, const engine::PointCounts& sum) {
        probe.points[point] = sum;
        return precise(probe, point);
    });
}

std::vector<std::string> precision_shortfall(const SweepResult& r)
{
    std::vector<std::string> out;
    if (r.plan.precision <= 0 || r.exact_only) {
        return out;
    }
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        std::vector<std::string> held;
        for (const ReportedRate& x : rates_of(r, p)) {
            if (!within(x, r.plan.precision)) {
                held.push_back(x.name + (x.count == 0 ? " (none seen)" : ""));
            }
        }
        if (held.empty()) {
            continue;
        }
        const std::uint64_t n = r.points[p].trials;
        char head[128];
        std::snprintf(head, sizeof head, "--precision %g not reached in %llu %s at ", r.plan.precision,
                      static_cast<unsigned long long>(n),
                      is_line_run(r) ? (n == 1 ? "line" : "lines") : (n == 1 ? "trial" : "trials"));
        std::string line = head + engine::label(r.plan.points[p]) + ", held by ";
        for (std::size_t i = 0; i < held.size(); i++) {
            line += (i == 0 ? "" : (i + 1 == held.size() ? " and " : ", ")) + held[i];
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace sweep
