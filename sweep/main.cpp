// rs-sweep: the codec on words of 3 to 255 bytes under the faults memory
// devices have (random bytes, bits, device patterns, a raw bit-error rate),
// with up to two marked bytes given as erasures, scored under two acceptance
// rules, beside the exact rates.
#include "ddr5_report.h"
#include "merge.h"
#include "precision.h"
#include "report.h"

#include "exact/codeword.h"
#include "exact/line.h"
#include "exact/parity.h"
#include "model/line_plan.h"
#include "model/plan.h"
#include "model/runner.h"
#include "run/cli.h"
#include "run/pool.h"
#include "run/program.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using engine::kExitFailure;
using engine::clock_seed;
using engine::die_of;
using engine::read_file;
// The name given here also prefixes the lines that main's output step writes to standard error.
constexpr engine::Program kCli{"rs-sweep"};

// The points of the run from the scenario options: one word length, one
// number of marked bytes, and exactly one error model.
std::vector<engine::Scenario> scenarios(const CLI::App& app, const std::string& length_text,
                                       const std::string& erasures_text, const std::string& errors_text,
                                       const std::string& bits_text, const std::string& pattern_text,
                                       const std::string& ber_text, const std::string& parity_text,
                                       const std::string& correct_text)
{
    // Length, erasures and parity are copied in every case, because their texts start with usable
    // defaults. The remaining texts start empty, so each is copied only when its option was given;
    // otherwise the field keeps the state that ScenarioOptions gives it, and an absent option
    // stays distinct from an empty one.
    engine::ScenarioOptions o;
    o.length = length_text;
    o.erasures = erasures_text;
    o.parity = parity_text;
    if (app.count("--correct") > 0) {
        o.correct = correct_text;
    }
    if (app.count("--errors") > 0) {
        o.errors = errors_text;
    }
    if (app.count("--bit-errors") > 0) {
        o.bit_errors = bits_text;
    }
    if (app.count("--pattern") > 0) {
        o.pattern = pattern_text;
    }
    if (app.count("--ber") > 0) {
        o.ber = ber_text;
    }
    return engine::scenarios_of(o);
}

// The options that make a trial a line of the DDR5 stack, and those that
// need it.
constexpr const char* kLineOnlyOptions[] = {"--chip-faults", "--on-die", "--on-die-matrix", "--line-rule"};
// Refused beside --stack. --parity and --correct are handled apart in line_points, because
// --parity is accepted there at its default value, and --ber is in neither list since words and
// lines both take it.
constexpr const char* kNotWithLines[] = {"--length", "--erasures", "--errors", "--bit-errors", "--pattern"};

// The option texts of a line run, bound to the parser in main, so the object has to outlive
// parsing. The initial values of on_die and line_rule are what a run uses when those options are
// absent.
struct LineTexts {
    std::string stack;
    std::string chip_faults;
    std::string on_die = "sec";
    std::string matrix_file;
    std::string line_rule = "both";
};

// The points of a run on the DDR5 stack.
std::vector<engine::Scenario> line_points(const CLI::App& app, const LineTexts& t, const std::string& ber_text,
                                          const std::string& parity_text)
{
    // The result is dropped: a trial's stack is chosen by line_scenarios below, and this call only
    // puts the text of --stack through its parser before the other options are looked at.
    engine::parse_stack(t.stack);
    // The rank code is the two parity bytes' RS(10,8).
    if ((app.count("--parity") > 0 &&
         engine::parse_count(parity_text, "--parity", 0, 255) != static_cast<std::uint64_t>(engine::kDefaultParity)) ||
        app.count("--correct") > 0) {
        // One message names one option, and --correct wins when both are at fault: --parity 4
        // --correct 1 complains of --correct, --parity 4 alone of --parity, and --parity 2 alone
        // passes.
        throw engine::UsageError(std::string(app.count("--correct") > 0 ? "--correct" : "--parity") +
                                 " does not go with --stack ddr5, whose rank code is RS(10,8)");
    }
    // Presence is tested, not the value, so even --length at its own default is refused. The first
    // match in the order of the array is the one reported.
    for (const char* opt : kNotWithLines) {
        if (app.count(opt) > 0) {
            throw engine::UsageError(std::string(opt) +
                                     " does not go with --stack ddr5, whose line is ten chips of one byte per codeword");
        }
    }
    // The on-die choice is passed along every time because it has a default; the fault models are
    // set only when given, so line_scenarios can tell which one was asked for.
    engine::LineOptions o;
    o.on_die = t.on_die;
    if (app.count("--chip-faults") > 0) {
        o.chip_faults = t.chip_faults;
    }
    if (app.count("--ber") > 0) {
        o.ber = ber_text;
    }
    if (app.count("--on-die-matrix") > 0) {
        o.matrix_file = t.matrix_file;
        // A matrix file that cannot be read is a mistake in the command line here, so the
        // InputError is rethrown as a UsageError that names the option. Both the path and the text
        // are handed on.
        try {
            o.matrix_text = read_file(t.matrix_file);
        } catch (const engine::InputError& e) {
            throw engine::UsageError(std::string("--on-die-matrix: ") + e.what());
        }
    }
    std::vector<engine::Scenario> points = engine::line_scenarios(o);
    // Checked while the command line is still being turned into a plan, so one point without exact
    // rates refuses the whole run before any rate is computed.
    if (app.count("--exact-only") > 0) {
        for (const engine::Scenario& s : points) {
            if (!engine::line_exact_covers(s)) {
                throw engine::UsageError("--exact-only: the rates of " + engine::label(s) +
                                         " are not exact (simulated only): run trials");
            }
        }
    }
    return points;
}

