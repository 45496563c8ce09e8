/*
 * Writes a SweepResult as a table, CSV or JSON, and gives the precision test the same rates that
 * the table prints. cell joins a count with its exact rate, interval and z, and the writers call
 * it while walking points, then rules, then outcomes. The CSV header and its rows are built
 * separately and matched by position, so a new column needs the same place in both. The JSON is
 * also what merge reads back, so its keys and the form of its values are an input format too.
 */
#include "report.h"

#include "precision.h"

#include "exact/codeword.h"
#include "exact/fixed.h"
#include "exact/parity.h"
#include "run/pool.h"
#include "run/stats.h"
#include "table.h"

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

// Indexed by the outcome number that cell and engine::outcome_count take, so the order of the
// names is part of their meaning.
constexpr const auto& kOutcomes = engine::kOutcomeNames;

// Only a word that can arrive untouched has a clean row in the table and CSV.
bool can_be_clean(const engine::Scenario& s)
{
    return s.model == engine::Model::ber && s.erasures == 0;
}

int outcome_rows(const engine::Scenario& s)
{
    // Leaving out the clean row by shortening the loop works because clean is the last outcome.
    // JSON does not use this and writes the full set.
    return can_be_clean(s) ? engine::kOutcomeCount : engine::kOutcomeCount - 1;
}

// One outcome of one (point, rule), with everything derived from it.
struct Cell {
    std::uint64_t trials = 0;
    std::uint64_t count = 0;
    // NaN stands for "no trials to tell from", which keeps it apart from a measured rate of 0. The
    // interval and z follow the same rule.
    double rate = std::nan("");
    engine::Interval ci{std::nan(""), std::nan("")};
    // Stays 0 when exact_known is false, so a reader must test that flag before showing it as a
    // rate.
    mpq_class exact;
    double exact_d = 0;
    double z = std::nan("");
    bool exact_known = true;  // false: a rate of the generic codec that only the trials give
};

// Looks up the exact side first and the simulated side second; either may be missing, and the
// fields of the missing side keep their defaults or NaN.
Cell cell(const SweepResult& r, std::size_t point, int rule, int outcome)
{
    Cell c;
    // The program computed them before, on its --jobs; they are kept.
    const engine::Scenario& s = r.plan.points[point];
    if (s.generic()) {
        // For the generic codec each rule may or may not have exact rates, hence the optional. In
        // the other branch they are known for both rules.
        const auto& known = engine::parity_exact_rates(s, engine::available_cores())[static_cast<std::size_t>(rule)];
        c.exact_known = known.has_value();
        if (known) {
            c.exact = engine::exact_outcome(*known, outcome);
            c.exact_d = engine::nearest_double(c.exact);
        } else {
            c.exact_d = std::nan("");
        }
    } else {
        const engine::ExactPair& rates = exact_rates(s, engine::available_cores());
        c.exact = engine::exact_outcome(rates[static_cast<std::size_t>(rule)], outcome);
        c.exact_d = engine::nearest_double(c.exact);
    }
    // Leaves before r.points is touched, so an exact-only result needs no counts.
    if (r.exact_only) {
        return c;
    }
    const engine::PointCounts& pc = r.points[point];
    c.trials = pc.trials;
    c.count = engine::outcome_count(pc.rule[rule], outcome);
    // Without trials the division would be 0 / 0, and rate, interval and z stay NaN.
    if (c.trials > 0) {
        c.rate = static_cast<double>(c.count) / static_cast<double>(c.trials);
        // A Wilson interval keeps some width at a count of 0: none seen in 100 trials gives about
        // 0 to 0.037. The precision test depends on this, as a rate not yet seen must not look
        // settled.
        c.ci = engine::wilson95(c.count, c.trials);
        // z measures the count against the exact rate, so it needs both sides. 60 seen in 100
        // trials at an exact rate of 0.5 gives (60 - 50) / sqrt(25) = 2.
        if (c.exact_known) {
            c.z = engine::z_score(c.count, c.trials, c.exact_d);
        }
    }
    return c;
}

std::string until_text(const engine::Until& u)
{
    return std::string(engine::kOutcomeNames[u.outcome]) + " = " + std::to_string(u.count);
}

