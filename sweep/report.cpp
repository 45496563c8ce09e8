#include "report.h"

#include "exact.h"
#include "stats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifndef RS_SWEEP_VERSION
#error "RS_SWEEP_VERSION must be defined by the build"
#endif

namespace sweep {

namespace {

using json = nlohmann::ordered_json;

constexpr const auto& kOutcomes = kOutcomeNames;

mpq_class exact_of(const ExactRates& e, int outcome)
{
    switch (outcome) {
    case 0: return e.dce;
    case 1: return e.due;
    case 2: return e.dme;
    case 3: return e.gs;
    default: return e.dme + e.gs;
    }
}

// One outcome of one (errors, rule) point, with everything derived from it.
struct Cell {
    std::uint64_t trials;
    std::uint64_t count;
    double rate;
    Interval ci;
    mpq_class exact;
    double exact_d;
    double z;
};

Cell cell(const SweepResult& r, std::size_t point, int rule, int outcome)
{
    const PointCounts& pc = r.points[point];
    Cell c;
    c.trials = pc.trials;
    c.count = outcome_count(pc.rule[rule], outcome);
    c.exact = exact_of(exact_rates()[static_cast<std::size_t>(r.plan.errors[point])][static_cast<std::size_t>(rule)], outcome);
    c.exact_d = c.exact.get_d();
    if (c.trials > 0) {
        c.rate = static_cast<double>(c.count) / static_cast<double>(c.trials);
        c.ci = wilson95(c.count, c.trials);
        c.z = z_score(c.count, c.trials, c.exact_d);
    } else {
        c.rate = std::nan("");
        c.ci = {std::nan(""), std::nan("")};
        c.z = std::nan("");
    }
    return c;
}

// Numbers as printed: sci for rates, fixed for z-scores, "-" for none.
enum class Style { sci, fixed2, sig, sig17, fixed4 };

std::string fmt(Style style, double v, int digits = 6)
{
    if (std::isnan(v)) {
        return "-";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char buf[64];
    switch (style) {
    case Style::sci: std::snprintf(buf, sizeof buf, "%.*e", digits, v); break;
    case Style::fixed2: std::snprintf(buf, sizeof buf, "%+.2f", v); break;
    case Style::sig: std::snprintf(buf, sizeof buf, "%.*g", digits, v); break;
    case Style::sig17: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    default: std::snprintf(buf, sizeof buf, "%.4f", v); break;
    }
    return buf;
}

std::string csv_num(Style style, double v, int digits = 10)
{
    return std::isnan(v) ? "" : fmt(style, v, digits);
}

// The fewest digits, from least on, at which the rate and the ends of its
// interval that differ as numbers also differ as printed: at 10^15 trials a
// rate near 1 needs far more than six.
int digits_to_tell_apart(Style style, const Cell& c, int least)
{
    if (c.trials == 0) {
        return least;
    }
    const double v[] = {c.ci.low, c.rate, c.ci.high};
    int digits = least;
    for (; digits < 17; digits++) {
        bool apart = true;
        for (int i = 0; i < 2; i++) {
            if (v[i] != v[i + 1] && fmt(style, v[i], digits) == fmt(style, v[i + 1], digits)) {
                apart = false;
            }
        }
        if (apart) {
            break;
        }
    }
    return digits;
}

// "until gs = 1000" or "cap": why a point under --until ended.
const char* stop_reason(const SweepResult& r, std::size_t point)
{
    return outcome_count(r.points[point].rule[as_built], r.plan.until.outcome) >= r.plan.until.count ? "until"
                                                                                                       : "cap";
}

std::string until_text(const Until& u)
{
    return std::string(kOutcomeNames[u.outcome]) + " = " + std::to_string(u.count);
}

std::string render_table(const SweepResult& r)
{
    std::string out = std::string(kProgramName) + " " + RS_SWEEP_VERSION + ": RS(18,16), seed " +
                      std::to_string(r.plan.seed) + ", ";
    if (r.plan.until.active) {
        out += "until " + until_text(r.plan.until) + " (as-built), at most " + std::to_string(r.plan.trials) +
               " trials per number of errors";
    } else {
        out += std::to_string(r.plan.trials) + " trials per number of errors";
    }
    if (r.is_part) {
        out += ", part " + part_text(r);
    }
    out += "\n\n";

    // One precision for the whole table keeps its columns aligned.
    int digits = 6;
    int z_width = 8;
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                digits = std::max(digits, digits_to_tell_apart(Style::sci, c, 6));
                z_width = std::max(z_width, static_cast<int>(fmt(Style::fixed2, c.z).size()));
            }
        }
    }
    const int num_width = digits + 6;  // d.ddde-xx
    const int interval_width = 2 * num_width + 4;
    const bool until = r.plan.until.active;