// The exact rates of every point, on at most jobs processes, before any
// output: a run stopped or failed here prints nothing.
void compute_exact_rates(const std::vector<engine::Scenario>& points, unsigned jobs)
{
    // The returned rates are dropped: the calls are made so that the engine already holds them
    // when trials and rendering ask. Moving this after the workers start would leave each worker
    // without the inherited results.
    try {
        for (const engine::Scenario& s : points) {
            // A line point gets both its calls whatever its fault model, and neither takes jobs;
            // the process limit applies only to the word points below.
            if (s.stack == engine::Stack::ddr5) {
                engine::line_exact_rates(s);
            engine::line_ber_rates(s);
                continue;
            }
            // Word points split between two codecs: a generic one goes to the parity computation,
            // the others to the one for the codec with 2 parity bytes.
            if (s.generic()) {
                engine::parity_exact_rates(s, jobs);
            } else {
                engine::exact_rates(s, jobs);
            }
        }
    } catch (const engine::Interrupted& e) {
        // An interrupt is kept apart from a failure: it ends the program through its signal
        // number, whereas a RunError ends it with kExitFailure and a message.
        die_of(e.signal);
    } catch (const engine::RunError& e) {
        kCli.fail(kExitFailure, std::string("the exact rates failed: ") + e.what());
    }
}

}  // namespace