// Settings common to a run, such as length, parity and marked bytes, are read from its first
// point; the plan must not be empty.
const engine::Scenario& first(const engine::Plan& p)
{
    return p.points.front();
}

// Brings its own leading comma so that the title line can append it as it is, and nothing appears
// when no byte is marked.
std::string marked_text(int erasures)
{
    if (erasures == 0) {
        return "";
    }
    return ", " + std::to_string(erasures) + (erasures == 1 ? " marked byte" : " marked bytes") +
           " (given as erasures)";
}

// A point's value in JSON: k as a number, the pattern and p as strings.
json value_json(const engine::Scenario& s)
{
    // The JSON type matters to merge: it takes k only as an unsigned number and a pattern or p
    // only as a string.
    if (s.model == engine::Model::bytes || s.model == engine::Model::bits) {
        return s.k;
    }
    return engine::value_text(s);
}

// The table shows an exact fraction of at most this many characters; a
// longer one (a bit-error rate's run to thousands of digits) is marked as
// kept in csv and json, which give every digit.
constexpr std::size_t kTableFraction = 40;

std::string table_fraction(const mpq_class& q)
{
    const std::string text = q.get_str();
    // The limit counts the slash too, while the note counts digits alone. 3/256 has 5 characters
    // and is shown; a 30-digit number over a 31-digit one has 62 and becomes "(61 digits: ...)".
    if (text.size() <= kTableFraction) {
        return text;
    }
    const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return "(" + std::to_string(digits) + " digits: see --format csv or json)";
}

std::string render_table(const SweepResult& r)
{
    const engine::Scenario& s0 = first(r.plan);
    std::string out = std::string(kProgramName) + " " + RS_SWEEP_VERSION + ": " +
                      engine::code_name(s0.length, s0.parity) + marked_text(s0.erasures);
    if (s0.generic()) {
        out += ", strict radius " + std::to_string(s0.radius());
    }
    if (r.exact_only) {
        out += ", exact rates only";
    } else {
        out += ", seed " + std::to_string(r.plan.seed) + ", ";
        const std::string per_point = std::to_string(r.plan.trials) + (r.plan.trials == 1 ? " trial" : " trials") +
                                      " per point";
        // until is tested before precision, in the same order as in stop_reason, so the title and
        // the stop column speak of the same rule.
        if (r.plan.until.active) {
            out += "until " + until_text(r.plan.until) + " (as-built), at most " + per_point;
        } else if (r.plan.precision > 0) {
            out += precision_text(r.plan.precision) + ", at most " + per_point;
        } else {
            out += per_point;
        }
    }
    if (r.is_part) {
        out += ", part " + part_text(r);
    }
    out += "\n\n";

    const bool stops = stopping(r.plan);
    std::vector<TableRow> rows;
    // Set by the first row without an exact rate; it decides whether the note that explains such
    // rows is printed at the end.
    bool simulated = false;
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        for (int rule = 0; rule < engine::rules_of(s); rule++) {
            for (int o = 0; o < outcome_rows(s); o++) {
                const Cell c = cell(r, p, rule, o);
                // The first outcome's row carries the point, the rule and the remarks for the
                // whole group, and the rows under it leave them blank.
                const bool head = o == 0;
                TableRow row;
                // One extra column serves several purposes: a remark for rates known from trials
                // alone, the fraction in an exact-only table, and the stop reason.
                if (!c.exact_known) {
                    simulated = true;
                    row.extra = head ? (r.exact_only ? "no exact rate" : "simulated") : "";
                } else if (r.exact_only) {
                    row.extra = table_fraction(c.exact);
                }
                if (stops && head) {
                    // Appended, not assigned, as the row may already say "simulated"; the two then
                    // read "simulated  cap".
                    row.extra += (row.extra.empty() ? "" : "  ") + std::string(stop_reason(r, p));
                }
                row.keys = {head ? engine::label(s) : "", head ? engine::rule_name(rule) : ""};
                set_numbers(row, c, head, kOutcomes[o]);
                rows.push_back(std::move(row));
            }
        }
        // Set after the loops over rules and outcomes, so the mark falls on the last row of the
        // point and not on the last row of each rule.
        rows.back().ends_point = true;
    }
    // The heading of the extra column follows from the kind of run and is empty when neither
    // fractions nor stop reasons are due.
    out += render_rows({{"errors", "rule"}, {6, 8}, "trials"}, r.exact_only,
                       r.exact_only ? "exact fraction" : stops ? "stop" : "", rows);
    out += "sdc = dme + gs";
    if (!r.exact_only) {
        out += "; z = (count - trials * exact) / sqrt(trials * exact * (1 - exact))";
    }
    out += "\n";
    if (r.plan.until.active) {
        out += "stop: until = the count was reached; cap = the run stopped at the most trials allowed\n";
    } else if (stops) {
        out += "stop: precision = every rate shown is exact or within the precision; cap = the run stopped at the "
               "most trials allowed\n";
    }
    if (simulated) {
        out += r.exact_only ? "no exact rate: this rule's rates under this model are known from trials alone\n"
                            : "simulated: no exact rate for this rule under this model; the trials alone give it\n";
    }
    return out;
}

