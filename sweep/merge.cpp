#include "merge.h"

#include <nlohmann/json.hpp>

#include <map>

namespace sweep {

namespace {

using json = nlohmann::ordered_json;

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

SweepResult read_result(const json& doc, const std::string& name);  // the fields, once parsed

std::string plan_text(const Plan& p)
{
    std::string ks;
    for (const int k : p.errors) {
        ks += (ks.empty() ? "" : ",") + std::to_string(k);
    }
    return "seed " + std::to_string(p.seed) + ", " + std::to_string(p.trials) + " trials, errors " + ks;
}

}  // namespace

SweepResult parse_result(const std::string& text, const std::string& name)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for any type.
        throw InputError(name + ": not valid JSON (" + e.what() + ")");
    }
    try {
        return read_result(doc, name);
    } catch (const json::exception& e) {
        throw InputError(name + ": not a JSON output of rs-sweep (" + e.what() + ")");
    }
}

namespace {

SweepResult read_result(const json& doc, const std::string& name)
{
    if (!doc.is_object() || !doc.contains("program") || doc.at("program") != kProgramName) {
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
        if (!k.is_number_unsigned() || k.get<std::uint64_t>() < kMinErrors ||
            k.get<std::uint64_t>() > kMaxErrors ||
            (!r.plan.errors.empty() && k.get<int>() <= r.plan.errors.back())) {
            throw InputError(name + ": \"errors\" is not an ascending list of numbers in 1..18");
        }
        r.plan.errors.push_back(k.get<int>());
    }
    if (doc.contains("part")) {
        const json& part = doc.at("part");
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
        // Each count within the trials first, so that the sum cannot wrap.
        if (trials != part_trials(r.plan, p) || t.dce > trials || t.due > trials || t.dme > trials ||
            t.gs > trials || t.dce + t.due + t.dme + t.gs != trials) {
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

}  // namespace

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
