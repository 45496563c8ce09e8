#include "report.h"

#include "exact.h"
#include "stats.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#ifndef RS_SWEEP_VERSION
#error "RS_SWEEP_VERSION must be defined by the build"
#endif

namespace sweep {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kOutcomes[] = {"dce", "due", "dme", "gs", "sdc"};
constexpr int kOutcomeCount = 5;

std::uint64_t count_of(const Tally& t, int outcome)
{
    switch (outcome) {
    case 0: return t.dce;
    case 1: return t.due;
    case 2: return t.dme;
    case 3: return t.gs;
    default: return t.dme + t.gs;
    }
}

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
    c.count = count_of(pc.rule[rule], outcome);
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
enum class Style { sci, fixed2, sig10, sig17, fixed4 };

std::string fmt(Style style, double v)
{
    if (std::isnan(v)) {
        return "-";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char buf[64];
    switch (style) {
    case Style::sci: std::snprintf(buf, sizeof buf, "%.6e", v); break;
    case Style::fixed2: std::snprintf(buf, sizeof buf, "%+.2f", v); break;
    case Style::sig10: std::snprintf(buf, sizeof buf, "%.10g", v); break;
    case Style::sig17: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    default: std::snprintf(buf, sizeof buf, "%.4f", v); break;
    }
    return buf;
}

std::string csv_num(Style style, double v)
{
    return std::isnan(v) ? "" : fmt(style, v);
}

std::string render_table(const SweepResult& r)
{
    std::string out = std::string(kProgramName) + " " + RS_SWEEP_VERSION + ": RS(18,16), seed " +
                      std::to_string(r.plan.seed) + ", " + std::to_string(r.plan.trials) +
                      " trials per number of errors";
    if (r.is_part) {
        out += ", part " + part_text(r);
    }
    out += "\n\n";
    char line[256];
    std::snprintf(line, sizeof line, "%6s  %-8s  %13s  %-7s  %13s  %12s  %-28s  %12s  %8s\n",
                  "errors", "rule", "trials", "outcome", "count", "rate", "95% interval (Wilson)", "exact",
                  "z");
    out += line;
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                const std::string interval = c.trials == 0 ? "-"
                                                           : "[" + fmt(Style::sci, c.ci.low) + ", " +
                                                                 fmt(Style::sci, c.ci.high) + "]";
                std::snprintf(line, sizeof line, "%6s  %-8s  %13s  %-7s  %13llu  %12s  %-28s  %12s  %8s\n",
                              o == 0 ? std::to_string(r.plan.errors[p]).c_str() : "",
                              o == 0 ? rule_name(rule) : "",
                              o == 0 ? std::to_string(c.trials).c_str() : "", kOutcomes[o],
                              static_cast<unsigned long long>(c.count), fmt(Style::sci, c.rate).c_str(),
                              interval.c_str(), fmt(Style::sci, c.exact_d).c_str(), fmt(Style::fixed2, c.z).c_str());
                out += line;
            }
        }
        out += "\n";
    }
    out += "sdc = dme + gs; z = (count - trials * exact) / sqrt(trials * exact * (1 - exact))\n";
    return out;
}

std::string render_csv(const SweepResult& r)
{
    std::string out = "seed,errors,rule,outcome,trials,count,rate,ci_low,ci_high,exact,z\n";
    for (std::size_t p = 0; p < r.points.size(); p++) {
        for (int rule = 0; rule < kRules; rule++) {
            for (int o = 0; o < kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                out += std::to_string(r.plan.seed) + "," + std::to_string(r.plan.errors[p]) + "," +
                       rule_name(rule) + "," + kOutcomes[o] + "," + std::to_string(c.trials) + "," +
                       std::to_string(c.count) + "," + csv_num(Style::sig10, c.rate) + "," +
                       csv_num(Style::sig10, c.ci.low) + "," + csv_num(Style::sig10, c.ci.high) + "," +
                       csv_num(Style::sig17, c.exact_d) + "," + csv_num(Style::fixed4, c.z) + "\n";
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
    doc["seed"] = r.plan.seed;
    doc["trials"] = r.plan.trials;
    doc["errors"] = r.plan.errors;
    doc["chunk_trials"] = kChunkTrials;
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