std::string render_csv(const SweepResult& r)
{
    std::string out;
    // The header comes from csv_columns, but the rows below are put together by hand, so the order
    // of the fields here must follow that list.
    for (const std::string& column : csv_columns(r)) {
        out += (out.empty() ? "" : ",") + column;
    }
    out += "\n";
    for (const CsvRow& row : csv_rows(r)) {
        // A negative number marks a model without an error count. The cell is left empty, and the
        // value column tells the point apart.
        const std::string errors = row.errors < 0 ? "" : std::to_string(row.errors);
        // These columns end both row layouts, so they are built once. parity and radius are added
        // under the same condition as in csv_columns.
        std::string tail = "," + std::to_string(row.length) + "," + std::to_string(row.erasures) + "," +
                           row.model + "," + row.value;
        if (first(r.plan).generic()) {
            tail += "," + std::to_string(row.parity) + "," + std::to_string(row.radius);
        }
        if (r.exact_only) {
            // An exact-only row has no seed, counts, interval or z. Where the exact rate is
            // unknown the fraction is left blank, as the stored 0 would read as a real rate.
            out += errors + "," + row.rule + "," + row.outcome + "," + csv_num(Style::sig17, row.exact) + "," +
                   (row.exact_known ? row.exact_fraction.get_str() : "") + tail + "\n";
            continue;
        }
        // Worked out once for the row and used for the rate and both ends of its interval, so the
        // three are written with the same number of digits.
        const int digits = digits_to_tell_apart(Style::sig, row.trials, row.rate, {row.ci_low, row.ci_high}, 10);
        out += std::to_string(row.seed) + "," + errors + "," + row.rule + "," + row.outcome + "," +
               std::to_string(row.trials) + "," + std::to_string(row.count) + "," +
               csv_num(Style::sig, row.rate, digits) + "," + csv_num(Style::sig, row.ci_low, digits) + "," +
               csv_num(Style::sig, row.ci_high, digits) + "," + csv_num(Style::sig17, row.exact) + "," +
               csv_num(Style::fixed4, row.z) + tail;
        out += stopping(r.plan) ? std::string(",") + row.stopped + "\n" : "\n";
    }
    return out;
}

