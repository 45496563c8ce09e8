/*
 * Turns the result of a DDR5 line run into a table, CSV or JSON, and reads such JSON back into a
 * SweepResult. Rates and counts come from cell, which joins the exact rates of a point with the
 * lines drawn for it; render_table and render_json loop over the outcomes themselves, while CSV
 * rows and reported rates go through each_shown_cell. Line rules, rules and outcomes are plain
 * indexes throughout, and the bit mask line_rules says which line rules are shown. render_json and
 * read_line_result have to agree on field names and spellings, because the reader rebuilds the
 * plan from them and checks the counts against it.
 */
#include "ddr5_report.h"

#include "precision.h"

#include "exact/line.h"
#include "model/line_plan.h"
#include "json_fields.h"
#include "exact/codeword.h"
#include "run/stats.h"
#include "run/usage.h"
#include "table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifndef RS_SWEEP_VERSION
#error "RS_SWEEP_VERSION must be defined by the build"
#endif

namespace sweep {

namespace {

using json = nlohmann::ordered_json;
using engine::ddr5::kLineRules;

// The position is the outcome index o used all through: line_count switches on it and the exact
// rate arrays are indexed by it. A change of order here has to be made in those places too.
constexpr const char* kLineOutcomes[] = {"clean", "dce", "due", "sdc"};
constexpr int kLineOutcomeCount = 4;

// Both arrays are measured against the same pc.trials, so a line rule has its own tally but no
// trial count of its own.
const engine::Tally& tally(const engine::PointCounts& pc, int line_rule, int rule)
{
    return line_rule == engine::ddr5::free_rule ? pc.rule[rule] : pc.one_chip[rule];
}

// The writable twin, through which read_line_result stores a tally in the slot that cell later
// reads.
engine::Tally& tally(engine::PointCounts& pc, int line_rule, int rule)
{
    return line_rule == engine::ddr5::free_rule ? pc.rule[rule] : pc.one_chip[rule];
}

// A line's sdc is counted as dme (model/trial.h).
std::uint64_t line_count(const engine::Tally& t, int outcome)
{
    switch (outcome) {
    case 0: return t.clean;
    case 1: return t.dce;
    case 2: return t.due;
    default: return t.dme;
    }
}

// Bit n of line_rules stands for line rule n. The shift binds tighter than the &, so with a mask
// of 2 line rule 0 gives 2 & 1 = 0 and line rule 1 gives 1 & 1 = 1.
bool shown(const SweepResult& r, int line_rule)
{
    return (r.line_rules >> static_cast<unsigned>(line_rule) & 1U) != 0;
}

// One outcome of one point under one line rule and rule. A figure that does not apply stays NaN,
// which the JSON writes as null; exact and stratified are never both set.
struct Cell {
    std::uint64_t trials = 0;
    std::uint64_t count = 0;
    double rate = std::nan("");
    engine::Interval ci{std::nan(""), std::nan("")};
    bool exact = false;  // the point's rates are exact
    bool stratified = false;  // a --ber point's sum, and its remainder drawn by strata
    // Starts at 0, so a missing exact rate cannot be told from a rate of zero here; exact_d, which
    // starts at NaN, shows the difference.
    mpq_class exact_q;
    double exact_d = std::nan("");
    bool bounded = false;  // a --ber point: the rate lies in [exact_d, exact_d + bound]
    double bound = std::nan("");  // 0 for an exact fraction
    double z = std::nan("");
};

// Fills the exact side first, then the drawn side, since the stratified rate and z are both
// computed from exact_d. The optional rates may be empty for either model; the cell is then
// neither exact nor stratified and counts as simulated.
Cell cell(const SweepResult& r, std::size_t point, int line_rule, int rule, int outcome)
{
    Cell c;
    const engine::Scenario& s = r.plan.points[point];
    const auto lr = static_cast<std::size_t>(line_rule);
    const auto ru = static_cast<std::size_t>(rule);
    const auto o = static_cast<std::size_t>(outcome);
    if (s.model == engine::Model::ber) {
        const std::optional<engine::BerRates>& ber = engine::line_ber_rates(s);
        if (ber) {
            c.exact = ber->exact;
            c.stratified = !ber->exact;
            c.bounded = true;
            // The sum is a lower end of the rate whether or not the point counts as exact;
            // ber->exact only decides how the point is labelled and how its drawn lines are read.
            c.exact_q = ber->sum[lr][ru][o];
            c.exact_d = engine::nearest_double(c.exact_q);
            // Rounded up, so that the printed bound still bounds.
            const mpq_class& bound = engine::ber_bound(*ber, outcome);
            c.bound = engine::nearest_double(bound);
            // A double converts to mpq_class without loss, so this comparison is exact. For 1/3
            // the nearest double lies below the fraction and is moved up one step; for 1/10 it
            // lies above and stays.
            if (mpq_class(c.bound) < bound) {
                c.bound = std::nextafter(c.bound, HUGE_VAL);
            }
        }
    } else {
        const std::optional<engine::LineRates>& rates = engine::line_exact_rates(s);
        if (rates) {
            c.exact = true;
            c.exact_q = (*rates)[lr][ru][o];
            c.exact_d = engine::nearest_double(c.exact_q);
            c.bound = 0;
        }
    }
    // Leaves before r.points is touched: an exact-only cell keeps trials and count at 0, and rate,
    // interval and z at NaN.
    if (r.exact_only) {
        return c;
    }
    const engine::PointCounts& pc = r.points[point];
    c.trials = pc.trials;
    c.count = line_count(tally(pc, line_rule, rule), outcome);
    // With no trials the division is skipped and the rate stays NaN, which is not the same as a
    // measured rate of 0.
    if (c.trials > 0) {
        c.rate = static_cast<double>(c.count) / static_cast<double>(c.trials);
        c.ci = engine::wilson95(c.count, c.trials);
        if (c.stratified) {
            // The lines drawn are the remainder's, of probability rest:
            // the rate is the sum plus rest times their share.
            const double rest = engine::nearest_double(engine::ber_bound(*engine::line_ber_rates(s), outcome));
            // With a sum of 0.25, a rest of 0.01 and 5 of 100 drawn lines showing the outcome, the
            // rate is 0.25 + 0.01 * 0.05 = 0.2505. The interval is shifted and scaled the same
            // way, while count and trials still describe the drawn lines alone, so count / trials
            // is not the rate here.
            c.rate = c.exact_d + rest * c.rate;
            c.ci = {c.exact_d + rest * c.ci.low, c.exact_d + rest * c.ci.high};
        }
        // A stratified cell gets no z: its count comes from the remainder only and cannot be set
        // against exact_d.
        if (c.exact) {
            c.z = engine::z_score(c.count, c.trials, c.exact_d);
        }
    }
    return c;
}

// Calls f(line rule, rule, outcome, cell) for each row of point that the
// table and CSV show, in their order.
template <class F>
void each_shown_cell(const SweepResult& r, std::size_t point, F f)
{
    // Cells of a hidden line rule are not computed at all here, whereas render_table computes them
    // for its column widths.
    for (int lr = 0; lr < kLineRules; lr++) {
        if (!shown(r, lr)) {
            continue;
        }
        for (int rule = 0; rule < engine::kRules; rule++) {
            for (int o = 0; o < kLineOutcomeCount; o++) {
                f(lr, rule, o, cell(r, point, lr, rule, o));
            }
        }
    }
}

// The answer depends on the point and not on the outcome, because cell sets both flags from the
// point's rates as a whole. render_json relies on this when it keeps one method for four outcomes.
const char* method_text(const Cell& c)
{
    return c.exact ? "exact" : c.stratified ? "exact + stratified" : "simulated";
}

const char* model_text(const engine::Scenario& s)
{
    return s.model == engine::Model::ber ? "ber" : "chip-faults";
}

std::string layer_text(const engine::ddr5::OnDie& layer)
{
    if (!layer.present) {
        return "no on-die ECC";
    }
    return std::string("on-die SEC (136,128), ") +
           (layer.columns == engine::ddr5::default_columns() ? "the default matrix" : "a vendor's matrix");
}

// Writes the matrix as eight strings of 0 and 1, one character per column, with bit 7 of each
// column in the first row. A column of 0x81 puts a 1 in the first and the last row.
// read_line_result joins these strings again, one per text line.
std::vector<std::string> matrix_rows(const engine::ddr5::Columns& h)
{
    std::vector<std::string> rows;
    for (unsigned r = 0; r < 8; r++) {
        std::string row;
        for (const std::uint8_t c : h) {
            row += ((c >> (7U - r)) & 1U) != 0 ? '1' : '0';
        }
        rows.push_back(row);
    }
    return rows;
}

// Gathers the rows of all points before rendering, since the column widths depend on every row. On
// the way it notes which kinds of rate occur, and the notes under the table follow from those
// flags. The plan must hold at least one point, as the heading is taken from the first.
std::string render_table(const SweepResult& r)
{
    const engine::Scenario& s0 = r.plan.points.front();
    std::string out = std::string(kProgramName) + " " + RS_SWEEP_VERSION +
                      ": DDR5 x4 line, 10 chips (8 data, 2 check), RS(10,8) per codeword, " + layer_text(s0.on_die);
    if (r.exact_only) {
        out += ", exact rates only";
    } else {
        out += ", seed " + std::to_string(r.plan.seed) + ", ";
        const std::string per_point =
            std::to_string(r.plan.trials) + (r.plan.trials == 1 ? " line" : " lines") + " per point";
        if (r.plan.until.active) {
            out += "until " + std::string(engine::kOutcomeNames[r.plan.until.outcome]) + " = " +
                   std::to_string(r.plan.until.count) + " (as-built, free), at most " + per_point;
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

    std::vector<TableRow> rows;
    bool simulated = false;
    bool bounded = false;
    bool ber = false;
    bool stratified = false;
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        ber = ber || s.model == engine::Model::ber;
        for (int lr = 0; lr < kLineRules; lr++) {
            for (int rule = 0; rule < engine::kRules; rule++) {
                for (int o = 0; o < kLineOutcomeCount; o++) {
                    const Cell c = cell(r, p, lr, rule, o);
                    // The first outcome of each rule and line rule carries the labels and the stop
                    // reason; the other three rows leave them blank.
                    const bool head = o == 0;
                    TableRow row;
                    // A line rule not shown still sizes the columns.
                    row.printed = shown(r, lr);
                    if (row.printed) {
                        // Only printed rows set the flags, so a hidden line rule cannot bring in a
                        // note about something the reader does not see.
                        simulated = simulated || (!c.exact && !c.stratified);
                    }
                    if (r.exact_only) {
                        row.extra = c.exact_q.get_str();
                    } else if (head && stopping(r.plan)) {
                        row.extra = stop_reason(r, p);
                    }
                    // A --ber point's first row says how its rates were had.
                    if (head && c.bounded && !r.exact_only) {
                        stratified = stratified || (c.stratified && row.printed);
                        // The method is appended to a stop reason already in the column, with two
                        // spaces between; the bound below is joined on in the same way.
                        row.extra += (row.extra.empty() ? "" : "  ") + std::string(method_text(c));
                    }
                    if (c.bounded && row.printed) {
                        bounded = true;
                        row.extra += (row.extra.empty() ? "+ " : "  + ") + fmt(Style::sci, c.bound, 2);
                    }
                    row.keys = {head ? engine::label(s) : "", head ? engine::rule_name(rule) : "",
                                head ? engine::ddr5::line_rule_name(lr) : ""};
                    set_numbers(row, c, head, kLineOutcomes[o]);
                    rows.push_back(std::move(row));
                }
            }
        }
        // The last row pushed may belong to a hidden line rule: when only free is shown, the rows
        // of one-chip come after it. Searching backwards puts the end mark on the last row that is
        // really printed.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (it->printed) {
                it->ends_point = true;
                break;
            }
        }
    }
    out += render_rows({{"faults", "rule", "line rule"}, {6, 8, 9}, "lines"}, r.exact_only,
                       r.exact_only ? "exact fraction" : stopping(r.plan) ? "stop" : "", rows);
    out += "a rate is per line read; one-chip refuses a line whose corrections touch two or more chips";
    if (!r.exact_only) {
        out += ";\nz = (count - trials * exact) / sqrt(trials * exact * (1 - exact))";
    }
    out += "\n";
    if (simulated && !ber) {
        out += "exact - : simulated only (the exact rates cover one chip whose error survives the on-die decoder "
               "beside any CK chips, or two without CK chips)\n";
    }
    if (ber) {
        out += "ber: exact (the lines with one chip erring, or two of at most two flips each, or on die two of two and "
               "three, summed) where the bound is below 1 % of every due and sdc rate, else exact + stratified\n";
    }
    if (bounded) {
        out += "+ b: the rate lies between exact and exact + b (the lines outside the sum)\n";
    }
    if (stratified) {
        out += "exact + stratified: the lines are the ones outside the sum, drawn by strata of their chips' flips; "
               "rate and interval are exact + b times their share\n";
    }
    if (r.plan.until.active) {
        out += "stop: until = the count was reached; cap = the run stopped at the most lines allowed\n";
    } else if (stopping(r.plan)) {
        out += "stop: precision = every rate shown is exact or within the precision; cap = the run stopped at the "
               "most lines allowed\n";
    }
    return out;
}

// The fields are joined by hand, so their order has to match line_csv_columns in both layouts, the
// exact-only one and the full one.
std::string render_csv(const SweepResult& r)
{
    std::string out;
    for (const std::string& c : line_csv_columns(r)) {
        out += (out.empty() ? "" : ",") + c;
    }
    out += "\n";
    for (const LineCsvRow& row : line_csv_rows(r)) {
        const std::string point = "ddr5," + row.on_die + "," + row.model + "," + row.value + "," + row.rule + "," +
                                  row.line_rule + "," + row.outcome;
        // A --ber point's sum has a fraction of thousands of digits: the
        // exact column holds it to the nearest double, bound how far it is.
        const std::string exact =
            csv_num(Style::sig17, row.exact) + "," + (row.is_exact && row.model != "ber" ? row.exact_fraction.get_str() : "");
        const char* method = row.method;
        const std::string bound = "," + csv_num(Style::sig17, row.bound);
        if (r.exact_only) {
            out += point + "," + exact + "," + method + bound + "\n";
            continue;
        }
        // The rate and both ends of its interval share one number of digits, so the three can be
        // compared as printed.
        const int digits = digits_to_tell_apart(Style::sig, row.trials, row.rate, {row.ci_low, row.ci_high}, 10);
        out += std::to_string(row.seed) + "," + point + "," + std::to_string(row.trials) + "," +
               std::to_string(row.count) + "," + csv_num(Style::sig, row.rate, digits) + "," +
               csv_num(Style::sig, row.ci_low, digits) + "," + csv_num(Style::sig, row.ci_high, digits) + "," +
               exact + "," + csv_num(Style::fixed4, row.z) + "," + method;
        // The stop reason goes between method and bound, and only when the plan can stop early,
        // just as line_csv_columns places its heading.
        out += (stopping(r.plan) ? std::string(",") + row.stopped : std::string()) + bound + "\n";
    }
    return out;
}

// JSON has no number for NaN or infinity, so a figure that cell left unset becomes null.
json number_or_null(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// Writes the run's settings first and then one entry per point, shown line rule and rule, with the
// four outcomes as keys inside it. The on-die layer and the model are taken from the first point
// and stand for the whole run, so the plan must not be empty.
std::string render_json(const SweepResult& r)
{
    const engine::Scenario& s0 = r.plan.points.front();
    json doc;
    doc["program"] = kProgramName;
    doc["version"] = RS_SWEEP_VERSION;
    doc["stack"] = "ddr5";
    doc["code"] = engine::code_name(engine::ddr5::kChips);
    doc["on_die"] = engine::on_die_name(s0.on_die);
    if (s0.on_die.present) {
        doc["on_die_matrix"] = matrix_rows(s0.on_die.columns);
    }
    if (r.exact_only) {
        doc["exact_only"] = true;
    } else {
        // Kept as a string because a 64-bit seed above 2^53 would lose digits in a reader that
        // holds numbers as doubles; read_line_result expects a string too.
        doc["seed"] = std::to_string(r.plan.seed);
        doc["trials"] = r.plan.trials;
    }
    doc["model"] = model_text(s0);
    json values = json::array();
    for (const engine::Scenario& s : r.plan.points) {
        values.push_back(engine::value_text(s));
    }
    doc["values"] = values;
    json line_rules = json::array();
    for (int lr = 0; lr < kLineRules; lr++) {
        if (shown(r, lr)) {
            line_rules.push_back(engine::ddr5::line_rule_name(lr));
        }
    }
    doc["line_rules"] = line_rules;
    if (!r.exact_only) {
        doc["chunk_trials"] = engine::kChunkTrials;
    }
    if (r.plan.until.active) {
        doc["until"] = {{"outcome", engine::kOutcomeNames[r.plan.until.outcome]},
                        {"count", r.plan.until.count},
                        {"rule", engine::rule_name(engine::as_built)},
                        {"line_rule", engine::ddr5::line_rule_name(engine::ddr5::free_rule)}};
    }
    if (r.plan.precision > 0) {
        doc["precision"] = r.plan.precision;
    }
    if (r.is_part) {
        const engine::UnitRange u = part_units(r.plan);
        doc["part"] = {{"index", r.plan.part.index},
                       {"count", r.plan.part.count},
                       {"first_chunk", u.first},
                       {"end_chunk", u.end}};
    }
    json points = json::array();
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        for (int lr = 0; lr < kLineRules; lr++) {
            if (!shown(r, lr)) {
                continue;
            }
            for (int rule = 0; rule < engine::kRules; rule++) {
                json pt;
                pt["model"] = model_text(s);
                pt["value"] = engine::value_text(s);
                pt["rule"] = engine::rule_name(rule);
                pt["line_rule"] = engine::ddr5::line_rule_name(lr);
                if (!r.exact_only) {
                    pt["trials"] = r.points[p].trials;
                    if (stopping(r.plan)) {
                        pt["stopped"] = stop_reason(r, p);
                    }
                }
                json rate;
                json ci;
                json exact;
                json fraction;
                json z;
                json bound;
                const char* method = "";
                for (int o = 0; o < kLineOutcomeCount; o++) {
                    const Cell c = cell(r, p, lr, rule, o);
                    method = method_text(c);
                    if (!r.exact_only) {
                        pt[kLineOutcomes[o]] = c.count;
                    }
                    rate[kLineOutcomes[o]] = number_or_null(c.rate);
                    ci[kLineOutcomes[o]] = c.trials == 0 ? json(nullptr) : json::array({c.ci.low, c.ci.high});
                    exact[kLineOutcomes[o]] = number_or_null(c.exact_d);
                    // A --ber point gets null even when it counts as exact: its sum is only the
                    // lower end of a range, and bound gives the width.
                    fraction[kLineOutcomes[o]] = c.exact && !c.bounded ? json(c.exact_q.get_str()) : json(nullptr);
                    bound[kLineOutcomes[o]] = number_or_null(c.bound);
                    z[kLineOutcomes[o]] = number_or_null(c.z);
                }
                pt["method"] = method;
                pt["exact"] = exact;
                pt["exact_fraction"] = fraction;
                pt["bound"] = bound;
                if (!r.exact_only) {
                    pt["rate"] = rate;
                    pt["ci95"] = ci;
                    pt["z"] = z;
                }
                points.push_back(pt);
            }
        }
    }
    doc["points"] = points;
    return doc.dump(2) + "\n";
}

}  // namespace

