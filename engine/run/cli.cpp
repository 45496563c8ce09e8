/*
 * Wraps the CLI11 parser so that a bad command line ends the process with one line on standard
 * error, and adds small helpers for output, input files and signals. An app goes through
 * strict_options first, then add_format_and_merge and add_run_options, and parse_command_line
 * last, which looks for repeats and stray words itself. Option values land as text in strings the
 * caller owns, so those must outlive the parse. Command line errors end in usage_error, which
 * exits; read_file throws InputError and leaves the choice to its caller.
 */
#include "run/cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace engine {

// The match is exact and case-sensitive; without one, *format keeps its old value.
bool format_named(const std::string& text, Format* format)
{
    for (const auto& [name, f] : {std::pair<const char*, Format>{"table", Format::table},
                                  {"csv", Format::csv},
                                  {"json", Format::json}}) {
        if (text == name) {
            *format = f;
            return true;
        }
    }
    return false;
}

void Program::fail(int status, const std::string& message) const
{
    std::fprintf(stderr, "%s: %s\n", name, message.c_str());
    std::exit(status);
}

void Program::usage_error(const std::string& message) const
{
    fail(kExitUsage, message + " (see '" + name + " --help')");
}

int Program::emit(const std::string& text) const
{
    // Cleared so that a stale errno from earlier code is not reported; if it is still 0 after a
    // failure, the message falls back to "write error".
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    // The flush belongs to the check: stdout is buffered, so a full disk may show only here.
    if (written != text.size() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fail(kExitFailure,
             std::string("cannot write the output: ") + (errno != 0 ? std::strerror(errno) : "write error"));
    }
    return 0;
}

void die_of(int sig)
{
    // With a recording handler still installed or the signal blocked, raise would not end the
    // process, so both are undone first.
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Reached only if the default action did not end the process; SIGINT, number 2, would give
    // status 130.
    _exit(128 + sig);
}

std::string read_file(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    }
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. errno is
    // saved before fclose can change it.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        throw InputError(path + ": cannot read: " + std::strerror(err));
    }
    return text;
}

std::uint64_t clock_seed()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void strict_options(CLI::App& app)
{
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.allow_extras();
}

void parse_command_line(const Program& program, CLI::App& app, CLI::App* sub, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // "NAME: 1 required TYPE missing": an option at the very end.
        const std::string what = e.what();
        // "--seed: 1 required S missing" becomes "--seed: needs a value". ArgumentMismatch derives
        // from ParseError, so it has to be caught first.
        program.usage_error(what.substr(0, what.find(':')) + ": needs a value");
    } catch (const CLI::ParseError& e) {
        program.usage_error(e.what());
    }
    std::vector<const CLI::App*> apps{&app};
    if (sub != nullptr) {
        apps.push_back(sub);
    }
    for (const CLI::App* a : apps) {
        for (const CLI::Option* opt : a->get_options()) {
            // Positionals may repeat, and flags have type size 0, so "-h -h" passes.
            if (!opt->get_positional() && opt->get_type_size() != 0 && opt->count() > 1) {
                program.usage_error(opt->get_name() + ": given " +
                                    (opt->count() == 2 ? std::string("twice") : std::to_string(opt->count()) + " times"));
            }
        }
    }
    for (const CLI::App* a : apps) {
        const std::vector<std::string> extras = a->remaining();
        if (!extras.empty()) {
            const std::string& word = extras.front();
            program.usage_error(word[0] == '-' ? word + ": no such option"
                                               : "'" + word + "' is not an option (only merge takes files)");
        }
    }
}

CLI::App* add_format_and_merge(const Program& program, CLI::App& app, std::string& format_text,
                               std::vector<std::string>& files, bool& merge_help)
{
    app.add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    CLI::App* merge = app.add_subcommand("merge", "add up the JSON outputs of all parts of one run");
    // The built-in help flag would throw a ParseError, which parse_command_line reports as a usage
    // error; the plain flag below only sets merge_help.
    merge->set_help_flag();
    merge->add_flag("-h,--help", merge_help, "print this help and exit");
    merge->add_option("FILE", files, std::string("JSON outputs of ") + program.name + " --part I/N --format json")
        ->type_name("");
    merge->add_option("--format", format_text, "table, csv or json, to standard output")
        ->type_name("FORMAT")
        ->capture_default_str();
    // Options that merge does not know, such as --seed after the word merge, go up to app, where
    // refuse_beside_merge can find them.
    merge->fallthrough();
    merge->allow_extras();
    return merge;
}

void add_run_options(CLI::App& app, RunTexts& texts, const RunHelp& help)
{
    app.add_option("--seed", texts.seed, help.seed)->type_name("S");
    app.add_option("--jobs", texts.jobs, help.jobs)->type_name("J");
    app.add_option("--part", texts.part, help.part)->type_name("I/N");
}

void refuse_beside_merge(const Program& program, const CLI::App& app)
{
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->count() > 0 && opt->get_name() != "--format") {
            program.usage_error(opt->get_name() + " does not go with merge");
        }
    }
}

std::string subcommand_help(const Program& program, const CLI::App& sub)
{
    std::string text = sub.help();
    const std::string usage = "Usage: " + sub.get_name();
    const std::size_t at = text.find(usage);
    // If the help has no such usage line, it is returned unchanged.
    if (at != std::string::npos) {
        text.replace(at, usage.size(), "Usage: " + std::string(program.name) + " " + sub.get_name());
    }
    return text;
}

}  // namespace engine
