// rs-sweep: the RS(18,16) codec under 1 to 18 random byte errors per
// codeword, scored under two acceptance rules, with exact expectations.
#include "exact.h"
#include "plan.h"
#include "progress.h"
#include "merge.h"
#include "report.h"
#include "runner.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

[[noreturn]] void fail(int status, const std::string& message)
{
    std::fprintf(stderr, "rs-sweep: %s\n", message.c_str());
    std::exit(status);
}

[[noreturn]] void usage_error(const std::string& message)
{
    fail(kExitUsage, message + " (see 'rs-sweep --help')");
}

// The output goes out in one piece, and only once the run is complete; a
// write that fails (full disk, closed pipe) fails the run.
int emit(const std::string& text)
{
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (written != text.size() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fail(kExitFailure, std::string("cannot write the output: ") +
                               (errno != 0 ? std::strerror(errno) : "write error"));
    }
    return 0;
}

// Ends the process the way the signal would have, so that a shell sees
// 128 + its number and a script loop stops on Ctrl-C.
[[noreturn]] void die_of(int sig)
{
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

std::uint64_t clock_seed()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string read_file(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw sweep::InputError(path + ": cannot open: " + std::strerror(errno));
    }
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        throw sweep::InputError(path + ": cannot read: " + std::strerror(err));
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed pipe is reported as a failed write, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    sweep::catch_stop_signals();

    const unsigned cores = sweep::available_cores();
    std::string errors_text = "1-18";
    std::string trials_text = "1000000";
    std::string seed_text;
    std::string jobs_text = std::to_string(cores);
    std::string part_text;
    std::string until_text;
    std::string format_text = "table";
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    bool merge_help = false;

    CLI::App app{
        "Runs the RS(18,16) codec (16 data and 2 parity bytes over GF(2^8)) on codewords hit by\n"
        "k random byte errors, and counts for each k and acceptance rule how often the decoder\n"
        "corrects (dce), refuses (due), miscorrects (dme) or misses (gs) them, beside the exact\n"
        "rates. Rules: as-built (the codec's own verdict) and bounded (a correction that leaves\n"
        "nonzero syndromes is refused).",
        "rs-sweep"};
    // Help and version are plain flags, acted on only once the whole command
    // line has parsed: with a bad option beside them it is still bad input.
    app.set_help_flag();
    app.add_flag("-h,--help", help, "print this help and exit");
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("--errors", errors_text, "numbers of errors k, values and ranges in 1..18, e.g. 3 or 1-6,9,18")
        ->type_name("LIST")
        ->capture_default_str();
    app.add_option("--trials", trials_text,
                   "trials per k, 1 .. 10^15, also as 1e6 or 2.5e7; with --until, the most per k")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--until", until_text,
                   "run each k until the as-built count of OUTCOME (dce, due, dme, gs or sdc) reaches COUNT, "
                   "at the end of a chunk of 16384 trials")
        ->type_name("OUTCOME=COUNT");
    app.add_option("--seed", seed_text,
                   "unsigned 64-bit seed, decimal or 0x hexadecimal (default: from the clock; always printed)")
        ->type_name("S");
    app.add_option("--jobs", jobs_text, "worker processes on this machine (default: every core this process may use)")
        ->type_name("J");
    app.add_option("--part", part_text,
                   "run only slice I of N of the work, for spreading one sweep over machines; needs --seed")
        ->type_name("I/N");
    app.add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    CLI::App* merge = app.add_subcommand("merge", "add up the JSON outputs of all parts of one run");
    merge->set_help_flag();
    merge->add_flag("-h,--help", merge_help, "print this help and exit");
    merge->add_option("FILE", files, "JSON outputs of rs-sweep --part I/N --format json")->type_name("");
    merge->add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    merge->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }
    if (merge_help) {
        std::string text = merge->help();
        const std::string usage = "Usage: merge";
        if (text.find(usage) != std::string::npos) {
            text.replace(text.find(usage), usage.size(), "Usage: rs-sweep merge");
        }
        return emit(text);
    }
    if (help) {
        return emit(app.help());
    }
    if (version) {
        return emit(std::string("rs-sweep ") + RS_SWEEP_VERSION + "\n");
    }

    try {
        const sweep::Format format = sweep::parse_format(format_text);

        if (merge->parsed()) {
            for (const char* opt : {"--errors", "--trials", "--seed", "--jobs", "--part", "--until"}) {
                if (app.count(opt) > 0) {
                    usage_error(std::string(opt) + " does not go with merge");
                }
            }
            if (files.empty()) {
                usage_error("merge needs at least one FILE");
            }
            std::vector<std::pair<std::string, sweep::SweepResult>> inputs;
            try {
                for (const std::string& path : files) {
                    inputs.emplace_back(path, sweep::parse_result(read_file(path), path));
                }
                const sweep::SweepResult merged = sweep::merge_results(inputs);
                return emit(sweep::render(merged, format));
            } catch (const sweep::InputError& e) {
                fail(kExitFailure, std::string("merge: ") + e.what());
            }
        }

        sweep::SweepResult result;
        result.plan.errors = sweep::parse_error_list(errors_text);
        result.plan.trials = sweep::parse_trials(trials_text);
        const auto jobs = static_cast<unsigned>(sweep::parse_count(jobs_text, "--jobs", 1, sweep::kMaxJobs));
        result.plan.seed = app.count("--seed") > 0 ? sweep::parse_seed(seed_text) : clock_seed();
        if (app.count("--until") > 0) {
            result.plan.until = sweep::parse_until(until_text);
        }
        if (app.count("--part") > 0) {
            result.plan.part = sweep::parse_part(part_text);
            result.is_part = true;
            if (app.count("--seed") == 0) {
                throw sweep::UsageError("--part needs --seed: parts seeded from the clock can never be merged");
            }
            if (result.plan.until.active) {
                throw sweep::UsageError("--until does not go with --part: a part cannot see the others' counts");
            }
        }

        // Computed before the workers start, so each inherits the table.
        sweep::exact_rates();

        std::uint64_t total = 0;
        for (std::size_t p = 0; p < result.plan.errors.size(); p++) {
            total += sweep::part_trials(result.plan, p);
        }
        sweep::Progress progress(total, sweep::Progress::stderr_is_terminal());
        try {
            result.points = sweep::run_plan(result.plan, jobs,
                                            [&progress](std::uint64_t done) { progress.update(done); });
        } catch (const sweep::Interrupted& e) {
            progress.clear();
            die_of(e.signal);
        } catch (const sweep::RunError& e) {
            progress.clear();
            fail(kExitFailure, std::string("the run failed, no result: ") + e.what());
        }
        progress.clear();
        if (sweep::stop_signal() != 0) {
            die_of(sweep::stop_signal());
        }
        return emit(sweep::render(result, format));
    } catch (const sweep::UsageError& e) {
        usage_error(e.what());
    }
}
