// A run of rs-lifetime in its three output formats, its CSV rows, and the
// shares of its failures by pair of modes and by cause (report.h).
#include "program/report.h"

#include "program/written_by.h"

#include "estimate/fault_count.h"
#include "weak/terms.h"

#include "model/line_plan.h"
#include "model/plan.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <utility>

namespace lifetime {

namespace {

// Turns a finished Run into text. render picks the format; table and json walk years, rules and
// outcomes themselves and call estimate for each combination, while csv prints the rows that
// csv_rows has built the same way. shown_rules settles which rules appear and in what order, and
// on the DDR5 stack its numbers are slots that rule_name and line_rule_name take apart again, so a
// number from one must go through the others. The columns of csv and csv_columns are kept in step
// by hand. Probabilities and shares are worked out from the Run's sums on demand, and json writes
// those raw sums out beside them.
std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    return buf;
}

// Seventeen significant digits are enough for a finite double to read back unchanged, at the price
// of longer text: 0.1 becomes 0.10000000000000001, while 24 stays 24 because %g drops trailing
// zeros.
std::string plain_number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The shortest decimal that reads back as v.
std::string shortest_number(double v)
{
    char buf[64];
    // Tries one digit more each time until the text parses back to v: 0.1 stops at one digit,
    // 0.125 at three. Seventeen digits suffice for a finite double, so the last pass needs no
    // fallback.
    for (int digits = 1; digits <= 17; digits++) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) {
            break;
        }
    }
    return buf;
}

// With marking off, m.mark is not looked at.
std::string mark_text(const Module& m)
{
    return m.marking ? mode_name(m.mark) : "never";
}

// The FIT of a probability by year y: events per 10^9 module-hours.
double fit(double p, int years)
{
    // years must be at least 1, which holds for callers that count years from 1. p is cumulative,
    // so the same p by year 2 gives half the FIT it gives by year 1.
    return p / (years * kHoursPerYear) * 1e9;
}

std::string stack_text(const Module& m)
{
    if (!m.ddr5) {
        return "";
    }
    return m.on_die.present ? "on-die SEC (136,128), matrix " + m.matrix : "no on-die layer";
}

// Keys for parity, the DDR5 stack and weak cells are present only under the conditions that add
// their columns in csv_columns, so a reader must take a missing key as an option not in use.
nlohmann::json module_json(const Run& r)
{
    const Module& m = r.module;
    nlohmann::json j;
    j["devices"] = m.devices;
    j["ranks"] = m.ranks;
    j["banks"] = m.banks;
    j["rows"] = m.rows;
    j["columns"] = m.columns;
    j["years"] = m.years;
    j["scrub_hours"] = m.scrub_hours;
    j["rates"] = r.rates;
    j["fit_scale"] = m.fit_scale;
    j["mark"] = mark_text(m);
    if (m.generic()) {
        j["parity"] = m.parity;
        j["correct"] = m.radius();
    }
    if (m.ddr5) {
        j["stack"] = "ddr5";
        j["on_die"] = engine::on_die_name(m.on_die);
        j["matrix"] = m.matrix;
        std::string columns;
        for (std::uint8_t c : m.on_die.columns) {
            // Room for two digits and the terminator. The fixed width matters because the columns
            // are joined without a separator: 5 and 160 become "05a0".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            columns += hex;
        }
        j["matrix_columns"] = columns;
        nlohmann::json lr = nlohmann::json::array();
        for (int l = 0; l < engine::ddr5::kLineRules; l++) {
            // Bit l of line_rules switches line rule l on, so a mask of 2 lists line rule 1 and
            // not line rule 0. shown_rules reads the mask in the same way.
            if ((m.line_rules >> static_cast<unsigned>(l) & 1U) != 0) {
                lr.push_back(engine::ddr5::line_rule_name(l));
            }
        }
        j["line_rules"] = lr;
    }
    if (m.weak_or_thinned()) {
        j["cell_ber"] = m.cell_ber;
        j["fault_density"] = m.fault_density;
    }
    // The numbers for each mode go under "fit", because "rates" above already holds the name of
    // the set they come from.
    nlohmann::json rates;
    for (int i = 0; i < kModes; i++) {
        rates[mode_name(i)] = {{"transient", m.rates.transient[static_cast<std::size_t>(i)]},
                               {"permanent", m.rates.permanent[static_cast<std::size_t>(i)]}};
    }
    j["fit"] = rates;
    return j;
}

