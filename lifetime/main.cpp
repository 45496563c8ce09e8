// rs-lifetime: a memory module's chance of a detected-uncorrectable error
// and of silent data corruption over its years in service, from field fault
// rates, decided by this codec under three rules.
#include "estimate.h"
#include "module.h"
#include "report.h"

#include "ecc.h"
#include "cli.h"
#include "plan.h"
#include "pool.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <signal.h>
#include <unistd.h>

namespace {

using lifetime::Method;
using lifetime::Module;

using sweep::kExitFailure;
using sweep::kExitUsage;
using sweep::clock_seed;
using sweep::die_of;
using sweep::read_file;
constexpr sweep::Program kCli{"rs-lifetime"};
// Kept as text because it is both shown in the help and parsed like a user's value.
constexpr const char* kDefaultLifetimes = "1000000";
// Serves as the upper limit of such a run, which ends earlier once the precision is met.
constexpr std::uint64_t kPrecisionCap = 1000000000;  // lifetimes under --precision without --lifetimes
// Beyond this many faults per lifetime on average a lifetime is no longer cheap to follow.
constexpr double kMaxFaultsPerLifetime = 200;

// A decimal number in (low, high] (low itself when closed).
double parse_real(const std::string& text, const std::string& option, double low, double high, bool closed)
{
    char* end = nullptr;
    errno = 0;
    // An empty text never reaches strtod, so end stays null and the test below must look at
    // emptiness first.
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // strtod accepts more than a plain decimal, so the rest is refused here: trailing characters
    // by end, overflow by errno, infinities and NaN by isfinite, hexadecimal by its letters, and
    // leading blanks by the last test. "1e3" passes, "0x10", " 5" and "3h" do not.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v) ||
        text.find_first_of("xXpP") != std::string::npos || std::isspace(static_cast<unsigned char>(text[0]))) {
        throw sweep::UsageError(option + ": '" + text + "' is not a number");
    }
    // Only the lower bound can be open; high itself is allowed either way.
    if (v > high || v < low || (!closed && v == low)) {
        char range[128];
        std::snprintf(range, sizeof range, "%s%g..%g", closed ? "" : "above ", low, high);
        throw sweep::UsageError(option + ": " + text + " is out of range (" + range + ")");
    }
    return v;
}

int parse_int(const std::string& text, const std::string& option, int low, int high)
{
    // Both bounds are cast to unsigned, so neither may be negative.
    return static_cast<int>(sweep::parse_count(text, option, static_cast<std::uint64_t>(low),
                                               static_cast<std::uint64_t>(high)));
}

bool power_of_two(int v)
{
    // v & (v - 1) clears the lowest set bit, leaving nothing only when there was just one: 8 & 7
    // is 0, 12 & 11 is 8. The first test keeps out 0, which would pass the second.
    return v > 0 && (v & (v - 1)) == 0;
}

