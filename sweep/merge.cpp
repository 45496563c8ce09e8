#include "merge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// "line L, column C" of the byte at 1-based offset byte (the parser counts
// the byte it stopped at).
std::string where(const std::string& text, std::size_t byte)
{
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    if (byte > text.size()) {
        return "it ends too early, at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Versions whose files this one reads: the counts of a plan do not depend on
// the version that ran it.
constexpr const char* kReadableVersions[] = {"1.0.0", "1.1.0"};
constexpr const char* kCode = "RS(18,16)";

// Written as a decimal string since 1.1.0, as a plain number before.
std::uint64_t seed_field(const json& obj, const std::string& name)
{
    const json& v = field(obj, "seed", name);
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        std::uint64_t seed = 0;
        bool ok = !text.empty() && text.size() <= 20;
        for (const char c : text) {
            ok = ok && c >= '0' && c <= '9';
        }
        if (ok) {
            errno = 0;
            char* end = nullptr;
            seed = std::strtoull(text.c_str(), &end, 10);
            ok = errno == 0 && *end == '\0';
        }
        if (!ok) {
            throw InputError(name + ": \"seed\" is not an unsigned 64-bit number");
        }
        return seed;
    }
    return unsigned_field(obj, "seed", name);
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

SweepResult parse_result(const std::string& text, const std::string& name)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library's own wording would mean little to a user: say where.
        throw InputError(name + ": not valid JSON: " + where(text, e.byte));
    } catch (const json::exception&) {
        throw InputError(name + ": not valid JSON: a number too large for any type");
    }
    try {
        return read_result(doc, name);
    } catch (const json::exception&) {
        throw InputError(name + ": not a JSON output of rs-sweep: a field has the wrong type");
    }
}

namespace {

SweepResult read_result(const json& doc, const std::string& name)
{
    if (!doc.is_object() || !doc.contains("program") || doc.at("program") != kProgramName) {
        throw InputError(name + ": not a JSON output of rs-sweep");
    }
    if (field(doc, "code", name) != kCode) {
        throw InputError(name + ": made for the code " + field(doc, "code", name).dump() + ", not " + kCode);
    }
    const json& version = field(doc, "version", name);
    bool readable = false;
    for (const char* v : kReadableVersions) {
        readable = readable || version == v;
    }
    if (!readable) {
        throw InputError(name + ": written by rs-sweep version " + version.dump() + ", which this version (" +
                         RS_SWEEP_VERSION + ") does not read");
    }
    if (doc.contains("until")) {
        throw InputError(name + ": a run made with --until, which is whole and has no parts to merge");
    }
    SweepResult r;
    r.plan.seed = seed_field(doc, name);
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
