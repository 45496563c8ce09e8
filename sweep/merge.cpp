/*
 * Turns the JSON text of earlier runs back into SweepResults and adds the counts of a run's parts
 * into one result. parse_result parses the text and hands the document to read_result, which first
 * settles the settings common to the run in one base scenario, then the list of points, and last
 * the counts, each step checked against the ones before it. merge_results takes the results so
 * read, holds each of them against the first input, and sums the counts point by point. Input that
 * does not fit ends in an InputError whose text names the file.
 */
#include "merge.h"

#include "json_fields.h"

#include "ddr5_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace sweep {

namespace {

using json = nlohmann::ordered_json;

// Declared ahead because parse_result calls it from outside the unnamed namespace, while its body
// and helpers come further down.
SweepResult read_result(const json& doc, const std::string& name);  // the fields, once parsed

// "line L, column C" of the byte at 1-based offset byte (the parser counts
// the byte it stopped at).
std::string where(const std::string& text, std::size_t byte)
{
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    // Columns count bytes, so a character of several UTF-8 bytes moves the column by more than
    // one.
    for (std::size_t i = 0; i < end; i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    // An offset beyond the last byte means the parser ran out of text, so the message speaks of
    // the end and not of a bad character.
    if (byte > text.size()) {
        return "it ends too early, at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Versions whose files this one reads: the counts of a plan do not depend on
// the version that ran it.
constexpr const char* kReadableVersions[] = {"1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0"};

// Written as a decimal string since 1.1.0, as a plain number before.
std::uint64_t seed_field(const json& obj, const std::string& name)
{
    const json& v = field(obj, "seed", name);
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        std::uint64_t seed = 0;
        // The largest 64-bit value, 18446744073709551615, has 20 digits. Longer text is refused,
        // even if the extra digits are leading zeros.
        bool ok = !text.empty() && text.size() <= 20;
        for (const char c : text) {
            // strtoull would accept leading spaces and a sign, and would wrap "-1" to a huge seed,
            // so anything but digits is refused before the call.
            ok = ok && c >= '0' && c <= '9';
        }
        if (ok) {
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would fail a good seed. The check is still needed after the length test:
            // 99999999999999999999 has 20 digits and does not fit.
            errno = 0;
            char* end = nullptr;
            seed = std::strtoull(text.c_str(), &end, 10);
            ok = errno == 0 && *end == '\0';
        }
        if (!ok) {
            throw engine::InputError(name + ": \"seed\" is not an unsigned 64-bit number");
        }
        return seed;
    }
    return unsigned_field(obj, "seed", name);
}

// Describes a run in the message about parts that differ. Code and marked bytes are taken from the
// first point, so the plan must have at least one.
std::string plan_text(const engine::Plan& p)
{
    std::string points;
    for (const engine::Scenario& s : p.points) {
        points += (points.empty() ? "" : ", ") + label(s);
    }
    const engine::Scenario& s0 = p.points.front();
    return "seed " + std::to_string(p.seed) + ", " + std::to_string(p.trials) + " trials, " + engine::code_name(s0.length, s0.parity) +
           ", " + std::to_string(s0.erasures) + " marked, " + points;
}

// Whether a point's value in a file (k as a number, the pattern or p as a
// string) names the scenario.
bool names(const json& value, const engine::Scenario& s)
{
    // The comparison is by text: k = 3 must dump as "3", and a pattern or p must be spelled as
    // value_text spells it. An equal number written another way does not match.
    const bool counted = s.model == engine::Model::bytes || s.model == engine::Model::bits;
    if (counted) {
        return value.is_number_unsigned() && value.dump() == engine::value_text(s);
    }
    return value.is_string() && value.get<std::string>() == engine::value_text(s);
}

}  // namespace

// Works in two stages so that bad syntax and a wrong field type get different messages. An
// InputError thrown by read_result passes through both stages unchanged, as neither handler is for
// it.
SweepResult parse_result(const std::string& text, const std::string& name)
{
    json doc;
    try {
        // parse_error derives from json::exception, so its handler has to come first. What reaches
        // the second one is a number the library cannot hold, such as 1e999.
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library's own wording would mean little to a user: say where.
        throw engine::InputError(name + ": not valid JSON: " + where(text, e.byte));
    } catch (const json::exception&) {
        throw engine::InputError(name + ": not valid JSON: a number too large for any type");
    }
    try {
        return read_result(doc, name);
    } catch (const json::exception&) {
        throw engine::InputError(name + ": not a JSON output of rs-sweep: a field has the wrong type");
    }
}

namespace {

// A point's value as the CLI would take it, so that a file cannot hold a
// scenario the program could not run.
engine::Scenario scenario_of(const json& value, const engine::Scenario& base, const std::string& name)
{
    // Starting from base carries the model and the settings common to the run over to the point;
    // the switch fills in just the value that differs between points.
    engine::Scenario s = base;
    // UsageError serves as the local signal for a bad value. Those thrown here and those of the
    // list parsers end in the same handler, which puts the file's name and the value into one
    // message, so the empty texts are not shown.
    try {
        switch (s.model) {
        case engine::Model::bytes:
        case engine::Model::bits: {
            // The most errors a word can take: with 16 free bytes, k runs from 1 to 16 for bytes
            // and from 1 to 128 for bits. The range is tested on the 64-bit value, before get<int>
            // narrows it; otherwise 4294967297 could pass as 1.
            const int max = s.model == engine::Model::bytes ? s.free_bytes() : 8 * s.free_bytes();
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() < 1 ||
                value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
                throw engine::UsageError("");
            }
            s.k = value.get<int>();
            break;
        }
        case engine::Model::pattern: {
            if (!value.is_string()) {
                throw engine::UsageError("");
            }
            const auto patterns = engine::parse_pattern_list(value.get<std::string>(), s.free_bytes());
            // The text must give exactly one pattern and also hold no comma, so a list that comes
            // down to a single pattern is refused too.
            if (patterns.size() != 1 || value.get<std::string>().find(',') != std::string::npos) {
                throw engine::UsageError("");
            }
            s.pattern = patterns[0];
            break;
        }
        default: {
            if (!value.is_string() || value.get<std::string>().find(',') != std::string::npos) {
                throw engine::UsageError("");
            }
            // The list parser judges the text, and p is then read from the text it returned, so
            // that ber and p of the scenario describe the same rate.
            s.ber = engine::parse_ber_list(value.get<std::string>()).at(0);
            s.p = std::strtod(s.ber.c_str(), nullptr);
            break;
        }
        }
    } catch (const engine::UsageError&) {
        throw engine::InputError(name + ": " + value.dump() + " is not a " + model_name(s.model) + " value of this run");
    }
    return s;
}

// A missing key gives the fallback without a range check, so a caller may pass one outside lo to
// hi. lo and hi must not be negative, as both are cast to unsigned for a comparison that comes
// before the narrowing to int.
int int_field(const json& obj, const char* key, const std::string& name, int fallback, int lo, int hi)
{
    if (!obj.contains(key)) {
        return fallback;
    }
    const std::uint64_t v = unsigned_field(obj, key, name);
    if (v < static_cast<std::uint64_t>(lo) || v > static_cast<std::uint64_t>(hi)) {
        throw engine::InputError(name + ": \"" + key + "\" is out of range");
    }
    return static_cast<int>(v);
}

SweepResult read_result(const json& doc, const std::string& name)
{
    // Program and version are settled before other fields are read, so a foreign or unreadable
    // file is reported as such and not by the first field it happens to lack.
    if (!doc.is_object() || !doc.contains("program") || doc.at("program") != kProgramName) {
        throw engine::InputError(name + ": not a JSON output of rs-sweep");
    }
    const json& version = field(doc, "version", name);
    bool readable = false;
    for (const char* v : kReadableVersions) {
        readable = readable || version == v;
    }
    if (!readable) {
        throw engine::InputError(name + ": written by rs-sweep version " + version.dump() + ", which this version (" +
                         RS_SWEEP_VERSION + ") does not read");
    }
    // Files with a "stack" field have their own reader; the checks from here on are for runs
    // without one.
    if (doc.contains("stack")) {
        return read_line_result(doc, name);
    }
    refuse_stopped_run(doc, name);
    if (doc.contains("exact_only")) {
        throw engine::InputError(name + ": exact rates only, with no trials to merge");
    }
    // Version 1.0.0 wrote neither length, erasures nor model: 18 bytes,
    // none marked, byte errors.
    engine::Scenario base;
    // Written beyond two parity bytes and with --correct only.
    base.parity = int_field(doc, "parity", name, engine::kDefaultParity, engine::kDefaultParity, engine::kMaxParityBytes);
    // The order matters: parity sets the least length and the most marked bytes, and parity and
    // erasures together limit correct. With parity 4, the length starts at 5, and one marked byte
    // leaves (4 - 1) / 2 = 1 as the largest correct.
    base.length = int_field(doc, "length", name, engine::kDefaultLength, base.parity + 1, engine::kMaxLength);
    base.erasures = int_field(doc, "erasures", name, 0, 0,
                              base.parity == engine::kDefaultParity ? engine::kMaxErasures : base.parity);
    // render_json writes null when no correction limit was set, so null leaves the scenario's
    // default in place, just as a missing field does.
    if (doc.contains("correct") && !doc.at("correct").is_null()) {
        base.correct = int_field(doc, "correct", name, -1, 0, (base.parity - base.erasures) / 2);
    }
    if (doc.contains("parity") && !base.generic()) {
        // 1.2.0 wrote no such field: a file with it is of the generic codec.
        base.correct = base.radius();
    }
    if (doc.contains("model")) {
        const json& m = doc.at("model");
        bool known = false;
        for (const engine::Model model : {engine::Model::bytes, engine::Model::bits, engine::Model::pattern, engine::Model::ber}) {
            if (m == engine::model_name(model)) {
                base.model = model;
                known = true;
            }
        }
        if (!known) {
            throw engine::InputError(name + ": \"model\" " + m.dump() + " is not one of bytes, bits, pattern, ber");
        }
    }
    // The name is built again from length and parity and must equal the one in the file, which
    // catches a file whose fields contradict each other.
    if (field(doc, "code", name) != engine::code_name(base.length, base.parity)) {
        throw engine::InputError(name + ": made for the code " + field(doc, "code", name).dump() + ", not " +
                         engine::code_name(base.length, base.parity));
    }
    SweepResult r;
    r.plan.seed = seed_field(doc, name);
    r.plan.trials = unsigned_field(doc, "trials", name);
    if (r.plan.trials < 1 || r.plan.trials > engine::kMaxTrials) {
        throw engine::InputError(name + ": \"trials\" is out of range");
    }
    // Parts are divided in whole chunks. With another chunk size, the share worked out below by
    // part_trials would not be the one the file's trials came from.
    if (unsigned_field(doc, "chunk_trials", name) != engine::kChunkTrials) {
        throw engine::InputError(name + ": made with chunks of " + field(doc, "chunk_trials", name).dump() +
                         " trials, this program uses " + std::to_string(engine::kChunkTrials));
    }
    const char* values_key = doc.contains("values") ? "values" : "errors";  // 1.0.0 wrote errors alone
    const json& values = field(doc, values_key, name);
    // A file may hold the list under both keys, as render_json does for byte errors; the two must
    // then be equal, since one of them alone is used.
    if (!values.is_array() || values.empty() || (doc.contains("errors") && doc.at("errors") != values)) {
        throw engine::InputError(name + ": \"" + values_key + "\" is not a list of the run's points");
    }
    for (const json& v : values) {
        const engine::Scenario s = scenario_of(v, base, name);
        // The search by names() further down stops at the first match, so a second copy of a point
        // would stay without counts.
        if (std::find(r.plan.points.begin(), r.plan.points.end(), s) != r.plan.points.end()) {
            throw engine::InputError(name + ": the point " + engine::label(s) + " appears twice in \"values\"");
        }
        r.plan.points.push_back(s);
    }
    if (doc.contains("part")) {
        const json& part = doc.at("part");
        r.is_part = true;
        // Index and count are 1-based and enough to find the share again; the chunk numbers stored
        // beside them are not read.
        r.plan.part.index = unsigned_field(part, "index", name);
        r.plan.part.count = unsigned_field(part, "count", name);
        if (r.plan.part.count < 1 || r.plan.part.count > engine::kMaxParts || r.plan.part.index < 1 ||
            r.plan.part.index > r.plan.part.count) {
            throw engine::InputError(name + ": \"part\" is not a part I of N with 1 <= I <= N");
        }
    }

    r.points.assign(r.plan.points.size(), engine::PointCounts{});
    const int rules = engine::rules_of(base);
    const auto rule_count = static_cast<std::size_t>(rules);
    // One counter for each pair of point and rule, laid out point by point. With two rules, point
    // 3 and rule 1 use entry 3 * 2 + 1 = 7.
    std::vector<int> seen(r.plan.points.size() * rule_count, 0);
    const json& points = field(doc, "points", name);
    if (!points.is_array()) {
        throw engine::InputError(name + ": \"points\" is not a list");
    }
    for (const json& pt : points) {
        // "value" is preferred and "errors" stands in for it in older files. Where both are
        // present, they must agree.
        const json& v = pt.is_object() && pt.contains("value") ? pt.at("value") : field(pt, "errors", name);
        if (pt.contains("errors") && pt.at("errors") != v) {
            throw engine::InputError(name + ": a point for " + pt.at("errors").dump() + " errors has the value " + v.dump());
        }
        const json& rule_j = field(pt, "rule", name);
        int rule = -1;
        for (int i = 0; i < rules; i++) {
            if (rule_j == engine::rule_name(i)) {
                rule = i;
            }
        }
        std::size_t p = 0;
        // A search without a match leaves p at the number of points, so the test below must come
        // before p is used as an index.
        while (p < r.plan.points.size() && !names(v, r.plan.points[p])) {
            p++;
        }
        if (rule < 0 || p == r.plan.points.size()) {
            throw engine::InputError(name + ": a point for " + v.dump() + ", rule " + rule_j.dump() +
                             ", is not part of this run");
        }
        const std::string what = label(r.plan.points[p]) + ", rule " + engine::rule_name(rule);
        if (seen[p * rule_count + static_cast<std::size_t>(rule)]++ != 0) {
            throw engine::InputError(name + ": the point for " + what + ", appears twice");
        }
        engine::Tally t;
        t.dce = unsigned_field(pt, "dce", name);
        t.due = unsigned_field(pt, "due", name);
        t.dme = unsigned_field(pt, "dme", name);
        t.gs = unsigned_field(pt, "gs", name);
        // A missing clean count is taken as 0. If the trials did have clean words, the sum then
        // falls short and the entry is refused.
        t.clean = pt.contains("clean") ? unsigned_field(pt, "clean", name) : 0;
        // The number must equal the share that the plan gives this part, not merely the sum of the
        // counts, so a file cut down consistently is still refused.
        const std::uint64_t trials = unsigned_field(pt, "trials", name);
        // Each count within the trials first, so that the sum cannot wrap.
        if (trials != part_trials(r.plan, p) || t.dce > trials || t.due > trials || t.dme > trials ||
            t.gs > trials || t.clean > trials || engine::total(t) != trials) {
            throw engine::InputError(name + ": the counts for " + what + ", do not add up to the trials of its part");
        }
        // The rules of a point share this one field. Writing it again for the next rule changes
        // nothing, because both were held to the same part_trials.
        r.points[p].trials = trials;
        r.points[p].rule[rule] = t;
    }
    // With duplicates refused above, this leaves exactly one entry for each pair. The index is
    // taken apart the way it was built: entry 7 with two rules is point 7 / 2 = 3, rule 7 % 2 = 1.
    for (std::size_t i = 0; i < seen.size(); i++) {
        if (seen[i] == 0) {
            throw engine::InputError(name + ": no point for " + engine::label(r.plan.points[i / rule_count]) + ", rule " +
                             engine::rule_name(static_cast<int>(i % rule_count)));
        }
    }
    return r;
}

}  // namespace

// The first input is the reference, and it also passes through the loop, where it agrees with
// itself. The results must each hold at least one point, as the code is read from the front of the
// list.
SweepResult merge_results(const std::vector<std::pair<std::string, SweepResult>>& inputs)
{
    if (inputs.empty()) {
        throw engine::InputError("nothing to merge");
    }
    const auto& [first_name, first] = inputs.front();
    SweepResult merged;
    merged.plan = first.plan;
    // The sum stands for the whole run, so it gets the default part instead of the first input's.
    merged.plan.part = engine::Part{};
    merged.line_rules = first.line_rules;
    merged.points.assign(first.plan.points.size(), engine::PointCounts{});
    // Keeps the file name for each part index, so that an overlap can name the other file.
    std::map<std::uint64_t, std::string> parts;
    for (const auto& [name, r] : inputs) {
        // The code first: a part of another code is named by its option.
        const engine::Scenario& a = r.plan.points.front();
        const engine::Scenario& b = first.plan.points.front();
        if (a.parity != b.parity) {
            throw engine::InputError(name + ": made with --parity " + std::to_string(a.parity) + ", " + first_name +
                                     " with --parity " + std::to_string(b.parity) + ": parts of different codes");
        }
        // Where just one of the two is generic, this message does not apply, and the comparison of
        // the points below decides.
        if (a.generic() && b.generic() && a.radius() != b.radius()) {
            throw engine::InputError(name + ": made with --correct " + std::to_string(a.radius()) + ", " + first_name +
                                     " with --correct " + std::to_string(b.radius()) + ": parts of different rules");
        }
        // The points are compared in order, so the same points listed in another order count as a
        // different run. The sums below rely on this, as they match points by position.
        if (r.plan.seed != first.plan.seed || r.plan.trials != first.plan.trials ||
            r.plan.points != first.plan.points || r.line_rules != first.line_rules) {
            throw engine::InputError(name + ": a different run (" + plan_text(r.plan) + ") from " +
                             first_name + " (" + plan_text(first.plan) + ")");
        }
        // An index means something only together with its count: part 1 of 2 and part 1 of 3 cover
        // different trials.
        if (r.plan.part.count != first.plan.part.count) {
            throw engine::InputError(name + ": part " + part_text(r) + " does not belong with " +
                             first_name + ", part " + part_text(first));
        }
        // emplace leaves an existing entry alone, so it->second is still the earlier file. Two
        // files of an undivided run carry the same default index and are refused here as well.
        const auto [it, fresh] = parts.emplace(r.plan.part.index, name);
        if (!fresh) {
            throw engine::InputError(name + ": part " + part_text(r) + " overlaps " + it->second +
                             ", which holds the same part");
        }
        for (std::size_t p = 0; p < r.points.size(); p++) {
            add(merged.points[p], r.points[p]);
        }
    }
    // Overlaps are already excluded, so finding all indices from 1 to count proves that the run is
    // complete. Parts 1 and 3 of 3 stop at "part 2 of 3"; the first gap alone is reported.
    for (std::uint64_t i = 1; i <= first.plan.part.count; i++) {
        if (parts.count(i) == 0) {
            throw engine::InputError("part " + std::to_string(i) + " of " + std::to_string(first.plan.part.count) +
                             " of the run in " + first_name + " is missing");
        }
    }
    return merged;
}

}  // namespace sweep