// JSON has no NaN or infinity, so a value that is not finite is written as null.
json number_or_null(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// An ordered_json keeps the keys as they are inserted, so the order of the assignments here is the
// order in the output.
std::string render_json(const SweepResult& r)
{
    const engine::Scenario& s0 = first(r.plan);
    json doc;
    doc["program"] = kProgramName;
    doc["version"] = RS_SWEEP_VERSION;
    doc["code"] = engine::code_name(s0.length, s0.parity);
    if (!r.exact_only) {
        // As a string: JSON readers that hold numbers as doubles (jq 1.6,
        // JavaScript) would round a 64-bit seed.
        doc["seed"] = std::to_string(r.plan.seed);
        doc["trials"] = r.plan.trials;
    } else {
        doc["exact_only"] = true;
    }
    doc["length"] = s0.length;
    doc["erasures"] = s0.erasures;
    doc["model"] = engine::model_name(s0.model);
    if (s0.generic()) {
        doc["parity"] = s0.parity;
        // null says that no limit was set, which read_result takes as the default. The radius in
        // effect is written beside it in either case.
        doc["correct"] = s0.correct >= 0 ? json(s0.correct) : json(nullptr);
        doc["radius"] = s0.radius();
    }
    json values = json::array();
    for (const engine::Scenario& s : r.plan.points) {
        values.push_back(value_json(s));
    }
    // Byte runs hold the same list under two keys, and read_result refuses a file in which they
    // differ.
    if (s0.model == engine::Model::bytes) {
        doc["errors"] = values;
    }
    doc["values"] = values;
    if (!r.exact_only) {
        // Stored so that a merge can refuse parts whose chunks have another size.
        doc["chunk_trials"] = engine::kChunkTrials;
    }
    if (r.plan.until.active) {
        doc["until"] = {{"outcome", engine::kOutcomeNames[r.plan.until.outcome]},
                        {"count", r.plan.until.count},
                        {"rule", engine::rule_name(engine::as_built)}};
    }
    if (r.plan.precision > 0) {
        doc["precision"] = r.plan.precision;
    }
    if (r.is_part) {
        const engine::UnitRange u = part_units(r.plan);
        // Index and count are what a merge reads; it works out the part's share of the trials from
        // them.
        doc["part"] = {{"index", r.plan.part.index},
                       {"count", r.plan.part.count},
                       {"first_chunk", u.first},
                       {"end_chunk", u.end}};
    }
    // A flat list with an entry for each pair of point and rule: three points under two rules give
    // six. read_result refuses a missing or repeated pair.
    json points = json::array();
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        for (int rule = 0; rule < engine::rules_of(s); rule++) {
            json pt;
            if (s.model == engine::Model::bytes) {
                pt["errors"] = s.k;
            }
            pt["length"] = s.length;
            pt["erasures"] = s.erasures;
            pt["model"] = engine::model_name(s.model);
            pt["value"] = value_json(s);
            pt["rule"] = engine::rule_name(rule);
            if (!r.exact_only) {
                pt["trials"] = r.points[p].trials;
                if (stopping(r.plan)) {
                    pt["stopped"] = stop_reason(r, p);
                }
            }
            // Each of these collects one quantity over the outcomes and becomes a nested object
            // keyed by outcome name.
            json exact;
            json fraction;
            json rate;
            json ci;
            json z;
            // Runs over all outcomes, also where clean has no row in the table: the counts of an
            // entry must add up to its trials when it is read back.
            for (int o = 0; o < engine::kOutcomeCount; o++) {
                const Cell c = cell(r, p, rule, o);
                if (!r.exact_only) {
                    pt[kOutcomes[o]] = c.count;
                }
                // Filled in even where no exact rate is known; NaN and 0 then stand here, and both
                // objects are dropped below.
                exact[kOutcomes[o]] = c.exact_d;
                fraction[kOutcomes[o]] = c.exact.get_str();
                rate[kOutcomes[o]] = number_or_null(c.rate);
                // An interval without trials is a single null, not a pair of them.
                ci[kOutcomes[o]] = c.trials == 0 ? json(nullptr) : json::array({c.ci.low, c.ci.high});
                z[kOutcomes[o]] = number_or_null(c.z);
            }
            // A rate the trials alone give has no exact fields.
            const bool known = cell(r, p, rule, 0).exact_known;
            // The first outcome can answer for all, since exact rates are known or unknown for a
            // rule as a whole.
            if (known) {
                pt["exact"] = exact;
                pt["exact_fraction"] = fraction;
            }
            if (!r.exact_only) {
                pt["rate"] = rate;
                pt["ci95"] = ci;
                if (known) {
                    pt["z"] = z;
                }
            }
            points.push_back(pt);
        }
    }
    doc["points"] = points;
    return doc.dump(2) + "\n";
}

}  // namespace