    auto row = [&](const std::string& errors, const std::string& rule, const std::string& trials,
                   const std::string& outcome, const std::string& count, const std::string& rate,
                   const std::string& interval, const std::string& exact, const std::string& z,
                   const std::string& stop) {
        char line[512];
        std::snprintf(line, sizeof line, "%6s  %-8s  %16s  %-7s  %16s  %*s  %-*s  %*s  %*s", errors.c_str(),
                      rule.c_str(), trials.c_str(), outcome.c_str(), count.c_str(), num_width, rate.c_str(),
                      interval_width, interval.c_str(), num_width, exact.c_str(), z_width, z.c_str());
        std::string text = line;
        if (until && !stop.empty()) {
            text += "  " + stop;
        }
        out += text + "\n";
    };
    row("errors", "rule", "trials", "outcome", "count", "rate", "95% interval (Wilson)", "exact", "z", "stop");
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                const std::string interval = c.trials == 0 ? "-"
                                                           : "[" + fmt(Style::sci, c.ci.low, digits) + ", " +
                                                                 fmt(Style::sci, c.ci.high, digits) + "]";
                const bool first = o == 0;
                row(first ? std::to_string(r.plan.errors[p]) : "", first ? rule_name(rule) : "",
                    first ? std::to_string(c.trials) : "", kOutcomes[o], std::to_string(c.count),
                    fmt(Style::sci, c.rate, digits), interval, fmt(Style::sci, c.exact_d, digits),
                    fmt(Style::fixed2, c.z), first ? stop_reason(r, p) : "");
            }
        }
        out += "\n";
    }
    out += "sdc = dme + gs; z = (count - trials * exact) / sqrt(trials * exact * (1 - exact))\n";
    if (until) {
        out += "stop: until = the count was reached; cap = the run stopped at the most trials allowed\n";
    }
    return out;
}

std::string render_csv(const SweepResult& r)
{
    const bool until = r.plan.until.active;
    std::string out = "seed,errors,rule,outcome,trials,count,rate,ci_low,ci_high,exact,z";
    out += until ? ",stopped\n" : "\n";
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                const int digits = digits_to_tell_apart(Style::sig, c, 10);
                out += std::to_string(r.plan.seed) + "," + std::to_string(r.plan.errors[p]) + "," +
                       rule_name(rule) + "," + kOutcomes[o] + "," + std::to_string(c.trials) + "," +
                       std::to_string(c.count) + "," + csv_num(Style::sig, c.rate, digits) + "," +
                       csv_num(Style::sig, c.ci.low, digits) + "," + csv_num(Style::sig, c.ci.high, digits) + "," +
                       csv_num(Style::sig17, c.exact_d) + "," + csv_num(Style::fixed4, c.z);
                out += until ? std::string(",") + stop_reason(r, p) + "\n" : "\n";
            }
        }
    }
    return out;
}

json number_or_null(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

std::string render_json(const SweepResult& r)
{
    json doc;
    doc["program"] = kProgramName;
    doc["version"] = RS_SWEEP_VERSION;
    doc["code"] = "RS(18,16)";
    // As a string: JSON readers that hold numbers as doubles (jq 1.6,
    // JavaScript) would round a 64-bit seed.
    doc["seed"] = std::to_string(r.plan.seed);
    doc["trials"] = r.plan.trials;
    doc["errors"] = r.plan.errors;
    doc["chunk_trials"] = kChunkTrials;
    if (r.plan.until.active) {
        doc["until"] = {{"outcome", kOutcomeNames[r.plan.until.outcome]},
                        {"count", r.plan.until.count},
                        {"rule", rule_name(as_built)}};
    }
    if (r.is_part) {
        const UnitRange u = part_units(r.plan);
        doc["part"] = {{"index", r.plan.part.index},
                       {"count", r.plan.part.count},
                       {"first_chunk", u.first},
                       {"end_chunk", u.end}};
    }
    json points = json::array();
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            json pt;
            pt["errors"] = r.plan.errors[p];
            pt["rule"] = rule_name(rule);
            pt["trials"] = r.points[p].trials;
            if (r.plan.until.active) {
                pt["stopped"] = stop_reason(r, p);
            }
            json exact;
            json fraction;
            json rate;
            json ci;
            json z;
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                pt[kOutcomes[o]] = c.count;
                exact[kOutcomes[o]] = c.exact_d;
                fraction[kOutcomes[o]] = c.exact.get_str();
                rate[kOutcomes[o]] = number_or_null(c.rate);
                ci[kOutcomes[o]] = c.trials == 0 ? json(nullptr)
                                                 : json::array({c.ci.low, c.ci.high});
                z[kOutcomes[o]] = number_or_null(c.z);
            }
            pt["exact"] = exact;
            pt["exact_fraction"] = fraction;
            pt["rate"] = rate;
            pt["ci95"] = ci;
            pt["z"] = z;
            points.push_back(pt);
        }
    }
    doc["points"] = points;
    return doc.dump(2) + "\n";
}

}  // namespace

Format parse_format(const std::string& text)
{
    if (text == "table") {
        return Format::table;
    }
    if (text == "csv") {
        return Format::csv;
    }
    if (text == "json") {
        return Format::json;
    }
    throw UsageError("--format: '" + text + "' is not one of table, csv, json");
}

std::string render(const SweepResult& result, Format format)
{
    switch (format) {
    case Format::table: return render_table(result);
    case Format::csv: return render_csv(result);
    default: return render_json(result);
    }
}

}  // namespace sweep