// Lists the cells in the order of the table and CSV. The last field is the bound for an exact
// cell, 0 for an exact fraction, and NaN for any other, even where a stratified cell has a bound
// of its own.
std::vector<ReportedRate> line_reported_rates(const SweepResult& r, std::size_t point)
{
    std::vector<ReportedRate> out;
    each_shown_cell(r, point, [&out](int lr, int rule, int o, const Cell& c) {
        out.push_back({std::string(engine::rule_name(rule)) + " " + engine::ddr5::line_rule_name(lr) + " " +
                           kLineOutcomes[o],
                       c.count, c.rate, c.ci.low, c.ci.high, c.exact_d, c.exact ? c.bound : std::nan("")});
    });
    return out;
}

// Looks at the first point only, and so takes all points of a plan to be of one stack; an empty
// plan is not a line run.
bool is_line_run(const SweepResult& result)
{
    return !result.plan.points.empty() && result.plan.points.front().stack == engine::Stack::ddr5;
}

// An exact-only run has no seed, trials, counts or intervals, so it gets a shorter list rather
// than empty columns.
std::vector<std::string> line_csv_columns(const SweepResult& r)
{
    if (r.exact_only) {
        return {"stack",   "on_die",         "model",  "value", "rule", "line_rule",
                "outcome", "exact", "exact_fraction", "method", "bound"};
    }
    std::vector<std::string> columns = {"seed",  "stack",   "on_die",  "model", "value", "rule",
                                        "line_rule", "outcome", "trials", "count", "rate", "ci_low",
                                        "ci_high", "exact", "exact_fraction", "z", "method"};
    if (stopping(r.plan)) {
        columns.emplace_back("stopped");
    }
    columns.emplace_back("bound");
    return columns;
}

