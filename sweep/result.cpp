#include "result.h"

#include "exact.h"
#include "stats.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <map>

#ifndef RS_SWEEP_VERSION
#error "RS_SWEEP_VERSION must be defined by the build"
#endif

namespace sweep {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kProgram = "rs-sweep";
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

std::string part_text(const SweepResult& r)
{
    return std::to_string(r.plan.part.index) + " of " + std::to_string(r.plan.part.count);
}

std::string render_table(const SweepResult& r)
{
    std::string out = std::string(kProgram) + " " + RS_SWEEP_VERSION + ": RS(18,16), seed " +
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
    doc["program"] = kProgram;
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

// Field access that names the file and the field when the shape is wrong.
const json& field(const json& obj, const char* key, const std::string& name)
{
    if (!obj.is_object() || !obj.contains(key)) {
        throw InputError(name + ": no field \"" + key + "\"");
    }
    return obj.at(key);
}

std::uint64_t unsigned_field(const json& obj, const char* key, const std::string& name)
{
    const json& v = field(obj, key, name);
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        throw InputError(name + ": \"" + key + "\" is not a non-negative whole number");
    }
    return v.get<std::uint64_t>();
}

std::string plan_text(const Plan& p)
{
    std::string ks;
    for (const int k : p.errors) {
        ks += (ks.empty() ? "" : ",") + std::to_string(k);
    }
    return "seed " + std::to_string(p.seed) + ", " + std::to_string(p.trials) + " trials, errors " + ks;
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

SweepResult parse_result(const std::string& text, const std::string& name)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        throw InputError(name + ": not valid JSON (" + e.what() + ")");
    }
    if (!doc.is_object() || !doc.contains("program") || doc["program"] != kProgram) {
        throw InputError(name + ": not a JSON output of rs-sweep");
    }
    SweepResult r;
    r.plan.seed = unsigned_field(doc, "seed", name);
    r.plan.trials = unsigned_field(doc, "trials", name);
    if (r.plan.trials < 1 || r.plan.trials > kMaxTrials) {
        throw InputError(name + ": \"trials\" is out of range");
    }
    if (unsigned_field(doc, "chunk_trials", name) != kChunkTrials) {
        throw InputError(name + ": made with chunks of " + field(doc, "chunk_trials", name).dump() +
                         " trials, this program uses " + std::to_string(kChunkTrials));
    }
    const json& ks = field(doc, "errors", name);
    if (!ks.is_array() || ks.empty()) {
        throw InputError(name + ": \"errors\" is not a list of numbers of errors");
    }
    for (const json& k : ks) {
        if (!k.is_number_integer() || k.get<int>() < kMinErrors || k.get<int>() > kMaxErrors ||
            (!r.plan.errors.empty() && k.get<int>() <= r.plan.errors.back())) {
            throw InputError(name + ": \"errors\" is not an ascending list of numbers in 1..18");
        }
        r.plan.errors.push_back(k.get<int>());
    }
    if (doc.contains("part")) {
        const json& part = doc["part"];
        r.is_part = true;
        r.plan.part.index = unsigned_field(part, "index", name);
        r.plan.part.count = unsigned_field(part, "count", name);
        if (r.plan.part.count < 1 || r.plan.part.count > kMaxParts || r.plan.part.index < 1 ||
            r.plan.part.index > r.plan.part.count) {
            throw InputError(name + ": \"part\" is not a part I of N with 1 <= I <= N");
        }
    }

    r.points.assign(r.plan.errors.size(), PointCounts{});
    std::vector<int> seen(r.plan.errors.size() * kRules, 0);
    const json& points = field(doc, "points", name);
    if (!points.is_array()) {
        throw InputError(name + ": \"points\" is not a list");
    }
    for (const json& pt : points) {
        const std::uint64_t k64 = unsigned_field(pt, "errors", name);
        const int k = k64 <= kMaxErrors ? static_cast<int>(k64) : -1;
        const json& rule_j = field(pt, "rule", name);
        int rule = -1;
        for (int i = 0; i < kRules; i++) {
            if (rule_j == rule_name(i)) {
                rule = i;
            }
        }
        std::size_t p = 0;
        while (p < r.plan.errors.size() && r.plan.errors[p] != k) {
            p++;
        }
        if (rule < 0 || p == r.plan.errors.size()) {
            throw InputError(name + ": a point for " + std::to_string(k) + " errors, rule " +
                             rule_j.dump() + ", is not part of this run");
        }
        if (seen[p * kRules + static_cast<std::size_t>(rule)]++ != 0) {
            throw InputError(name + ": the point for " + std::to_string(k) + " errors, rule " +
                             rule_name(rule) + ", appears twice");
        }
        Tally t;
        t.dce = unsigned_field(pt, "dce", name);
        t.due = unsigned_field(pt, "due", name);
        t.dme = unsigned_field(pt, "dme", name);
        t.gs = unsigned_field(pt, "gs", name);
        const std::uint64_t trials = unsigned_field(pt, "trials", name);
        if (trials != part_trials(r.plan, p) || t.dce + t.due + t.dme + t.gs != trials) {
            throw InputError(name + ": the counts for " + std::to_string(k) + " errors, rule " +
                             rule_name(rule) + ", do not add up to the trials of its part");
        }
        r.points[p].trials = trials;
        r.points[p].rule[rule] = t;
    }
    for (std::size_t i = 0; i < seen.size(); i++) {
        if (seen[i] == 0) {
            throw InputError(name + ": no point for " + std::to_string(r.plan.errors[i / kRules]) +
                             " errors, rule " + rule_name(static_cast<int>(i % kRules)));
        }
    }
    return r;
}

SweepResult merge_results(const std::vector<std::pair<std::string, SweepResult>>& inputs)
{
    if (inputs.empty()) {
        throw InputError("nothing to merge");
    }
    const auto& [first_name, first] = inputs.front();
    SweepResult merged;
    merged.plan = first.plan;
    merged.plan.part = Part{};
    merged.points.assign(first.plan.errors.size(), PointCounts{});
    std::map<std::uint64_t, std::string> parts;
    for (const auto& [name, r] : inputs) {
        if (r.plan.seed != first.plan.seed || r.plan.trials != first.plan.trials ||
            r.plan.errors != first.plan.errors) {
            throw InputError(name + ": a different run (" + plan_text(r.plan) + ") from " +
                             first_name + " (" + plan_text(first.plan) + ")");
        }
        if (r.plan.part.count != first.plan.part.count) {
            throw InputError(name + ": part " + part_text(r) + " does not belong with " +
                             first_name + ", part " + part_text(first));
        }
        const auto [it, fresh] = parts.emplace(r.plan.part.index, name);
        if (!fresh) {
            throw InputError(name + ": part " + part_text(r) + " overlaps " + it->second +
                             ", which holds the same part");
        }
        for (std::size_t p = 0; p < r.points.size(); p++) {
            add(merged.points[p], r.points[p]);
        }
    }
    for (std::uint64_t i = 1; i <= first.plan.part.count; i++) {
        if (parts.count(i) == 0) {
            throw InputError("part " + std::to_string(i) + " of " + std::to_string(first.plan.part.count) +
                             " of the run in " + first_name + " is missing");
        }
    }
    return merged;
}

}  // namespace sweep