// Covers the same rows as the table and CSV, so a point is precise only when what is printed for
// it is.
std::vector<ReportedRate> reported_rates(const SweepResult& r, std::size_t point)
{
    const engine::Scenario& s = r.plan.points[point];
    std::vector<ReportedRate> out;
    for (int rule = 0; rule < engine::rules_of(s); rule++) {
        for (int o = 0; o < outcome_rows(s); o++) {
            const Cell c = cell(r, point, rule, o);
            // The values are given by position and must follow the order of the fields in
            // ReportedRate. The bound is 0 for an exact fraction; NaN otherwise makes the first
            // test in within fail, so the trials decide.
            ReportedRate x{std::string(engine::rule_name(rule)) + " " + kOutcomes[o], c.count, c.rate, c.ci.low,
                           c.ci.high, c.exact_d, c.exact_known ? 0 : std::nan(""),
                           engine::fixed_rate(s, rule, o)};
            // gs and clean are one event under every rule (the syndromes are
            // zero before any decoding): exact where some rule's rates are.
            for (int other = 0; !c.exact_known && (o == 3 || o == 5) && other < engine::rules_of(s); other++) {
                // Borrows the exact rate of a rule that has one, while count, rate and interval
                // stay those of this rule. With a bound of 0 the row then passes within at once,
                // however few trials there are.
                const Cell e = cell(r, point, other, o);
                if (e.exact_known) {
                    x.exact = e.exact_d;
                    x.bound = 0;
                }
            }
            out.push_back(x);
        }
    }
    return out;
}

engine::Format parse_format(const std::string& text)
{
    // The starting value is not a default format: f is returned only when format_named accepts the
    // text.
    engine::Format f = engine::Format::table;
    if (engine::format_named(text, &f)) {
        return f;
    }
    throw engine::UsageError("--format: '" + text + "' is not one of table, csv, json");
}

// Today's columns first, so that readers of version 1.0.0's CSV keep working.
std::vector<std::string> csv_columns(const SweepResult& r)
{
    std::vector<std::string> columns;
    if (r.exact_only) {
        columns = {"errors", "rule", "outcome", "exact", "exact_fraction"};
    } else {
        columns = {"seed", "errors", "rule", "outcome", "trials", "count", "rate", "ci_low", "ci_high", "exact", "z"};
    }
    // Added at the end, so columns in front keep their positions. parity, radius and stopped
    // follow under their own conditions, in the order in which render_csv writes them.
    columns.insert(columns.end(), {"length", "erasures", "model", "value"});
    if (r.plan.points.front().generic()) {
        columns.insert(columns.end(), {"parity", "radius"});
    }
    if (stopping(r.plan)) {
        columns.emplace_back("stopped");
    }
    return columns;
}

// Fills the fields for all kinds of run alike and leaves the choice of columns to the writer. In
// an exact-only run trials and count are 0 and the simulated rates are NaN.
std::vector<CsvRow> csv_rows(const SweepResult& r)
{
    std::vector<CsvRow> rows;
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        for (int rule = 0; rule < engine::rules_of(s); rule++) {
            for (int o = 0; o < outcome_rows(s); o++) {
                const Cell c = cell(r, p, rule, o);
                CsvRow row;
                row.parity = s.parity;
                row.radius = s.radius();
                row.exact_known = c.exact_known;
                row.seed = r.plan.seed;
                // -1 marks a model whose points are not given by a count; render_csv turns it into
                // an empty cell.
                row.errors = s.model == engine::Model::bytes || s.model == engine::Model::bits ? s.k : -1;
                row.rule = engine::rule_name(rule);
                row.outcome = kOutcomes[o];
                row.trials = c.trials;
                row.count = c.count;
                row.rate = c.rate;
                row.ci_low = c.ci.low;
                row.ci_high = c.ci.high;
                row.exact = c.exact_d;
                // Holds 0 where no exact rate is known, which is why exact_known travels with the
                // row.
                row.exact_fraction = c.exact;
                row.z = c.z;
                row.length = s.length;
                row.erasures = s.erasures;
                row.model = engine::model_name(s.model);
                row.value = engine::value_text(s);
                // The reason is judged from the counts of the point, which an exact-only run does
                // not have.
                if (stopping(r.plan) && !r.exact_only) {
                    row.stopped = stop_reason(r, p);
                }
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

// The single way in to the three writers; a format other than table and csv is written as JSON.
std::string render(const SweepResult& result, engine::Format format)
{
    switch (format) {
    case engine::Format::table: return render_table(result);
    case engine::Format::csv: return render_csv(result);
    default: return render_json(result);
    }
}

}  // namespace sweep
