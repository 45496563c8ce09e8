// Reading back a JSON output of rs-lifetime and adding up the parts of one
// run, each exactly once (report.h).
#include "program/report.h"

#include "program/written_by.h"
#include "weak/terms.h"

#include "model/plan.h"
#include "run/usage.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lifetime {

// Turns JSON outputs back into Run values and adds the parts of one run into a single Run.
// parse_run rebuilds one output: the program and version are checked first, then the module is
// filled in, and the module's years and rules give the size of the sums read last. merge_runs
// takes such runs with their names, requires the same settings and one run for each part number,
// and returns their total as part 1 of 1. Bad input ends in an InputError, which names the input
// where a single one is at fault.
Run parse_run(const std::string& text, const std::string& name)
{
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (j.at("program") != kProgram) {
            throw InputError(name + ": not an output of rs-lifetime");
        }
        if (j.at("version") != RS_LIFETIME_VERSION) {
            throw InputError(name + ": written by rs-lifetime " + j.at("version").get<std::string>() + ", not " +
                             RS_LIFETIME_VERSION);
        }
        Run r;
        const nlohmann::json& mj = j.at("module");
        Module& m = r.module;
        m.devices = mj.at("devices").get<int>();
        m.ranks = mj.at("ranks").get<int>();
        m.banks = mj.at("banks").get<int>();
        m.rows = mj.at("rows").get<int>();
        m.columns = mj.at("columns").get<int>();
        m.years = mj.at("years").get<int>();
        m.parity = mj.value("parity", 2);
        // -1 stands for no correction radius given. It passes the range check below, where a given
        // radius T must keep 2T <= parity: parity 4 allows 2 but not 3.
        m.correct = mj.contains("correct") ? mj.at("correct").get<int>() : -1;
        if (mj.contains("stack")) {
            const std::string columns = mj.at("matrix_columns").get<std::string>();
            // The length and digits are checked before decoding, so the stoul below meets only
            // pairs of lowercase hex digits. A DDR5 module carries no parity key.
            if (mj.at("stack") != "ddr5" || m.devices != engine::ddr5::kChips || mj.contains("parity") ||
                columns.size() != 2 * engine::ddr5::kWordBits ||
                columns.find_first_not_of("0123456789abcdef") != std::string::npos) {
                throw InputError(name + ": a module rs-lifetime does not write");
            }
            m.ddr5 = true;
            m.on_die.present = mj.at("on_die").get<std::string>() == "sec";
            m.matrix = mj.at("matrix").get<std::string>();
            for (std::size_t i = 0; i < m.on_die.columns.size(); i++) {
                // Column i is the two digits at 2i and 2i + 1, so "1f" becomes 31.
                m.on_die.columns[i] = static_cast<std::uint8_t>(std::stoul(columns.substr(2 * i, 2), nullptr, 16));
            }
            m.line_rules = 0;
            for (const nlohmann::json& lr : mj.at("line_rules")) {
                // The same bits as setup_of sets for --line-rule: free is 1 and one-chip is 2, so
                // a list of both gives 3.
                m.line_rules |= lr == "free" ? 1U : lr == "one-chip" ? 2U : 0U;
            }
            if (m.line_rules == 0) {
                throw InputError(name + ": a module rs-lifetime does not write");
            }
        }
        if (m.years < 1 || m.years > 100 || m.devices < 3 || m.devices > 255 || m.parity < 2 || m.parity > 16 ||
            m.devices < m.parity + 1 || m.correct < -1 || 2 * m.correct > m.parity) {
            throw InputError(name + ": a module rs-lifetime does not write");
        }
        m.cell_ber = mj.value("cell_ber", 0.0);
        m.fault_density = mj.value("fault_density", 1.0);
        // Written as a negated "all hold", so that a NaN, which fails every comparison, is refused
        // too.
        if (!(m.cell_ber >= 0 && m.cell_ber <= kMaxCellBer && m.fault_density > 0 && m.fault_density <= 1)) {
            throw InputError(name + ": a module rs-lifetime does not write");
        }
        m.scrub_hours = mj.at("scrub_hours").get<double>();
        r.rates = mj.at("rates").get<std::string>();
        m.fit_scale = mj.at("fit_scale").get<double>();
        const std::string mark = mj.at("mark").get<std::string>();
        m.marking = mark != "never";
        // One pass over the modes both finds the marking threshold by name and reads the rates. A
        // mode missing from "fit" throws.
        for (int i = 0; i < kModes; i++) {
            if (mark == mode_name(i)) {
                m.mark = static_cast<Mode>(i);
            }
            const nlohmann::json& f = mj.at("fit").at(mode_name(i));
            m.rates.transient[static_cast<std::size_t>(i)] = f.at("transient").get<double>();
            m.rates.permanent[static_cast<std::size_t>(i)] = f.at("permanent").get<double>();
        }
        const std::string method = j.at("method").get<std::string>();
        r.method = method == "plain" ? Method::plain : Method::fast;
        r.seed = engine::parse_seed(j.at("seed").get<std::string>());
        r.lifetimes = j.at("lifetimes_asked").get<std::uint64_t>();
        r.precision = j.at("precision").get<double>();
        r.part = j.at("part").at("index").get<std::uint64_t>();
        r.parts = j.at("part").at("count").get<std::uint64_t>();
        // Needs the finished module: the lengths set here are what the arrays of the file are
        // checked against.
        r.sums = Sums(m.years, m.rules());
        // A whole number, at most what the run asked for, so that the parts'
        // counts add up without wrapping around.
        const nlohmann::json& n = j.at("lifetimes");
        // A count written as 5.0 or 1e3 parses as floating point and is refused, as is -1.
        if (!(n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0)) ||
            n.get<std::uint64_t>() > r.lifetimes) {
            throw InputError(name + ": \"lifetimes\" is not a count of lifetimes of this run");
        }
        r.sums.samples = n.get<std::uint64_t>();
        const nlohmann::json& s = j.at("sums");
        // Each key is paired with the vector it fills in place inside r.sums, so all four share
        // the same checks.
        for (auto [key, v] : {std::pair<const char*, std::vector<Fixed>*>{"sum", &r.sums.sum},
                              {"sumsq", &r.sums.sumsq},
                              {"pairs", &r.sums.pairs},
                              {"causes", &r.sums.causes}}) {
            // Only "causes" may be absent, and only without weak cells. Any other missing key
            // throws at s.at.
            if (!s.contains(key) && std::string(key) == "causes" && !m.weak()) {
                continue;
            }
            const nlohmann::json& a = s.at(key);
            if (!a.is_array() || a.size() != v->size()) {
                throw InputError(name + ": sums." + key + " has the wrong length");
            }
            for (std::size_t i = 0; i < v->size(); i++) {
                (*v)[i] = fixed_of_text(a[i].get<std::string>());
            }
        }
        return r;
    } catch (const nlohmann::json::exception& e) {
        // Broken syntax, a missing key and a value of the wrong type all end here.
        throw InputError(name + ": not a JSON output of rs-lifetime (" + e.what() + ")");
    } catch (const std::invalid_argument& e) {
        throw InputError(name + ": " + e.what());
    } catch (const engine::UsageError& e) {
        throw InputError(name + ": " + e.what());
    }
}