std::string table(const Run& r)
{
    const Module& m = r.module;
    std::string out;
    // Reused for each formatted piece, so it has to be appended to out before the next snprintf
    // overwrites it. snprintf writes at most 511 characters and the terminator.
    char line[512];
    const std::string radius = m.generic() ? ", strict radius " + std::to_string(m.radius()) : "";
    if (m.ddr5) {
        // The strings behind these c_str() calls are temporaries that live until the end of the
        // whole statement, so they may be passed here but their pointers must not be kept for
        // later.
        std::snprintf(line, sizeof line,
                      "%s %s: DDR5 stack, RS(10,8) over 10 x4 chips, %s, %d rank%s, %d banks x %d rows x %d columns, "
                      "scrub every %g h, rates %s x %g, marking %s\n",
                      kProgram, RS_LIFETIME_VERSION, stack_text(m).c_str(), m.ranks, m.ranks == 1 ? "" : "s", m.banks,
                      m.rows, m.columns, m.scrub_hours, r.rates.c_str(), m.fit_scale, mark_text(m).c_str());
    } else {
    std::snprintf(line, sizeof line,
                  "%s %s: RS(%d,%d)%s, %d rank%s of %d x4 devices, %d banks x %d rows x %d columns, scrub every %g h, "
                  "rates %s x %g, marking %s\n",
                  kProgram, RS_LIFETIME_VERSION, m.devices, m.devices - m.parity, radius.c_str(), m.ranks, m.ranks == 1 ? "" : "s",
                  m.devices, m.banks, m.rows, m.columns, m.scrub_hours, r.rates.c_str(), m.fit_scale,
                  mark_text(m).c_str());
    }
    out += line;
    if (m.weak_or_thinned()) {
        std::snprintf(line, sizeof line, "weak cells: every bit wrong from the start with probability %g; fault density %g\n",
                      m.cell_ber, m.fault_density);
        out += line;
    }
    // Says which lifetimes the fast method drew: sampled_from is the least number of faults in a
    // drawn lifetime, and the text names the smaller counts that are summed exactly instead. DDR5
    // with weak cells is tested first as it has its own wording; the last branch stands for a
    // start of one fault. The plain method draws every count of faults, so the text is dropped for
    // it below.
    const char* sampled = m.ddr5 && m.weak() ? (sampled_from(m) == 2 ? " with two or more faults, or fewer and weak cells that can fail "
                                                                       "a line (one fault: summed exactly)"
                                                                     : " with one or more faults, or none and weak cells that can fail a line")
                          : sampled_from(m) == 0 ? ""
                          : sampled_from(m) == 3 ? " with three or more faults (two: summed exactly)"
                          : sampled_from(m) == 2 ? (m.weak() ? " with two or more faults (none and one: summed exactly)"
                                                             : " with two or more faults")
                                                 : " with one or more faults (none: summed exactly)";
    std::snprintf(line, sizeof line, "method %s, seed %" PRIu64 ", %" PRIu64 " lifetimes%s\n\n",
                  method_name(r.method), r.seed, r.sums.samples,
                  r.method != Method::fast ? "" : sampled);
    out += line;
    out += m.ddr5 ? "years  rule      line rule  outcome   probability  95% interval                  FIT\n"
                  : "years  rule          outcome   probability  95% interval                  FIT\n";
    for (int y = 1; y <= m.years; y++) {
        for (int rule : shown_rules(m)) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate e = estimate(m, r.method, r.sums, rule, y, o);
                // On DDR5 the rule is padded to nine characters and followed by two spaces, so the
                // line rule starts at the twelfth: "as-built" gets one space of padding and then
                // the two. The padding count is unsigned, so a rule name there may not be longer
                // than nine characters.
                const std::string name = m.ddr5 ? std::string(rule_name(m, rule)) + "  " +
                                                      std::string(9 - std::strlen(rule_name(m, rule)), ' ') +
                                                      line_rule_name(m, rule)
                                                : rule_name(m, rule);
                // Both formats take the same arguments in the same order; they differ only in the
                // width of the name.
                std::snprintf(line, sizeof line, m.ddr5 ? "%5d  %-19s  %-8s  %s  [%s, %s]  %10.4g\n"
                                                        : "%5d  %-12s  %-8s  %s  [%s, %s]  %10.4g\n",
                              y, name.c_str(), kOutcomeNames[o], number(e.p).c_str(), number(e.low).c_str(),
                              number(e.high).c_str(), fit(e.p, y));
                out += line;
            }
        }
    }
    out += "\nfailures by year " + std::to_string(m.years) +
           (m.weak() ? (m.ddr5 ? " where two chips' faults meet, by their pair of modes:\n"
                               : " where two devices' faults meet, by their pair of modes:\n")
                     : " by the pair of fault modes they come from:\n");
    for (int rule : shown_rules(m)) {
        std::snprintf(line, sizeof line, m.ddr5 ? "  %-21s" : "  %-12s", rule_label(m, rule).c_str());
        out += line;
        int shown = 0;
        // b stops at a, so each unordered pair comes once with the larger mode first. With three
        // modes the order would be 2+2, 2+1, 2+0, 1+1, 1+0, 0+0.
        for (int a = kModes - 1; a >= 0; a--) {
            for (int b = a; b >= 0; b--) {
                const double sh = share(m, r.method, r.sums, rule, pair_index(a, b));
                // Pairs under half a percent are left out of the table: 0.004 is skipped and 0.005
                // is printed. shown counts the printed pairs, which decides the comma and, at
                // zero, the "none seen". failure_pairs keeps every share above zero.
                if (sh >= 0.005) {
                    std::snprintf(line, sizeof line, "%s %s+%s %.1f%%", shown == 0 ? "" : ",", mode_name(a),
                                  mode_name(b), 100 * sh);
                    out += line;
                    shown++;
                }
            }
        }
        out += shown == 0 ? " none seen\n" : "\n";
    }
    if (m.weak()) {
        out += "\nfailures by year " + std::to_string(m.years) +
               (m.ddr5 ? " by what covers the failing line's word:\n" : " by what covers the failing codeword:\n");
        for (int rule : shown_rules(m)) {
            std::snprintf(line, sizeof line, m.ddr5 ? "  %-21s" : "  %-12s", rule_label(m, rule).c_str());
            out += line;
            // Causes are printed even at 0.0%, so the comma can depend on c alone.
            for (int c = 0; c < kCauses; c++) {
                std::snprintf(line, sizeof line, "%s %s %.1f%%", c == 0 ? "" : ",", cause_name(c),
                              100 * cause_share(m, r.method, r.sums, rule, c));
                out += line;
            }
            out += "\n";
        }
    }
    out += "\nFIT: events per 10^9 module-hours up to that year\n";
    return out;
}

