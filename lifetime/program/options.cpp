// A run set up from its options, checked and turned into a module, the parts
// it is cut into, its precision target, and its lifetimes simulated over the
// worker processes (options.h).
#include "program/options.h"

#include "model/line_plan.h"
#include "run/cli.h"
#include "ecc.h"
#include "model/plan.h"
#include "run/pool.h"
#include "weak/terms.h"
#include "ddr5stack/patterns.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace lifetime {

namespace {

constexpr std::uint64_t kPrecisionCap = 1000000000;  // lifetimes under --precision without --lifetimes
// Beyond this many faults per lifetime on average a lifetime is no longer cheap to follow.
constexpr double kMaxFaultsPerLifetime = 200;

// A decimal number in (low, high] (low itself when closed).
double parse_real(const std::string& text, const std::string& option, double low, double high, bool closed)
{
    char* end = nullptr;
    errno = 0;
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v) ||
        text.find_first_of("xXpP") != std::string::npos || std::isspace(static_cast<unsigned char>(text[0]))) {
        throw engine::UsageError(option + ": '" + text + "' is not a number");
    }
    if (v > high || v < low || (!closed && v == low)) {
        char range[128];
        std::snprintf(range, sizeof range, "%s%g..%g", closed ? "" : "above ", low, high);
        throw engine::UsageError(option + ": " + text + " is out of range (" + range + ")");
    }
    return v;
}

int parse_int(const std::string& text, const std::string& option, int low, int high)
{
    return static_cast<int>(engine::parse_count(text, option, static_cast<std::uint64_t>(low),
                                               static_cast<std::uint64_t>(high)));
}

bool power_of_two(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// An outcome --precision asks for that the run does not support yet.
struct Held {
    int rule;
    int outcome;  // 0 due, 1 sdc
    bool unseen;
};

// Every P(DUE) and P(SDC) at the last year that is not yet precise to rel:
// a seen one (above 0) whose half-width is not below rel of its value, and
// an unseen one whose 95% upper bound is not below rel times the smallest
// figure seen at that year (with none seen, every one). An outcome no
// lifetime has shown is then held to a bound rather than passed over.
std::vector<Held> held(const Run& r, double rel)
{
    Estimate e[kAllRules][2];
    // With weak cells the summed terms make every outcome's figure positive,
    // however rare: one that no drawn lifetime has shown is held to its
    // bound, as an unseen one, and is not the smallest figure seen.
    bool seen[kAllRules][2] = {};
    double smallest = 0;
    for (int rule : shown_rules(r.module)) {
        for (int o = 0; o < 2; o++) {
            e[rule][o] = estimate(r.module, r.method, r.sums, rule, r.module.years, o);
            seen[rule][o] = e[rule][o].p > 0 && (!r.module.weak() || r.method != Method::fast ||
                                                 r.sums.sum[r.sums.at(rule, r.module.years, o)] != 0);
            if (seen[rule][o] && (smallest == 0 || e[rule][o].p < smallest)) {
                smallest = e[rule][o].p;
            }
        }
    }
    std::vector<Held> out;
    for (int rule : shown_rules(r.module)) {
        for (int o = 0; o < 2; o++) {
            const Estimate& x = e[rule][o];
            const bool unseen = !seen[rule][o];
            if (unseen ? !(smallest > 0 && x.high < rel * smallest) : (x.high - x.low) / 2 >= rel * x.p) {
                out.push_back({rule, o, unseen});
            }
        }
    }
    return out;
}

// The chunks of the run's part: [first, end).
engine::Shares part_chunks(const Run& run)
{
    const std::uint64_t size = chunk_size(run.method);
    const std::uint64_t chunks = (run.lifetimes + size - 1) / size;
    return {static_cast<std::uint64_t>(static_cast<Fixed>(chunks) * (run.part - 1) / run.parts),
            static_cast<std::uint64_t>(static_cast<Fixed>(chunks) * run.part / run.parts)};
}

}  // namespace