// Declares the option texts, binds them to the parser and hands run_program a set of steps as
// lambdas. Parsing happens inside run_program, so the texts hold the user's values only once a
// step runs. The lambdas hold references to locals of main, which stay alive because run_program
// is called before main returns.
int main(int argc, char** argv)
{
    // Serves as the default of --jobs and as the process limit of merge.
    const unsigned cores = engine::available_cores();
    std::string errors_text;
    std::string bits_text;
    std::string pattern_text;
    std::string ber_text;
    std::string length_text = std::to_string(engine::kDefaultLength);
    std::string erasures_text = "0";
    std::string parity_text = std::to_string(engine::kDefaultParity);
    std::string correct_text;
    bool exact_only = false;
    // Kept as text so that forms such as 1e6 can be read later by parse_trials. With --precision
    // and no --trials this default is passed over in favour of kPrecisionCap.
    std::string trials_text = "1000000";
    engine::RunTexts run_texts;
    // Has to be set before add_run_options binds run_texts, and is parsed like a value the user
    // typed if --jobs is absent.
    run_texts.jobs = std::to_string(cores);
    std::string until_text;
    std::string precision_text;
    std::string format_text = "table";
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    bool merge_help = false;
    LineTexts line_texts;

    CLI::App app{
        "Runs the Reed-Solomon codec over GF(2^8) with 2 parity bytes on words of N bytes (RS(N,N-2),\n"
        "default RS(18,16)) hit by random faults, and counts for each point and acceptance rule how\n"
        "often the decoder corrects (dce), refuses (due), miscorrects (dme) or misses (gs) them, and\n"
        "how often a word arrives untouched (clean), beside the exact rates. Rules: as-built (the\n"
        "codec's own verdict) and bounded (a correction that leaves nonzero syndromes is refused).\n"
        "\n"
        "Error models, one per run (default --errors 1-(N-E)):\n"
        "  --errors LIST      k distinct free bytes, each XORed with a value uniform in 1..255\n"
        "  --bit-errors LIST  k distinct bits among the free bytes' bits, flipped\n"
        "  --pattern LIST     device faults, components joined by +, each in a free byte of its own:\n"
        "                     S whole device (1..255), B one bit, D two bits of one byte, N one beat\n"
        "                     of a x4 device (nonzero within bits 0-3 or 4-7), P one DQ pin over both\n"
        "                     beats (nonzero within bits d and d+4); e.g. S+B,B+B,S+D,P (at most 4)\n"
        "  --ber LIST         every free bit flips with probability p, 0 < p <= 0.5, e.g. 1e-6,0.001\n"
        "A byte holds one x4 device's two beats: bits 0-3 are DQ0-3 of the first beat, bits 4-7 those\n"
        "of the second. --erasures E marks E bytes (uniform) as a bad device: each gets a value uniform\n"
        "in 1..255 and is given to the decoder as an erasure; the models act on the other, free bytes.\n"
        "\n"
        "--parity P runs RS(N,N-P), P = 2..16, on a generic codec with the same algorithms, and scores a\n"
        "third rule, strict: a bounded-distance decoder of radius T (--correct T, default (P-E)/2),\n"
        "which refuses a correction unless the decoder's locator is sound (its distinct roots inside the\n"
        "word, as many as its degree and Berlekamp-Massey's length) and it changes at most T bytes\n"
        "outside the erasures, 2T + E <= P. Rates that are not known exactly are marked simulated.",
        "rs-sweep"};
    // Help and version are plain flags, acted on only once the whole command
    // line has parsed: with a bad option beside them it is still bad input.
    app.set_help_flag();
    // An option given twice, and words that are no option, are found after
    // parsing, so that their messages read like the others.
    engine::strict_options(app);
    // The names are free because set_help_flag without arguments removed CLI11's built-in flag,
    // which would otherwise act in the middle of parsing.
    app.add_flag("-h,--help", help, "print this help and exit");
    app.add_flag("--version", version, "print the version and exit");
    // capture_default_str copies the variable's present value into the help text, so the initial
    // texts above must be in place before the options are added.
    app.add_option("--length", length_text, "bytes per word N, 3..255: N-2 message bytes and 2 parity bytes")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--erasures", erasures_text, "marked bytes E, 0..2 (0..P with --parity), given to the decoder as erasures")
        ->type_name("E")
        ->capture_default_str();
    app.add_option("--parity", parity_text, "parity bytes P, 2..16: the code RS(N,N-P), N at least P+1")
        ->type_name("P")
        ->capture_default_str();
    // Shows no captured default because the radius depends on P and E: with P = 4 and E = 0 it is
    // 2, with E = 2 it is 1. Absence is detected by count instead.
    app.add_option("--correct", correct_text,
                   "the strict rule's radius T, 2T + E <= P (default (P-E)/2); scores strict at P = 2 too")
        ->type_name("T");
    app.add_option("--errors", errors_text,
                   "numbers of byte errors k, values and ranges in 1..N-E, e.g. 3 or 1-6,9 (default 1-(N-E))")
        ->type_name("LIST");
    app.add_option("--bit-errors", bits_text, "numbers of bit errors k, values and ranges in 1..8(N-E)")
        ->type_name("LIST");
    app.add_option("--pattern", pattern_text, "device fault patterns, e.g. S+B,B+B,S+D,P")->type_name("LIST");
    app.add_option("--ber", ber_text, "raw bit-error rates p, e.g. 1e-12,1e-6,0.001")->type_name("LIST");
    // Giving this option, whatever its text, switches the run from words to lines in the prepare
    // step.
    app.add_option("--stack", line_texts.stack,
                   "ddr5: a trial is one 64-byte line of a DDR5 x4 sub-channel, 10 chips with on-die SEC (136,128) "
                   "under RS(10,8) per codeword; with --chip-faults or --ber")
        ->type_name("STACK");
    app.add_option("--chip-faults", line_texts.chip_faults,
                   "with --stack ddr5: chip faults, components joined by +, each in a chip of its own: SE one bit, "
                   "DE two bits, CK the whole chip; e.g. SE,DE+DE,CK+SE")
        ->type_name("LIST");
    app.add_option("--on-die", line_texts.on_die, "with --stack ddr5: sec (the on-die SEC code) or none")
        ->type_name("sec|none");
    app.add_option("--on-die-matrix", line_texts.matrix_file,
                   "with --stack ddr5: the on-die H from FILE, 8 lines of 136 digits 0/1, row 0 first")
        ->type_name("FILE");
    app.add_option("--line-rule", line_texts.line_rule,
                   "with --stack ddr5: the line rules shown: free, one-chip (a line whose corrections touch two "
                   "chips is refused) or both (default both)")
        ->type_name("RULE");
    app.add_flag("--exact-only", exact_only, "print the exact rates alone, with no trials");
    app.add_option("--trials", trials_text,
                   "trials per point, 1 .. 10^15, also as 1e6 or 2.5e7; with --until or --precision, the most per "
                   "point (with --precision by default 10^9)")
        ->type_name("N")
        ->capture_default_str();
    // The text is read in prepare, where a line run narrows the outcomes further and --part and
    // --exact-only rule the option out.
    app.add_option("--until", until_text,
                   "run each point until the as-built count of OUTCOME (dce, due, dme, gs or sdc) reaches COUNT, "
                   "at the end of a chunk of 16384 trials")
        ->type_name("OUTCOME=COUNT");
    app.add_option("--precision", precision_text,
                   "run each point until every rate it shows (each outcome of each rule and line rule) has a 95% "
                   "half-width of at most R times itself, 0 < R < 1, at the end of a chunk of 16384 trials; the "
                   "half-width is the shown interval's (a stratified --ber point's, its estimator's). An exact rate "
                   "counts as reached (an exact --ber point's once its bound is within R of it; gs and clean, one "
                   "event under every rule, are exact where one rule's are). So does, while the trials agree, a "
                   "rate that the code's structure fixes at 0 or 1 on the generic codec under --errors, "
                   "--bit-errors or --pattern (not --ber): gs where no pattern has more than P bytes, every rate of "
                   "a rule whose radius holds every pattern, dce where the patterns hit more bytes than the rule "
                   "can change (P, or strict's T free ones), strict's dme where E + T + the bytes hit are at most "
                   "P (docs/parity.md); the outputs still print these as simulated. Any other "
                   "rate whose count is 0 does not, unless its interval is within R of the rate shown, so a "
                   "simulated rate never seen holds its point to the cap, which the stop column and a line on "
                   "standard error report. A point whose every rate is exact or fixed ends after one chunk")
        ->type_name("R");
    engine::add_run_options(
        app, run_texts,
        {"unsigned 64-bit seed, decimal or 0x hexadecimal (default: from the clock; always printed)",
         "worker processes on this machine, for the trials and the exact rates (default: every core this process "
         "may use)",
         "run only slice I of N of the work, for spreading one sweep over machines; needs --seed"});
    // The subcommand pointer is passed on to run_program, and files receives the part files named
    // after merge.
    CLI::App* merge = engine::add_format_and_merge(kCli, app, format_text, files, merge_help);

    // State shared by the steps: check writes format, prepare and its work fill result, and
    // rendering reads both.
    engine::Format format = engine::Format::table;
    sweep::SweepResult result;
    // Takes format by reference because check changes it after this lambda is made; a copy would
    // stay at table. The renderer is chosen from the result itself, not from --stack, so merged
    // line parts are shown as lines although merge is given no such option.
    const auto rendered = [&format](const sweep::SweepResult& r) {
        return sweep::is_line_run(r) ? sweep::render_lines(r, format) : sweep::render(r, format);
    };
    engine::ProgramSteps steps;
    steps.version = std::string("rs-sweep ") + RS_SWEEP_VERSION + "\n";
    steps.check = [&] { format = sweep::parse_format(format_text); };
    // Works on its own results and leaves the shared one untouched. Each path stays beside its
    // parsed content so that merge_results can name the file in its messages.
    steps.merge = [&](const std::vector<std::string>& paths) {
        std::vector<std::pair<std::string, sweep::SweepResult>> inputs;
        for (const std::string& path : paths) {
            inputs.emplace_back(path, sweep::parse_result(read_file(path), path));
        }
        const sweep::SweepResult merged = sweep::merge_results(inputs);
        // The exact rates are computed afresh from the merged plan, before rendering. The limit is
        // the number of cores, since --jobs is not read on this path.
        compute_exact_rates(merged.plan.points, cores);
        return rendered(merged);
    };
    // Turns the option texts into result and returns the work to be done. Checks come first and
    // the costly exact rates last, so a bad combination of options is refused before anything is
    // computed.
    steps.prepare = [&] {
        const bool lines = app.count("--stack") > 0;
        // Tested by count because on_die and line_rule have default texts, which would look like
        // given options in every word run.
        for (const char* opt : kLineOnlyOptions) {
            if (!lines && app.count(opt) > 0) {
                throw engine::UsageError(std::string(opt) + " needs --stack ddr5");
            }
        }
        if (lines) {
            result.plan.points = line_points(app, line_texts, ber_text, parity_text);
            result.line_rules = sweep::parse_line_rules(line_texts.line_rule);
        } else {
            result.plan.points = scenarios(app, length_text, erasures_text, errors_text, bits_text, pattern_text,
                                           ber_text, parity_text, correct_text);
        }
        // Parsed ahead of the --exact-only branch because both kinds of run use it; the upper
        // limit kMaxJobs bounds the value before it is narrowed to unsigned.
        const auto jobs = static_cast<unsigned>(engine::parse_count(run_texts.jobs, "--jobs", 1, engine::kMaxJobs));
        engine::Work work;
        work.output = [&] { return rendered(result); };
        if (exact_only) {
            // Only options really present are refused; trials_text is never empty, so its content
            // could not tell.
            for (const char* opt : {"--trials", "--part", "--until", "--precision"}) {
                if (app.count(opt) > 0) {
                    kCli.usage_error(std::string(opt) + " does not go with --exact-only, which runs no trials");
                }
            }
            result.exact_only = true;
            // jobs is captured by value because it is local to this step and gone when the work
            // runs, while result belongs to main and can be held by reference. No trials run, so
            // the progress callback is ignored and no units are added.
            work.run = [&result, jobs](const std::function<void(std::uint64_t)>&) {
                compute_exact_rates(result.plan.points, jobs);
            };
            return work;
        }
        const bool precision = app.count("--precision") > 0;
        result.plan.trials = precision && app.count("--trials") == 0 ? engine::kPrecisionCap
                                                                      : engine::parse_trials(trials_text);
        // The clock seed is stored in the plan like a given one, so later checks for a chosen seed
        // have to ask count and not look at the plan.
        result.plan.seed = app.count("--seed") > 0 ? engine::parse_seed(run_texts.seed) : clock_seed();
        if (app.count("--until") > 0) {
            result.plan.until = engine::parse_until(until_text);
            // An index into kOutcomeNames, where 0, 1 and 4 are dce, due and sdc. With --stack,
            // --until dme=100 is therefore refused, while --until sdc=100 passes.
            const int o = result.plan.until.outcome;
            if (lines && o != 0 && o != 1 && o != 4) {
                throw engine::UsageError("--until: a line's outcomes are dce, due and sdc, not " +
                                         std::string(engine::kOutcomeNames[o]));
            }
        }
        // Both values are parsed before the conflict is tested, so a malformed --precision is
        // reported ahead of its clash with --until.
        if (precision) {
            result.plan.precision = engine::parse_precision(precision_text);
            if (result.plan.until.active) {
                throw engine::UsageError("--precision does not go with --until: give one rule to stop a point");
            }
        }
        if (app.count("--part") > 0) {
            result.plan.part = engine::parse_part(run_texts.part);
            result.is_part = true;
            if (app.count("--seed") == 0) {
                throw engine::UsageError("--part needs --seed: parts seeded from the clock can never be merged");
            }
            for (const char* opt : {"--until", "--precision"}) {
                if (app.count(opt) > 0) {
                    throw engine::UsageError(std::string(opt) +
                                             " does not go with --part: a part cannot see the others' counts");
                }
            }
        }

        // Computed before the trials' workers start, so each inherits them.
        compute_exact_rates(result.plan.points, jobs);
        // Acts on the plan's own points before their trials are counted and run, so both steps
        // below see the marks.
        engine::mark_line_rest(result.plan.points);

        // Adds up this part's share of the trials over the points. Under --until or --precision
        // plan.trials is a cap, so the points may stop short of this total.
        for (std::size_t p = 0; p < result.plan.points.size(); p++) {
            work.units += engine::part_trials(result.plan, p);
        }
        // run_trials reads the plan from result and its return value is stored back into the same
        // object, which is where the output step finds the counts. The output must therefore be
        // asked for after this has finished.
        work.run = [&result, jobs](const std::function<void(std::uint64_t)>& done) {
            result.points = sweep::run_trials(result, jobs, done);
        };
        // Replaces the plain output set above. Points that missed their precision are reported on
        // standard error, so the returned text holds the report alone and stays readable by other
        // programs in any format.
        work.output = [&] {
            for (const std::string& line : sweep::precision_shortfall(result)) {
                std::fprintf(stderr, "%s: %s\n", kCli.name, line.c_str());
            }
            return rendered(result);
        };
        return work;
    };
    // The value returned here is the program's exit status.
    return engine::run_program(kCli, app, merge, files, {help, version, merge_help}, argc, argv, steps);
}