std::string csv(const Run& r)
{
    std::string out;
    for (const std::string& column : csv_columns(r.module)) {
        // An empty out marks the first column, which therefore goes without a comma.
        out += (out.empty() ? "" : ",") + column;
    }
    out += "\n";
    for (const CsvRow& row : csv_rows(r)) {
        // The fields must follow csv_columns(m) one for one: line_rule between rule and outcome,
        // then the groups for generic, weak or thinned, and DDR5 at the end, in that order.
        // Changing a field or a condition here without the same change there shifts values under
        // the wrong headings.
        out += std::to_string(row.years) + "," + row.rule + "," +
               (r.module.ddr5 ? std::string(row.line_rule) + "," : std::string()) + row.outcome + "," + number(row.probability) +
               "," + number(row.ci_low) + "," + number(row.ci_high) + "," + number(row.fit) + "," +
               std::to_string(row.lifetimes) + "," + std::to_string(row.seed) + "," + std::to_string(row.devices) +
               "," + std::to_string(row.ranks) + "," + std::to_string(row.banks) + "," + std::to_string(row.rows) +
               "," + std::to_string(row.columns) + "," + plain_number(row.scrub_hours) + "," + row.rates + "," +
               plain_number(row.fit_scale) + "," + row.mark + "," + row.method +
               (r.module.generic() ? "," + std::to_string(row.parity) + "," + std::to_string(row.correct) : "") +
               (r.module.weak_or_thinned() ? "," + shortest_number(row.cell_ber) + "," + shortest_number(row.fault_density) : "") +
               (r.module.ddr5 ? "," + row.stack + "," + row.on_die + "," + row.matrix : "") + "\n";
    }
    return out;
}

// Starting from an explicit array makes an empty vector come out as [] instead of null. The order
// of v is kept.
nlohmann::json fixed_array(const std::vector<Fixed>& v)
{
    nlohmann::json a = nlohmann::json::array();
    for (Fixed x : v) {
        a.push_back(fixed_text(x));
    }
    return a;
}