// Whether every P(DUE) and P(SDC) at the last year has a half-width below
// rel of its value.
bool precise(const lifetime::Run& r, double rel)
{
    for (int rule = 0; rule < lifetime::kRules; rule++) {
        // Outcomes 0 and 1 are due and sdc; their sum, outcome 2, is not held to the precision.
        for (int o = 0; o < 2; o++) {
            const lifetime::Estimate e = lifetime::estimate(r.module, r.method, r.sums, rule, r.module.years, o);
            // An outcome no lifetime has shown (symbol-count SDCs need a
            // codeword that three devices reach before any two meet) does not
            // hold the run back; its interval is printed as it stands.
            if (e.p > 0 && (e.high - e.low) / 2 >= rel * e.p) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Takes options as text, checks them into a Run, and then either merges finished parts or
// simulates. A simulation cuts the lifetimes into chunks, has worker processes return each chunk's
// sums as bytes, adds these in chunk order and prints one result at the end. Usage errors thrown
// on the way are reported by the catch at the bottom.
int main(int argc, char** argv)
{
    // Writing to a closed pipe then returns an error to the writer instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    sweep::catch_stop_signals();

    const unsigned cores = sweep::available_cores();
    // Every option lands in a string, so that the parsers here decide what is a valid number and
    // word the errors, while the help shows defaults as a user would type them.
    std::string devices_text = "18";
    std::string ranks_text = "1";
    std::string banks_text = "8";
    std::string rows_text = "16384";
    std::string columns_text = "2048";
    std::string years_text = "7";
    std::string scrub_text = "3";
    std::string rates_text = "field";
    std::string scale_text = "1";
    std::string mark_text = "never";
    std::string method_text = "fast";
    std::string lifetimes_text = kDefaultLifetimes;
    std::string precision_text;
    std::string seed_text;
    std::string jobs_text = std::to_string(cores);
    std::string part_text;
    std::string format_text = "table";
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    bool merge_help = false;

    CLI::App app{
        "Follows a memory module protected by RS(N,N-2) (one byte per x4 device per codeword) through its years\n"
        "in service: its devices fail at field rates (per mode and kind, transient until the next scrub or\n"
        "permanent), and every codeword that faults of two or more devices meet goes to the codec. Gives for\n"
        "each year and rule P(DUE), P(SDC) and their sum with 95% intervals and FIT. Rules: as-built (the\n"
        "codec's verdict), bounded (a correction that leaves nonzero syndromes is refused) and symbol-count\n"
        "(2 faulty devices a DUE, 3 an SDC). Modes: bit, word, column, row, bank, multi-bank, multi-rank.",
        "rs-lifetime"};
    // Without arguments this removes CLI11's own help flag, which would leave parse by an
    // exception. The plain flag added next only sets a bool that is looked at after parsing.
    app.set_help_flag();
    app.add_flag("-h,--help", help, "print this help and exit");
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("--devices", devices_text, "devices per rank N, 3..255: bytes per codeword, RS(N,N-2)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--ranks", ranks_text, "ranks R, 1..16, sharing the devices' positions")
        ->type_name("R")
        ->capture_default_str();
    app.add_option("--banks", banks_text, "banks per device, a power of two 1..1024")->type_name("B")->capture_default_str();
    app.add_option("--rows", rows_text, "rows per bank, a power of two 1..2^24")->type_name("W")->capture_default_str();
    app.add_option("--columns", columns_text, "columns per row (4 bits each), a power of two 8..2^20")
        ->type_name("C")
        ->capture_default_str();
    app.add_option("--years", years_text, "time in service, 1..50 years; results for every whole year")
        ->type_name("Y")
        ->capture_default_str();
    app.add_option("--scrub-hours", scrub_text, "a scrub at every multiple of H hours, 0.001..8760")
        ->type_name("H")
        ->capture_default_str();
    app.add_option("--rates", rates_text,
                   "field (DDR3 field rates, Sridharan and Liberty, SC'12) or a JSON file: "
                   "{\"bank\": {\"transient\": 0.8, \"permanent\": 10}, ...} in FIT per device")
        ->type_name("field|FILE.json")
        ->capture_default_str();
    app.add_option("--fit-scale", scale_text, "multiplies every rate, above 0..10^6")->type_name("X")->capture_default_str();
    app.add_option("--mark", mark_text,
                   "never, or a mode: a device found at a scrub with a permanent fault of this mode or larger is "
                   "marked, its byte an erasure from then on (at most two per rank)")
        ->type_name("MODE")
        ->capture_default_str();
    app.add_option("--method", method_text,
                   "fast (lifetimes with two or more faults, decisions exact) or plain (every lifetime, every "
                   "value drawn, the codec deciding)")
        ->type_name("fast|plain")
        ->capture_default_str();
    app.add_option("--lifetimes", lifetimes_text,
                   "lifetimes to simulate, 1..10^15, also as 1e6 (the most, with --precision; then by default 1e9)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--precision", precision_text,
                   "run until every P(DUE) and P(SDC) at the last year has a 95% half-width below REL of its "
                   "value, checked after every chunk")
        ->type_name("REL");
    app.add_option("--seed", seed_text, "unsigned 64-bit seed, decimal or 0x hexadecimal (default: from the clock)")
        ->type_name("S");
    // The default is described in words and not captured, as the number differs from machine to
    // machine.
    app.add_option("--jobs", jobs_text, "worker processes (default: every core this process may use)")->type_name("J");
    app.add_option("--part", part_text, "run only slice I of N of the lifetimes; needs --seed")->type_name("I/N");
    app.add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    CLI::App* merge = app.add_subcommand("merge", "add up the JSON outputs of all parts of one run");
    merge->set_help_flag();
    merge->add_flag("-h,--help", merge_help, "print this help and exit");
    merge->add_option("FILE", files, "JSON outputs of rs-lifetime --part I/N --format json")->type_name("");
    // Writes to the same string as the main --format, so the option works on either side of the
    // word merge.
    merge->add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    // Lets options that merge does not know reach the main app. "merge --jobs 2" thus parses, and
    // is then refused below with a message that says why.
    merge->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        kCli.usage_error(e.what());
    }
    // Help and version are answered before any value is checked, so they work beside a bad option.
    // The subcommand's flag is separate, so that merge prints its own help.
    if (merge_help) {
        return kCli.emit(merge->help());
    }
    if (help) {
        return kCli.emit(app.help());
    }
    if (version) {
        return kCli.emit(std::string("rs-lifetime ") + RS_LIFETIME_VERSION + "\n");
    }

    try {
        // Parsed ahead of the work, so that a mistyped format is reported at once and not after a
        // long simulation.
        const lifetime::Format format = lifetime::parse_format(format_text);
        if (merge->parsed()) {
            // The inputs already fix all of these, so giving one is an error rather than being
            // silently ignored. The count covers options placed before merge as well as those
            // passed up from it.
            for (const char* opt : {"--devices", "--ranks", "--banks", "--rows", "--columns", "--years",
                                    "--scrub-hours", "--rates", "--fit-scale", "--mark", "--method", "--lifetimes",
                                    "--precision", "--seed", "--jobs", "--part"}) {
                if (app.count(opt) > 0) {
                    kCli.usage_error(std::string(opt) + " does not go with merge");
                }
            }
            if (files.empty()) {
                kCli.usage_error("merge needs at least one FILE");
            }
            try {
                // Each run travels with its path, so that a message can name the input it is
                // about.
                std::vector<std::pair<std::string, lifetime::Run>> inputs;
                for (const std::string& path : files) {
                    inputs.emplace_back(path, lifetime::parse_run(read_file(path), path));
                }
                return kCli.emit(lifetime::render(lifetime::merge_runs(inputs), format));
            } catch (const lifetime::InputError& e) {
                kCli.fail(kExitFailure, std::string("merge: ") + e.what());
            }
        }

        lifetime::Run run;
        // A reference into run: whatever is set through m below is also what the workers simulate
        // and what render receives.
        Module& m = run.module;
        m.devices = parse_int(devices_text, "--devices", 3, 255);
        m.ranks = parse_int(ranks_text, "--ranks", 1, 16);
        m.banks = parse_int(banks_text, "--banks", 1, 1024);
        m.rows = parse_int(rows_text, "--rows", 1, 1 << 24);
        m.columns = parse_int(columns_text, "--columns", 8, 1 << 20);
        // A burst of 8 columns holds 4 codewords; addresses are bit fields.
        for (const auto& [value, option] : {std::pair<int, const char*>{m.banks, "--banks"},
                                            {m.rows, "--rows"},
                                            {m.columns, "--columns"}}) {
            if (!power_of_two(value)) {
                throw sweep::UsageError(std::string(option) + ": " + std::to_string(value) +
                                        " is not a power of two (addresses are bit fields)");
            }
        }
        m.years = parse_int(years_text, "--years", 1, 50);
        // The lower bound is included here and lies above 0, which matters because the time of the
        // next scrub is found by dividing by this interval.
        m.scrub_hours = parse_real(scrub_text, "--scrub-hours", 0.001, 8760, true);
        // Here the lower bound is left out: a scale of 0 would leave no faults to draw.
        m.fit_scale = parse_real(scale_text, "--fit-scale", 0, 1e6, false);
        // The word "field" leaves the module's rates as they are; anything else is taken as a
        // path, so a file of that very name needs a form such as ./field.
        if (rates_text != "field") {
            try {
                m.rates = lifetime::parse_rates(read_file(rates_text));
            } catch (const lifetime::InputError& e) {
                throw sweep::UsageError(std::string("--rates: ") + e.what());
            } catch (const std::invalid_argument& e) {
                throw sweep::UsageError("--rates: " + rates_text + ": " + e.what());
            }
            run.rates = rates_text;
        }
        // draw_fault picks a mode in proportion to its rate, which has no meaning when all are 0.
        if (lifetime::module_rate(m) <= 0) {
            throw sweep::UsageError("--rates: every rate is 0: no fault ever happens");
        }
        // Rate times hours in service is the mean number of faults per lifetime: 0.002 per hour
        // over 50000 hours is 100 and accepted, 0.005 is 250 and refused. Both checks must follow
        // the settings above, on which the product depends.
        if (lifetime::module_rate(m) * m.hours() > kMaxFaultsPerLifetime) {
            throw sweep::UsageError("--fit-scale: " + scale_text + " gives more than 200 faults per lifetime");
        }
        if (mark_text != "never") {
            // The index whose name matches becomes the mode, so the names must stay in the order
            // of the enum. marking is set along with it; without it a scrub only clears transient
            // faults.
            bool found = false;
            for (int i = 0; i < lifetime::kModes; i++) {
                if (mark_text == lifetime::mode_name(i)) {
                    m.marking = true;
                    m.mark = static_cast<lifetime::Mode>(i);
                    found = true;
                }
            }
            if (!found) {
                throw sweep::UsageError("--mark: '" + mark_text +
                                        "' is not never, bit, word, column, row, bank, multi-bank or multi-rank");
            }
        }
        // For fast nothing is assigned and the run keeps its initial method; any third word is an
        // error.
        if (method_text == "plain") {
            run.method = Method::plain;
        } else if (method_text != "fast") {
            throw sweep::UsageError("--method: '" + method_text + "' is not fast or plain");
        }
        // Asks whether the option was given, not whether its text is empty, so that an empty value
        // goes to parse_real and is refused there.
        const bool precision = app.count("--precision") > 0;
        if (precision) {
            run.precision = parse_real(precision_text, "--precision", 0, 1, false);
        }
        // A number given by the user counts in both kinds of run, as the total or as the most
        // under --precision. The default text is used only without --precision; otherwise the cap
        // below applies.
        if (app.count("--lifetimes") > 0 || !precision) {
            try {
                run.lifetimes = sweep::parse_trials(lifetimes_text);
            } catch (const sweep::UsageError& e) {
                std::string msg = e.what();
                // parse_trials words its errors for an option called --trials. The replacement
                // relies on the message starting with that name, and swaps exactly its length for
                // the name used here.
                msg.replace(0, std::strlen("--trials"), "--lifetimes");
                throw sweep::UsageError(msg);
            }
        } else {
            run.lifetimes = kPrecisionCap;
        }
        const auto jobs = static_cast<unsigned>(sweep::parse_count(jobs_text, "--jobs", 1, sweep::kMaxJobs));
        // The seed is stored in the run even when it came from the clock, so it is at hand when
        // the result is rendered.
        run.seed = app.count("--seed") > 0 ? sweep::parse_seed(seed_text) : clock_seed();
        if (app.count("--part") > 0) {
            // The index counts from 1, which the division into chunks below takes into account.
            const sweep::Part p = sweep::parse_part(part_text);
            run.part = p.index;
            run.parts = p.count;
            if (app.count("--seed") == 0) {
                throw sweep::UsageError("--part needs --seed: parts seeded from the clock can never be merged");
            }
            if (precision) {
                throw sweep::UsageError("--precision does not go with --part: a part cannot see the others' results");
            }
        }

        const std::uint64_t size = lifetime::chunk_size(run.method);
        // Rounds up, so a remainder gets a chunk of its own: 2500 lifetimes in chunks of 1000 make
        // 3 chunks, the last holding 500.
        const std::uint64_t chunks = (run.lifetimes + size - 1) / size;
        // Parts are runs of whole chunks, and each ends where the next begins, so together they
        // cover every chunk once. Ten chunks in three parts give 0..3, 3..6 and 6..10, ends
        // excluded. The product is formed in 128 bits because chunks times part could exceed 64.
        const std::uint64_t first = static_cast<std::uint64_t>(
            static_cast<lifetime::Fixed>(chunks) * (run.part - 1) / run.parts);
        const std::uint64_t end =
            static_cast<std::uint64_t>(static_cast<lifetime::Fixed>(chunks) * run.part / run.parts);
        run.sums = lifetime::Sums(m.years);
        std::uint64_t total = 0;
        for (std::uint64_t c = first; c < end; c++) {
            // Only the last chunk of the whole run can be short. The worker's call below uses the
            // same expression, and the two must agree for the progress to reach its total.
            total += std::min(size, run.lifetimes - c * size);
        }
        sweep::Progress progress(total, sweep::Progress::stderr_is_terminal());
        // Chunks are added in their order whatever order they arrive in, and
        // --precision stops after the shortest prefix that reaches it, so the
        // result is the same for any --jobs.
        std::map<std::uint64_t, lifetime::Sums> waiting;
        // next is the first chunk not yet added; stop is where the result ends, and moves down
        // from end only when the precision is met.
        std::uint64_t next = first;
        std::uint64_t stop = end;
        sweep::ShareWork work;
        work.init = [] { initialize_ecc(); };
        // A chunk is named by the seed and its index, not by the worker that takes it. Its sums
        // come back as bytes, which collect turns into Sums again.
        work.run = [&](std::uint64_t c) {
            return lifetime::run_chunk(m, run.method, run.seed, c, std::min(size, run.lifetimes - c * size)).bytes();
        };
        // Returns 0 to carry on, and end once the precision is reached.
        work.collect = [&](std::uint64_t c, const std::string& bytes) -> std::uint64_t {
            // Chunks past the stopping point may still arrive from workers already busy; adding
            // them would make the result depend on timing.
            if (c >= stop) {
                return 0;
            }
            waiting.emplace(c, lifetime::Sums::from_bytes(bytes));
            // Adds as many consecutive chunks as are there. If 4 and 5 wait and 3 is next, the
            // arrival of 3 adds all three and next becomes 6; while 3 is missing nothing is added.
            for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
                run.sums.add(it->second);
                waiting.erase(it);
                next++;
                // Tested after each single chunk and not after the whole loop, as otherwise the
                // chunks that happened to be waiting would decide where the run stops.
                if (precision && precise(run, run.precision)) {
                    stop = next;
                    return end;
                }
            }
            // Counts only lifetimes already added, so chunks held back in waiting do not show yet.
            progress.update(run.sums.samples);
            return 0;
        };
        try {
            sweep::run_shares({first, end}, jobs, work);
        } catch (const sweep::Interrupted& e) {
            // Each way out clears the progress display first, so that it does not mix with a
            // message or the result.
            progress.clear();
            die_of(e.signal);
        } catch (const sweep::RunError& e) {
            progress.clear();
            kCli.fail(kExitFailure, std::string("the run failed, no result: ") + e.what());
        } catch (const std::runtime_error& e) {
            progress.clear();
            kCli.fail(kExitFailure, std::string("the run failed, no result: ") + e.what());
        }
        // A stop signal can also have come without run_shares throwing, so it is checked once more
        // before anything is printed.
        if (sweep::stop_signal() != 0) {
            progress.clear();
            die_of(sweep::stop_signal());
        }
        progress.clear();
        // The only output of a simulation, reached after all its chunks are in or the precision is
        // met, so an interrupted or failed run prints no partial result.
        return kCli.emit(lifetime::render(run, format));
    } catch (const sweep::UsageError& e) {
        kCli.usage_error(e.what());
    }
}
