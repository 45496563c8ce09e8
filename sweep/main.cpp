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
#include <cstdio>
#include <cstring>

#include <signal.h>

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

    const unsigned cores = sweep::available_cores();
    std::string errors_text = "1-18";
    std::string trials_text = "1000000";
    std::string seed_text;
    std::string jobs_text = std::to_string(cores);
    std::string part_text;
    std::string format_text = "table";
    std::vector<std::string> files;

    CLI::App app{
        "Runs the RS(18,16) codec (16 data and 2 parity bytes over GF(2^8)) on codewords hit by\n"
        "k random byte errors, and counts for each k and acceptance rule how often the decoder\n"
        "corrects (dce), refuses (due), miscorrects (dme) or misses (gs) them, beside the exact\n"
        "rates. Rules: as-built (the codec's own verdict) and bounded (a correction that leaves\n"
        "nonzero syndromes is refused).",
        "rs-sweep"};
    app.set_version_flag("--version", std::string("rs-sweep ") + RS_SWEEP_VERSION);
    app.add_option("--errors", errors_text, "numbers of errors k, values and ranges in 1..18, e.g. 3 or 1-6,9,18")
        ->capture_default_str();
    app.add_option("--trials", trials_text, "trials per k, 1 .. 10^15")->capture_default_str();
    app.add_option("--seed", seed_text, "unsigned 64-bit seed (default: from the clock; always printed)");
    app.add_option("--jobs", jobs_text, "worker processes on this machine")->capture_default_str();
    app.add_option("--part", part_text,
                   "run only slice I of N of the work (I/N), for spreading one sweep over machines");
    app.add_option("--format", format_text, "table, csv or json, to standard output")->capture_default_str();
    CLI::App* merge = app.add_subcommand("merge", "add up the JSON outputs of all parts of one run");
    merge->add_option("FILE", files, "JSON outputs of rs-sweep --part I/N --format json")->required();
    merge->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }

    try {
        const sweep::Format format = sweep::parse_format(format_text);

        if (merge->parsed()) {
            for (const char* opt : {"--errors", "--trials", "--seed", "--jobs", "--part"}) {
                if (app.count(opt) > 0) {
                    usage_error(std::string(opt) + " does not go with merge");
                }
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
        result.plan.trials = sweep::parse_count(trials_text, "--trials", 1, sweep::kMaxTrials);
        const auto jobs = static_cast<unsigned>(sweep::parse_count(jobs_text, "--jobs", 1, sweep::kMaxJobs));
        result.plan.seed = app.count("--seed") > 0 ? sweep::parse_seed(seed_text) : clock_seed();
        if (app.count("--part") > 0) {
            result.plan.part = sweep::parse_part(part_text);
            result.is_part = true;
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
        } catch (const sweep::RunError& e) {
            progress.clear();
            fail(kExitFailure, std::string("the run failed, no result: ") + e.what());
        }
        progress.clear();
        return emit(sweep::render(result, format));
    } catch (const sweep::UsageError& e) {
        usage_error(e.what());
    }
}