std::string json(const Run& r)
{
    const Module& m = r.module;
    nlohmann::json j;
    j["program"] = kProgram;
    j["version"] = RS_LIFETIME_VERSION;
    // The second number is the data devices: 18 devices with 2 of parity give "RS(18,16)".
    j["code"] = "RS(" + std::to_string(m.devices) + "," + std::to_string(m.devices - m.parity) + ")";
    if (m.ddr5) {
        j["stack"] = "ddr5";
    }
    // A string keeps all 64 bits for readers that hold JSON numbers as doubles, which are exact
    // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
    j["seed"] = std::to_string(r.seed);
    j["method"] = method_name(r.method);
    // Lifetimes actually counted in the sums, as against those asked for on the next line.
    j["lifetimes"] = r.sums.samples;
    j["lifetimes_asked"] = r.lifetimes;
    j["precision"] = r.precision;
    j["part"] = {{"index", r.part}, {"count", r.parts}};
    j["module"] = module_json(r);
    // An array, so the rows keep the order of shown_rules. The keys of nlohmann::json objects are
    // sorted by name, so failure_pairs below does not keep it.
    nlohmann::json results = nlohmann::json::array();
    for (int y = 1; y <= m.years; y++) {
        for (int rule : shown_rules(m)) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate e = estimate(m, r.method, r.sums, rule, y, o);
                nlohmann::json row = {{"years", y},
                                      {"rule", rule_name(m, rule)},
                                      {"outcome", kOutcomeNames[o]},
                                      {"probability", e.p},
                                      {"ci_low", e.low},
                                      {"ci_high", e.high},
                                      {"fit", fit(e.p, y)},
                                      {"fit_low", fit(e.low, y)},
                                      {"fit_high", fit(e.high, y)}};
                if (m.ddr5) {
                    row["line_rule"] = line_rule_name(m, rule);
                }
                results.push_back(row);
            }
        }
    }
    j["results"] = results;
    nlohmann::json pairs;
    for (int rule : shown_rules(m)) {
        // Made an object at once, so a rule without any failing pair is written as {} and not as
        // null.
        nlohmann::json p = nlohmann::json::object();
        for (const auto& [name, sh] : failure_pairs(r, rule)) {
            p[name] = sh;
        }
        // On the DDR5 stack by rule, then line rule.
        (m.ddr5 ? pairs[rule_name(m, rule)][line_rule_name(m, rule)] : pairs[rule_name(m, rule)]) = p;
    }
    j["failure_pairs"] = pairs;
    j["sums"] = {{"sum", fixed_array(r.sums.sum)},
                 {"sumsq", fixed_array(r.sums.sumsq)},
                 {"pairs", fixed_array(r.sums.pairs)}};
    if (m.weak()) {
        nlohmann::json causes;
        for (int rule : shown_rules(m)) {
            nlohmann::json c = nlohmann::json::object();
            for (const auto& [name, sh] : failure_causes(r, rule)) {
                c[name] = sh;
            }
            (m.ddr5 ? causes[rule_name(m, rule)][line_rule_name(m, rule)] : causes[rule_name(rule)]) = c;
        }
        j["failure_causes"] = causes;
        // Adds to the "sums" object assigned above; set before that assignment, it would be
        // overwritten.
        j["sums"]["causes"] = fixed_array(r.sums.causes);
    }
    return j.dump(2) + "\n";
}

}  // namespace

std::vector<std::string> csv_columns()
{
    return {"years", "rule", "outcome", "probability", "ci_low", "ci_high", "fit", "lifetimes", "seed",
            "devices", "ranks", "banks", "rows", "columns", "scrub_hours", "rates", "fit_scale", "mark", "method"};
}

// The groups are appended in the order csv writes them. line_rule goes in at position 2, after
// years and rule and before outcome; the appended columns do not move that position.
std::vector<std::string> csv_columns(const Module& m)
{
    std::vector<std::string> c = csv_columns();
    if (m.generic()) {
        c.insert(c.end(), {"parity", "correct"});
    }
    if (m.weak_or_thinned()) {
        c.insert(c.end(), {"cell_ber", "fault_density"});
    }
    if (m.ddr5) {
        c.insert(c.begin() + 2, "line_rule");
        c.insert(c.end(), {"stack", "on_die", "matrix"});
    }
    return c;
}

