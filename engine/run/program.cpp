/*
 * Takes a program from its command line to its output: it parses, answers help and version, then
 * either merges files or prepares and runs the work. The text is emitted only after its stage has
 * finished, so a failed or interrupted run prints no partial result. Exceptions from the steps are
 * turned here into an exit status or a death by signal.
 */
#include "run/program.h"

#include "run/pool.h"
#include "run/progress.h"
#include "run/usage.h"

#include <CLI/CLI.hpp>

#include <csignal>

#include <signal.h>

namespace engine {

int run_program(const Program& program, CLI::App& app, CLI::App* merge, const std::vector<std::string>& files,
                const ProgramFlags& flags, int argc, char** argv, const ProgramSteps& steps)
{
    // A closed pipe is reported as a failed write, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    catch_stop_signals();

    parse_command_line(program, app, merge, argc, argv);
    // Answered before steps.check, so help still appears beside a bad option value.
    if (flags.merge_help) {
        return program.emit(subcommand_help(program, *merge));
    }
    if (flags.help) {
        return program.emit(app.help());
    }
    if (flags.version) {
        return program.emit(steps.version);
    }

    try {
        if (steps.check) {
            steps.check();
        }
        if (merge->parsed()) {
            refuse_beside_merge(program, app);
            if (files.empty()) {
                program.usage_error("merge needs at least one FILE");
            }
            std::string text;
            try {
                text = steps.merge(files);
            } catch (const InputError& e) {
                program.fail(kExitFailure, std::string("merge: ") + e.what());
            }
            return program.emit(text);
        }

        const Work work = steps.prepare();
        Progress progress(work.units, Progress::stderr_is_terminal(), steps.unit);
        if (work.run) {
            try {
                work.run([&progress](std::uint64_t done) { progress.update(done); });
            } catch (const Interrupted& e) {
                // The line has to be erased by hand, since die_of and fail end the process without
                // running Progress's destructor.
                progress.clear();
                die_of(e.signal);
            } catch (const RunError& e) {
                progress.clear();
                program.fail(kExitFailure, std::string("the run failed, no result: ") + e.what());
            }
        }
        progress.clear();
        // Catches a signal that run did not notice or that came when there was no run, so that no
        // output follows a Ctrl-C.
        if (stop_signal() != 0) {
            die_of(stop_signal());
        }
        return program.emit(work.output());
    } catch (const UsageError& e) {
        program.usage_error(e.what());
    } catch (const Interrupted& e) {
        // Stopped in the work before or after the run: a one-off sum that
        // looks at the signal, say.
        die_of(e.signal);
    }
}

}  // namespace engine