// Yields rows with unformatted numbers, NaN included; rendering them as text is left to the
// caller. The stop reason is filled in only for a drawn run whose plan can stop early.
std::vector<LineCsvRow> line_csv_rows(const SweepResult& r)
{
    std::vector<LineCsvRow> rows;
    for (std::size_t p = 0; p < r.plan.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        each_shown_cell(r, p, [&](int lr, int rule, int o, const Cell& c) {
            LineCsvRow row;
            row.seed = r.plan.seed;
            row.on_die = engine::on_die_name(s.on_die);
            row.model = model_text(s);
            row.value = engine::value_text(s);
            row.rule = engine::rule_name(rule);
            row.line_rule = engine::ddr5::line_rule_name(lr);
            row.outcome = kLineOutcomes[o];
            row.trials = c.trials;
            row.count = c.count;
            row.rate = c.rate;
            row.ci_low = c.ci.low;
            row.ci_high = c.ci.high;
            row.exact = c.exact_d;
            row.is_exact = c.exact;
            row.method = method_text(c);
            row.exact_fraction = c.exact_q;
            row.z = c.z;
            row.bound = c.bound;
            if (stopping(r.plan) && !r.exact_only) {
                row.stopped = stop_reason(r, p);
            }
            rows.push_back(std::move(row));
        });
    }
    return rows;
}

