// What the command lines share: their exit statuses, one-line messages, the
// output written in one piece, a signal's death, input files and the seed
// from the clock.
#ifndef RS_ENGINE_RUN_CLI_H
#define RS_ENGINE_RUN_CLI_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace engine {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A file given to a program that cannot be used; the message names it.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The output formats every program writes.
enum class Format { table, csv, json };
// The format text names, if it names one.
bool format_named(const std::string& text, Format* format);

// A program's messages, each one line "program: message" on standard error.
struct Program {
    const char* name;
    // The message, then exit with status.
    [[noreturn]] void fail(int status, const std::string& message) const;
    // A bad command line: the message and a pointer to --help, status kExitUsage.
    [[noreturn]] void usage_error(const std::string& message) const;
    // The output goes out in one piece, and only once the run is complete; a
    // write that fails (full disk, closed pipe) fails the run. Returns 0.
    int emit(const std::string& text) const;
};

// Options of app (and of its subcommands) declared after this keep their last
// value when given twice, and stray words are kept: parse_command_line then
// refuses both in the program's own words rather than in the parser's.
void strict_options(CLI::App& app);

// Parses the command line for app and its subcommand sub (which may be
// null); a bad one ends the program as a usage error, one line naming the
// option: "--trials: given twice", "--seed: needs a value", "--x: no such
// option", "'word' is not an option (only merge takes files)".
void parse_command_line(const Program& program, CLI::App& app, CLI::App* sub, int argc, char** argv);

// Adds --format TEXT to app and the subcommand "merge FILE..." (with its own
// --format and help flag) that every program has for adding up its parts;
// returns the subcommand.
CLI::App* add_format_and_merge(const Program& program, CLI::App& app, std::string& format_text,
                               std::vector<std::string>& files, bool& merge_help);

// The options that place a run, which every program takes with help texts of
// its own: --seed S, --jobs J and --part I/N.
struct RunTexts {
    std::string seed;
    std::string jobs;  // the program sets its default before adding
    std::string part;
};
struct RunHelp {
    const char* seed;
    const char* jobs;
    const char* part;
};
void add_run_options(CLI::App& app, RunTexts& texts, const RunHelp& help);

// With merge given, every option of app that places or shapes a run (all but
// --format) is refused, the first declared first: "--seed does not go with
// merge".
void refuse_beside_merge(const Program& program, const CLI::App& app);

// The help of a subcommand, its usage line naming the program too
// ("Usage: rs-sweep merge ...").
std::string subcommand_help(const Program& program, const CLI::App& sub);

// Ends the process the way the signal would have, so that a shell sees
// 128 + its number and a script loop stops on Ctrl-C.
[[noreturn]] void die_of(int sig);

// The whole file; InputError names the path when it cannot be opened or read.
std::string read_file(const std::string& path);

// A seed for runs given none: the clock's nanoseconds.
std::uint64_t clock_seed();

}  // namespace engine

#endif