Run merge_runs(const std::vector<std::pair<std::string, Run>>& inputs)
{
    // The inputs must not be empty, as the first one is the reference for all the others.
    const Run& first = inputs.front().second;
    // Settings are compared as rendered text. Part 1 of 1 and fresh sums take the place of the
    // real ones, so that parts of one run give equal text.
    const std::string one = render(Run{first.module, first.rates, first.method, first.seed, first.lifetimes,
                                       first.precision, 1, 1, Sums(first.module.years, first.module.rules())},
                                   Format::csv);
    std::map<std::uint64_t, const Run*> by_part;
    for (const auto& [name, r] : inputs) {
        const std::string same = render(
            Run{r.module, r.rates, r.method, r.seed, r.lifetimes, r.precision, 1, 1, Sums(r.module.years, r.module.rules())},
            Format::csv);
        // Tested before the wider comparison, so that a difference here gets its own message.
        if (r.module.cell_ber != first.module.cell_ber || r.module.fault_density != first.module.fault_density) {
            throw InputError(name + ": a part of another run (cell-ber or fault density differ)");
        }
        // The number of parts is compared separately because the rendered text has it fixed at 1.
        if (same != one || r.parts != first.parts || r.module.on_die != first.module.on_die) {
            throw InputError(name + ": a part of another run (module, parity, correction, stack, on-die layer, line "
                                    "rule, method, seed, lifetimes or parts differ)");
        }
        // emplace leaves an existing entry alone and returns false, which is how a repeated part
        // shows. The map holds pointers into inputs.
        if (!by_part.emplace(r.part, &r).second) {
            throw InputError(name + ": part " + std::to_string(r.part) + " is given twice");
        }
    }
    // Parts count from 1: with parts 1 and 3 of 3 given, part 2 is reported.
    for (std::uint64_t p = 1; p <= first.parts; p++) {
        if (by_part.count(p) == 0) {
            throw InputError("part " + std::to_string(p) + " of " + std::to_string(first.parts) + " is missing");
        }
    }
    Run merged = first;
    merged.part = 1;
    merged.parts = 1;
    // The copy still holds the first input's sums. They are cleared because the loop below adds
    // that input again.
    merged.sums = Sums(first.module.years, first.module.rules());
    for (const auto& [p, r] : by_part) {
        merged.sums.add(r->sums);
    }
    // Only --precision, which has no parts, stops short of the lifetimes asked for.
    if (merged.precision == 0 && merged.sums.samples != merged.lifetimes) {
        throw InputError("the parts hold " + std::to_string(merged.sums.samples) + " lifetimes, not the run's " +
                         std::to_string(merged.lifetimes));
    }
    return merged;
}

}  // namespace lifetime