Setup setup_of(const Options& o)
{
    Setup setup;
    Run& run = setup.run;
    Module& m = run.module;
    if (o.stack == "ddr5") {
        m.ddr5 = true;
    } else if (o.stack != "x4") {
        throw engine::UsageError("--stack: '" + o.stack + "' is not x4 or ddr5");
    }
    if (m.ddr5) {
        // A rank is ten chips under RS(10,8): --devices 10 and --parity 2
        // name it, another value (or any --correct) does not go with it.
        const auto other = [](const std::optional<std::string>& text, const char* option, std::uint64_t own) {
            return text && engine::parse_count(*text, option, 0, std::numeric_limits<std::uint64_t>::max()) != own;
        };
        for (const auto& [refused, option] :
             {std::pair{other(o.devices, "--devices", engine::ddr5::kChips), "--devices"},
              {other(o.parity, "--parity", engine::kDefaultParity), "--parity"},
              {o.correct.has_value(), "--correct"}}) {
            if (refused) {
                throw engine::UsageError(std::string(option) +
                                         " does not go with --stack ddr5, whose rank is ten chips under RS(10,8)");
            }
        }
        m.devices = engine::ddr5::kChips;
        std::string matrix_text;
        if (o.on_die_matrix) {
            try {
                matrix_text = engine::read_file(*o.on_die_matrix);
            } catch (const InputError& e) {
                throw engine::UsageError(std::string("--on-die-matrix: ") + e.what());
            }
            m.matrix = *o.on_die_matrix;
        }
        m.on_die = engine::parse_on_die(o.on_die.value_or("sec"), o.on_die_matrix, matrix_text);
        const std::string lr = o.line_rule.value_or("both");
        m.line_rules = lr == "free" ? 1U : lr == "one-chip" ? 2U : lr == "both" ? 3U : 0U;
        if (m.line_rules == 0) {
            throw engine::UsageError("--line-rule: '" + lr + "' is not one of free, one-chip, both");
        }
    } else {
        for (const auto& [given, option] : {std::pair{o.on_die.has_value(), "--on-die"},
                                            {o.on_die_matrix.has_value(), "--on-die-matrix"},
                                            {o.line_rule.has_value(), "--line-rule"}}) {
            if (given) {
                throw engine::UsageError(std::string(option) + " needs --stack ddr5");
            }
        }
        const std::string parity = o.parity.value_or("2");
        const std::string devices = o.devices.value_or("18");
        m.parity = parse_int(parity, "--parity", 2, 16);
        m.devices = parse_int(devices, "--devices", 3, 255);
        if (m.devices < m.parity + 1) {
            throw engine::UsageError("--devices: " + devices + " leaves no data byte beside --parity " + parity +
                                     " (at least " + std::to_string(m.parity + 1) + ")");
        }
    }
    if (o.correct) {
        // A radius of 0 would make a single device's fault a DUE, which the
        // model takes as always corrected.
        m.correct = parse_int(*o.correct, "--correct", 1, 16);
        if (2 * m.correct > m.parity) {
            throw engine::UsageError("--correct: " + *o.correct + " needs 2T <= P, more than --parity " + o.parity.value_or("2") +
                                     " gives (at most " + std::to_string(m.parity / 2) + ")");
        }
    }
    m.ranks = parse_int(o.ranks, "--ranks", 1, 16);
    m.banks = parse_int(o.banks.value_or(m.ddr5 ? "32" : "8"), "--banks", 1, 1024);
    m.rows = parse_int(o.rows.value_or(m.ddr5 ? "65536" : "16384"), "--rows", 1, 1 << 24);
    // On the DDR5 stack a row holds whole on-die words of 32 columns.
    m.columns = parse_int(o.columns, "--columns", m.ddr5 ? kWordColumns : 8, 1 << 20);
    // A burst of 8 columns holds 4 codewords; addresses are bit fields.
    for (const auto& [value, option] : {std::pair<int, const char*>{m.banks, "--banks"},
                                        {m.rows, "--rows"},
                                        {m.columns, "--columns"}}) {
        if (!power_of_two(value)) {
            throw engine::UsageError(std::string(option) + ": " + std::to_string(value) +
                                    " is not a power of two (addresses are bit fields)");
        }
    }
    m.years = parse_int(o.years, "--years", 1, 50);
    m.scrub_hours = parse_real(o.scrub_hours, "--scrub-hours", 0.001, 8760, true);
    m.fit_scale = parse_real(o.fit_scale, "--fit-scale", 0, 1e6, false);
    if (o.rates != "field") {
        try {
            m.rates = parse_rates(engine::read_file(o.rates));
        } catch (const InputError& e) {
            throw engine::UsageError(std::string("--rates: ") + e.what());
        } catch (const std::invalid_argument& e) {
            throw engine::UsageError("--rates: " + o.rates + ": " + e.what());
        }
        run.rates = o.rates;
    }
    if (module_rate(m) <= 0) {
        throw engine::UsageError("--rates: every rate is 0: no fault ever happens");
    }
    if (module_rate(m) * m.hours() > kMaxFaultsPerLifetime) {
        throw engine::UsageError("--fit-scale: " + o.fit_scale + " gives more than 200 faults per lifetime");
    }
    if (o.cell_ber) {
        m.cell_ber = parse_real(*o.cell_ber, "--cell-ber", 0, kMaxCellBer, true);
    }
    // The weak cells' sums take a uniform chip's syndrome as uniform, which
    // holds only where the check columns are independent.
    if (m.ddr5 && m.weak() && m.on_die.present && !check_part_invertible(m.on_die.columns)) {
        throw engine::UsageError("--on-die-matrix: " + m.matrix +
                                 ": its check columns 128..135 are not independent, so it stores fewer than "
                                 "128 data bits; refused with --cell-ber");
    }
    if (o.fault_density) {
        m.fault_density = parse_real(*o.fault_density, "--fault-density", 0, 1, false);
    }
    if (o.mark != "never") {
        bool found = false;
        for (int i = 0; i < kModes; i++) {
            if (o.mark == mode_name(i)) {
                m.marking = true;
                m.mark = static_cast<Mode>(i);
                found = true;
            }
        }
        if (!found) {
            throw engine::UsageError("--mark: '" + o.mark +
                                    "' is not never, bit, word, column, row, bank, multi-bank or multi-rank");
        }
        // A scrub finds only what reaches the rank code, which a fault
        // leaving one wrong bit per on-die word never does.
        if (m.ddr5 && m.mark < Mode::row) {
            throw engine::UsageError("--mark: " + o.mark +
                                     " does not go with --stack ddr5, where a scrub finds only faults of row or larger");
        }
    }
    if (o.method == "plain") {
        run.method = Method::plain;
    } else if (o.method != "fast") {
        throw engine::UsageError("--method: '" + o.method + "' is not fast or plain");
    }
    if (o.precision) {
        run.precision = parse_real(*o.precision, "--precision", 0, 1, false);
    }
    if (o.lifetimes || !o.precision) {
        try {
            run.lifetimes = engine::parse_trials(o.lifetimes.value_or(kDefaultLifetimes));
        } catch (const engine::UsageError& e) {
            std::string msg = e.what();
            msg.replace(0, std::strlen("--trials"), "--lifetimes");
            throw engine::UsageError(msg);
        }
    } else {
        run.lifetimes = kPrecisionCap;
    }
    setup.jobs = static_cast<unsigned>(engine::parse_count(
        o.jobs.value_or(std::to_string(engine::available_cores())), "--jobs", 1, engine::kMaxJobs));
    run.seed = o.seed ? engine::parse_seed(*o.seed) : engine::clock_seed();
    if (o.part) {
        const engine::Part p = engine::parse_part(*o.part);
        run.part = p.index;
        run.parts = p.count;
        if (!o.seed) {
            throw engine::UsageError("--part needs --seed: parts seeded from the clock can never be merged");
        }
        if (o.precision) {
            throw engine::UsageError("--precision does not go with --part: a part cannot see the others' results");
        }
    }
    return setup;
}