// Line rule lr fills slots 2 * lr and 2 * lr + 1, so a mask of 2 gives slots 2 and 3. A DDR5
// module with no bit set gives an empty list, and with it no result rows.
std::vector<int> shown_rules(const Module& m)
{
    if (!m.ddr5) {
        return rule_order(m.rules());
    }
    std::vector<int> out;
    for (int lr = 0; lr < engine::ddr5::kLineRules; lr++) {
        if ((m.line_rules >> static_cast<unsigned>(lr) & 1U) != 0) {
            out.insert(out.end(), {2 * lr, 2 * lr + 1});
        }
    }
    return out;
}

// rule is a slot on DDR5, and its remainder by 2 is the rule proper: slots 2 and 3 are rules 0 and
// 1 under line rule 1. The one-argument overload expects the rule proper.
const char* rule_name(const Module& m, int rule)
{
    return m.ddr5 ? rule_name(rule % 2) : rule_name(rule);
}

// Inverse of the slot numbering in shown_rules: slots 2 and 3 both halve to line rule 1.
const char* line_rule_name(const Module& m, int rule)
{
    return m.ddr5 ? engine::ddr5::line_rule_name(rule / 2) : "";
}

std::string rule_label(const Module& m, int rule)
{
    return m.ddr5 ? std::string(rule_name(m, rule)) + " " + line_rule_name(m, rule) : rule_name(rule);
}

// One row for each year, shown rule and outcome, so 4 years and 3 rules give 12 * kOutcomes rows.
// Module options are repeated in every row, and parity, correct, cell_ber and fault_density are
// filled whatever the module; csv decides which of them to print.
std::vector<CsvRow> csv_rows(const Run& r)
{
    const Module& m = r.module;
    std::vector<CsvRow> rows;
    for (int y = 1; y <= m.years; y++) {
        for (int rule : shown_rules(m)) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate e = estimate(m, r.method, r.sums, rule, y, o);
                CsvRow row;
                row.years = y;
                row.rule = rule_name(m, rule);
                row.line_rule = line_rule_name(m, rule);
                row.outcome = kOutcomeNames[o];
                row.probability = e.p;
                row.ci_low = e.low;
                row.ci_high = e.high;
                row.fit = fit(e.p, y);
                row.fit_low = fit(e.low, y);
                row.fit_high = fit(e.high, y);
                row.lifetimes = r.sums.samples;
                row.seed = r.seed;
                row.devices = m.devices;
                row.ranks = m.ranks;
                row.banks = m.banks;
                row.rows = m.rows;
                row.columns = m.columns;
                row.scrub_hours = m.scrub_hours;
                row.rates = r.rates;
                row.fit_scale = m.fit_scale;
                row.mark = mark_text(m);
                row.method = method_name(r.method);
                row.parity = m.parity;
                row.correct = m.radius();
                // Off the DDR5 stack these three stay empty strings.
                if (m.ddr5) {
                    row.stack = "ddr5";
                    row.on_die = engine::on_die_name(m.on_die);
                    row.matrix = m.matrix;
                }
                row.cell_ber = m.cell_ber;
                row.fault_density = m.fault_density;
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

// On DDR5 rule is a slot from shown_rules. Pairs without a share are left out, so the map can be
// empty, and it is sorted by name whatever the order of the loops.
std::map<std::string, double> failure_pairs(const Run& r, int rule)
{
    std::map<std::string, double> out;
    for (int a = 0; a < kModes; a++) {
        for (int b = 0; b <= a; b++) {
            const double sh = share(r.module, r.method, r.sums, rule, pair_index(a, b));
            if (sh > 0) {
                out[std::string(mode_name(a)) + "+" + mode_name(b)] = sh;
            }
        }
    }
    return out;
}

// Unlike failure_pairs, keeps causes whose share is zero, so every cause has an entry.
std::map<std::string, double> failure_causes(const Run& r, int rule)
{
    std::map<std::string, double> out;
    for (int c = 0; c < kCauses; c++) {
        out[cause_name(c)] = cause_share(r.module, r.method, r.sums, rule, c);
    }
    return out;
}

// Text that format_named does not accept ends in the exception, so f's starting value is no
// fallback: "xml" throws and does not give a table.
Format parse_format(const std::string& text)
{
    Format f = Format::table;
    if (engine::format_named(text, &f)) {
        return f;
    }
    throw engine::UsageError("--format: '" + text + "' is not table, csv or json");
}

std::string render(const Run& run, Format format)
{
    switch (format) {
    case Format::table: return table(run);
    case Format::csv: return csv(run);
    // As the default, JSON also takes a format that has no case of its own, so a new one needs its
    // case added here.
    default: return json(run);
    }
}

}  // namespace lifetime
