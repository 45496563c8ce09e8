// The skeleton of every command line of the project: parse, answer --help
// and --version, then either merge parts or do the work with a progress
// line, and write the output in one piece; with the error paths between
// (exit statuses and messages as in cli.h). Each program supplies its steps.
#ifndef RS_ENGINE_RUN_PROGRAM_H
#define RS_ENGINE_RUN_PROGRAM_H

#include "run/cli.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// What one run does once its options are read.
struct Work {
    std::uint64_t units = 0;  // for the progress line; 0 draws none
    // Does the work, telling it the units done so far. It may throw
    // Interrupted (the process then dies of the signal) or RunError (the
    // run fails with status 1). Empty: nothing to do beyond the output.
    std::function<void(const std::function<void(std::uint64_t done)>& done)> run;
    // The whole output, once the work is complete.
    std::function<std::string()> output;
};

struct ProgramSteps {
    const char* unit = "trials";  // what the progress line counts
    std::string version;          // --version's line: "rs-sweep 1.4.0\n"
    // Checks of options that come before anything else (the format), both
    // beside merge and without; throws UsageError.
    std::function<void()> check;
    // The output of merge FILE...; throws InputError for files that cannot be
    // read or do not make one run.
    std::function<std::string(const std::vector<std::string>& files)> merge;
    // The work the options describe; throws UsageError naming the option.
    std::function<Work()> prepare;
};

// The flags that the program bound to app's -h/--help and --version and to
// merge's --help.
struct ProgramFlags {
    const bool& help;
    const bool& version;
    const bool& merge_help;
};

// Runs the program on its command line: app and its merge subcommand are
// declared (add_format_and_merge gave merge and files). Returns the exit
// status of success; every failure ends the process with its status.
int run_program(const Program& program, CLI::App& app, CLI::App* merge, const std::vector<std::string>& files,
                const ProgramFlags& flags, int argc, char** argv, const ProgramSteps& steps);

}  // namespace engine

#endif