// Returns the mask that shown tests: bit 0 for free, bit 1 for one-chip, and 3 for both.
unsigned parse_line_rules(const std::string& text)
{
    if (text == "free") {
        return 1;
    }
    if (text == "one-chip") {
        return 2;
    }
    if (text == "both") {
        return 3;
    }
    throw engine::UsageError("--line-rule: '" + text + "' is not one of free, one-chip, both");
}

std::string render_lines(const SweepResult& result, engine::Format format)
{
    switch (format) {
    case engine::Format::table: return render_table(result);
    case engine::Format::csv: return render_csv(result);
    default: return render_json(result);
    }
}

// Rebuilds the plan from the settings before reading any counts, since the check of each point
// needs the points, trials, part and line rules. Rates, intervals and bounds in the file are not
// read: cell computes them afresh from the counts.
SweepResult read_line_result(const json& doc, const std::string& name)
{
    // DDR5 parts are drawn by strata since 1.4.0, and read alike since.
    const json& version = field(doc, "version", name);
    if (version != "1.4.0" && version != RS_SWEEP_VERSION) {
        throw engine::InputError(name + ": a ddr5 run written by rs-sweep version " + doc.at("version").dump() +
                                 ", which this version (" + RS_SWEEP_VERSION + ") does not read");
    }
    if (field(doc, "stack", name) != "ddr5") {
        throw engine::InputError(name + ": \"stack\" " + doc.at("stack").dump() + " is not ddr5");
    }
    refuse_stopped_run(doc, name);
    engine::LineOptions o;
    o.on_die = field(doc, "on_die", name).get<std::string>();
    if (doc.contains("on_die_matrix")) {
        o.matrix_file = name;
        for (const json& row : doc.at("on_die_matrix")) {
            o.matrix_text += row.get<std::string>() + "\n";
        }
    }
    const std::string model = field(doc, "model", name).get<std::string>();
    if (model != "chip-faults" && model != "ber") {
        throw engine::InputError(name + ": \"model\" \"" + model + "\" is not one of chip-faults, ber");
    }
    SweepResult r;
    try {
        for (const json& v : field(doc, "values", name)) {
            const std::string value = v.get<std::string>();
            // Only the first scenario made from a value is kept below, so a value that lists
            // several points is refused instead of being cut short.
            if (value.find(',') != std::string::npos) {
                throw engine::UsageError(value + " is not one point");
            }
            (model == "ber" ? o.ber : o.chip_faults) = value;
            const std::vector<engine::Scenario> one = engine::line_scenarios(o);
            // Counts are matched to points by their value text and the first match wins, so a
            // repeated point could never receive counts of its own.
            if (std::find(r.plan.points.begin(), r.plan.points.end(), one.at(0)) != r.plan.points.end()) {
                throw engine::UsageError("the point " + value + " appears twice in \"values\"");
            }
            r.plan.points.push_back(one.at(0));
        }
    } catch (const engine::UsageError& e) {
        // Errors about options are turned into errors about the input, with the file's name,
        // because the values came from the file and not from the command line.
        throw engine::InputError(name + ": not a point of a ddr5 run: " + e.what());
    }
    if (r.plan.points.empty()) {
        throw engine::InputError(name + ": \"values\" is not a list of the run's points");
    }
    const std::string seed = field(doc, "seed", name).get<std::string>();
    try {
        r.plan.seed = engine::parse_seed(seed);
    } catch (const engine::UsageError&) {
        throw engine::InputError(name + ": \"seed\" is not an unsigned 64-bit number");
    }
    r.plan.trials = unsigned_field(doc, "trials", name);
    if (r.plan.trials < 1 || r.plan.trials > engine::kMaxTrials) {
        throw engine::InputError(name + ": \"trials\" is out of range");
    }
    // Parts are ranges of chunks, so the same part of a run with another chunk size would cover
    // other lines.
    if (unsigned_field(doc, "chunk_trials", name) != engine::kChunkTrials) {
        throw engine::InputError(name + ": made with chunks of another size");
    }
    // Cleared first, because the loop only adds bits. "both" is refused although parse_line_rules
    // knows it, as the list names each line rule separately.
    r.line_rules = 0;
    for (const json& lr : field(doc, "line_rules", name)) {
        const std::string text = lr.get<std::string>();
        if (text != "free" && text != "one-chip") {
            throw engine::InputError(name + ": \"line_rules\" holds " + lr.dump() + ", not free or one-chip");
        }
        r.line_rules |= parse_line_rules(text);
    }
    if (r.line_rules == 0) {
        throw engine::InputError(name + ": \"line_rules\" names no line rule");
    }
    if (doc.contains("part")) {
        const json& part = doc.at("part");
        r.is_part = true;
        r.plan.part.index = unsigned_field(part, "index", name);
        r.plan.part.count = unsigned_field(part, "count", name);
        // Part numbers start at 1. The chunk range that render_json writes beside them is not
        // read, as it follows from the plan.
        if (r.plan.part.count < 1 || r.plan.part.count > engine::kMaxParts || r.plan.part.index < 1 ||
            r.plan.part.index > r.plan.part.count) {
            throw engine::InputError(name + ": \"part\" is not a part I of N with 1 <= I <= N");
        }
    }
    r.points.assign(r.plan.points.size(), engine::PointCounts{});
    // One counter per point, line rule and rule, with rule varying fastest. With two line rules,
    // point 1 under line rule 1 starts at (1 * 2 + 1) * kRules = 3 * kRules; the last loop undoes
    // this: 3 % 2 gives the line rule and 3 / 2 the point.
    std::vector<int> seen(r.plan.points.size() * kLineRules * engine::kRules, 0);
    for (const json& pt : field(doc, "points", name)) {
        const std::string value = field(pt, "value", name).get<std::string>();
        std::size_t p = 0;
        while (p < r.plan.points.size() && engine::value_text(r.plan.points[p]) != value) {
            p++;
        }
        int rule = -1;
        int lr = -1;
        for (int i = 0; i < engine::kRules; i++) {
            // A name that matches nothing leaves rule at -1, which the test below refuses before
            // it can be used as an index.
            rule = field(pt, "rule", name) == engine::rule_name(i) ? i : rule;
        }
        for (int i = 0; i < kLineRules; i++) {
            lr = field(pt, "line_rule", name) == engine::ddr5::line_rule_name(i) ? i : lr;
        }
        if (p == r.plan.points.size() || rule < 0 || lr < 0 || !shown(r, lr)) {
            throw engine::InputError(name + ": a point for " + value + " is not part of this run");
        }
        const std::string what = value + ", rule " + engine::rule_name(rule) + ", line rule " +
                                 engine::ddr5::line_rule_name(lr);
        // The increment takes place in the test itself: the first entry sees 0 and passes, a
        // second sees 1 and is refused.
        if (seen[(p * kLineRules + static_cast<std::size_t>(lr)) * engine::kRules + static_cast<std::size_t>(rule)]++ !=
            0) {
            throw engine::InputError(name + ": the point for " + what + ", appears twice");
        }
        engine::Tally t;
        t.clean = unsigned_field(pt, "clean", name);
        t.dce = unsigned_field(pt, "dce", name);
        t.due = unsigned_field(pt, "due", name);
        t.dme = unsigned_field(pt, "sdc", name);
        const std::uint64_t trials = unsigned_field(pt, "trials", name);
        // Checking each count against trials catches sums that wrap round in 64 bits: clean = 2^64
        // - 1 and dce = 101 would add up to 100.
        if (trials != part_trials(r.plan, p) || t.clean > trials || t.dce > trials || t.due > trials ||
            t.dme > trials || engine::total(t) != trials) {
            throw engine::InputError(name + ": the counts for " + what + ", do not add up to the trials of its part");
        }
        // Written again for every rule and line rule of the point, with the same value each time,
        // since all of them had to equal part_trials.
        r.points[p].trials = trials;
        tally(r.points[p], lr, rule) = t;
    }
    // Finds combinations that never came up. Entries of a hidden line rule are rightly 0 and are
    // passed over, because a file may hold only the line rules it names.
    for (std::size_t i = 0; i < seen.size(); i++) {
        const int lr = static_cast<int>(i / engine::kRules % kLineRules);
        if (seen[i] == 0 && shown(r, lr)) {
            throw engine::InputError(name + ": no point for " + label(r.plan.points[i / engine::kRules / kLineRules]) +
                                     ", rule " + engine::rule_name(static_cast<int>(i % engine::kRules)) +
                                     ", line rule " + engine::ddr5::line_rule_name(lr));
        }
    }
    return r;
}

}  // namespace sweep