std::uint64_t part_lifetimes(const Run& run)
{
    // Every chunk is whole but the run's last.
    const std::uint64_t size = chunk_size(run.method);
    const engine::Shares chunks = part_chunks(run);
    if (chunks.end <= chunks.first) {
        return 0;
    }
    return std::min(run.lifetimes, chunks.end * size) - chunks.first * size;
}

std::string precision_shortfall(const Run& run)
{
    if (run.precision <= 0) {
        return "";
    }
    const std::vector<Held> h = held(run, run.precision);
    if (h.empty()) {
        return "";
    }
    char head[128];
    std::snprintf(head, sizeof head, "--precision %g not reached in %" PRIu64 " lifetimes, held by ", run.precision,
                  run.sums.samples);
    std::string text = head;
    for (std::size_t i = 0; i < h.size(); i++) {
        text += i == 0 ? "" : (i + 1 == h.size() ? " and " : ", ");
        text += rule_label(run.module, h[i].rule) + " " + kOutcomeNames[h[i].outcome] + (h[i].unseen ? " (none seen)" : "");
    }
    return text + " at year " + std::to_string(run.module.years);
}

void simulate(Run& run, unsigned jobs, const LifetimesDone& progress)
{
    const Module& m = run.module;
    const std::uint64_t size = chunk_size(run.method);
    const engine::Shares chunks = part_chunks(run);
    const bool precision = run.precision > 0;
    run.sums = Sums(m.years, m.rules());
    // Chunks are added in their order whatever order they arrive in, and
    // --precision stops after the shortest prefix that reaches it, so the
    // result is the same for any --jobs.
    std::map<std::uint64_t, Sums> waiting;
    std::uint64_t next = chunks.first;
    std::uint64_t stop = chunks.end;
    engine::ShareWork work;
    work.init = [] { initialize_ecc(); };
    work.run = [&](std::uint64_t c) {
        return run_chunk(m, run.method, run.seed, c, std::min(size, run.lifetimes - c * size)).bytes();
    };
    work.collect = [&](std::uint64_t c, const std::string& bytes) -> std::uint64_t {
        if (c >= stop) {
            return 0;
        }
        waiting.emplace(c, Sums::from_bytes(bytes));
        for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
            run.sums.add(it->second);
            waiting.erase(it);
            next++;
            if (precision && held(run, run.precision).empty()) {
                stop = next;
                return chunks.end;
            }
        }
        if (progress) {
            progress(run.sums.samples);
        }
        return 0;
    };
    engine::run_shares(chunks, jobs, work);
}

}  // namespace lifetime
