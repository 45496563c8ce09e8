// rs-lifetime: a memory module's chance of a detected-uncorrectable error
// and of silent data corruption over its years in service, from field fault
// rates, decided by this codec under three rules.
#include "estimate/estimators.h"
#include "module/module.h"
#include "program/options.h"
#include "program/report.h"

#include "run/cli.h"
#include "run/pool.h"
#include "run/program.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Declares the command line, then hands engine::run_program a set of callbacks that do the work.
// Option values stay text until prepare gathers them into lifetime::Options and setup_of turns
// them into a Setup; its run is what simulate works on and render then prints. Merging takes
// another path: saved runs are read, parsed, combined and rendered without a simulation. Both
// paths print with the format that the check step sets, so check has to come before either
// renders.
constexpr engine::Program kCli{"rs-lifetime"};

}  // namespace

// The callbacks capture main's locals by reference, and CLI11 writes into the same variables while
// parsing. All of them must therefore be declared here and outlive run_program, which is the last
// call.
int main(int argc, char** argv)
{
    const unsigned cores = engine::available_cores();
    // These texts are the defaults of the x4 stack and are what the help shows. Changing one here
    // does not by itself change the default of an option that prepare forwards only when it was
    // given.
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
    std::string parity_text = "2";
    std::string correct_text;
    std::string stack_text = "x4";
    std::string on_die_text = "sec";
    std::string matrix_text;
    std::string line_rule_text = "both";
    std::string cell_ber_text = "0";
    std::string density_text = "1";
    std::string lifetimes_text = lifetime::kDefaultLifetimes;
    std::string precision_text;
    engine::RunTexts run_texts;
    // Set here because prepare copies this text whether or not the option was given.
    run_texts.jobs = std::to_string(cores);
    std::string format_text = "table";
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    bool merge_help = false;

    CLI::App app{
        "Follows a memory module protected by RS(N,N-P) (one byte per x4 device per codeword) through its years\n"
        "in service: its devices fail at field rates (per mode and kind, transient until the next scrub or\n"
        "permanent), and every codeword that faults of two or more devices meet goes to the codec. Gives for\n"
        "each year and rule P(DUE), P(SDC) and their sum with 95% intervals and FIT. Rules: as-built (the\n"
        "codec's verdict), bounded (a correction that leaves nonzero syndromes is refused) and symbol-count\n"
        "(2 faulty devices a DUE, 3 an SDC). Modes: bit, word, column, row, bank, multi-bank, multi-rank.\n"
        "With --stack ddr5 a rank is 10 DDR5 x4 chips (0-7 data, 8-9 check) under RS(10,8), each chip\n"
        "correcting one wrong bit per on-die word with its own SEC (136,128) code (the on-die layer) before\n"
        "the rank code sees it. An on-die word is 32 columns of a row (128 data cells) and 8 check cells; a\n"
        "line is half of it in each of the 10 chips (64 bytes, 8 codewords of one byte per chip). Each rule\n"
        "is followed under the line rules free (each codeword's verdict) and one-chip (a line whose\n"
        "corrections touch two or more chips is refused), as rs-sweep --stack ddr5 scores a line.\n"
        "A weak cell (--cell-ber) is a bit that is wrong from the start of service to the end, whatever is\n"
        "written to it: never cleared by a scrub, never a reason to mark. Every codeword is read once at the\n"
        "start, and the codewords a fault brings are read with their weak cells, so weak cells alone, or one\n"
        "fault meeting another device's weak cells, can end a lifetime.",
        "rs-lifetime"};
    // Called without arguments this removes CLI11's built-in help flag, which would end parsing
    // with an exception. It must precede the next add_flag, since a second -h,--help would clash
    // with the built-in one.
    app.set_help_flag();
    // An option given twice, and words that are no option, are found after
    // parsing, so that their messages read like the others.
    engine::strict_options(app);
    app.add_flag("-h,--help", help, "print this help and exit");
    app.add_flag("--version", version, "print the version and exit");
    // N has to exceed P for any data to remain, and a Reed-Solomon code over bytes has at most 255
    // symbols: with P = 2 that gives 3..255.
    app.add_option("--devices", devices_text, "devices per rank N, P+1..255: bytes per codeword, RS(N,N-P)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--parity", parity_text,
                   "parity bytes P, 2..16: RS(N,N-P), at most P devices marked per rank; beyond 2 (or with "
                   "--correct) the rule strict is added and the generic codec decides")
        ->type_name("P")
        ->capture_default_str();
    // Giving the default radius is not the same as leaving the option out: with P = 2 and T = 1,
    // Module::radius() is 1 either way, but correct >= 0 makes generic() true and rules() 4
    // instead of 3.
    app.add_option("--correct", correct_text,
                   "the strict rule's radius T, 1..P/2 (default P/2): a decoder that corrects at most T bytes "
                   "outside the erasures, e.g. --parity 4 --correct 1 corrects one device and detects two")
        ->type_name("T");
    app.add_option("--stack", stack_text,
                   "x4 (one byte per x4 device per codeword) or ddr5 (10 chips with the on-die layer beneath "
                   "RS(10,8); defaults --banks 32 --rows 65536; --devices other than 10, --parity other than 2 and "
                   "--correct are refused)")
        ->type_name("x4|ddr5")
        ->capture_default_str();
    app.add_option("--on-die", on_die_text, "with --stack ddr5: sec (the on-die SEC code) or none")
        ->type_name("sec|none")
        ->capture_default_str();
    app.add_option("--on-die-matrix", matrix_text,
                   "with --stack ddr5: the on-die H from FILE, 8 lines of 136 digits 0/1, row 0 first; with "
                   "--cell-ber a matrix whose check columns 128..135 are not independent is refused")
        ->type_name("FILE");
    // Module holds this choice as bits, free as 1 and one-chip as 2, so both is 3.
    app.add_option("--line-rule", line_rule_text,
                   "with --stack ddr5: the line rules shown: free, one-chip (a line whose corrections touch two "
                   "or more chips is refused) or both")
        ->type_name("free|one-chip|both")
        ->capture_default_str();
    app.add_option("--ranks", ranks_text, "ranks R, 1..16, sharing the devices' positions")
        ->type_name("R")
        ->capture_default_str();
    app.add_option("--banks", banks_text, "banks per device, a power of two 1..1024")->type_name("B")->capture_default_str();
    app.add_option("--rows", rows_text, "rows per bank, a power of two 1..2^24")->type_name("W")->capture_default_str();
    // The DDR5 minimum is one whole on-die word, kWordColumns = 32. A row of 2048 columns holds
    // 1024 codeword pairs, or 64 on-die words.
    app.add_option("--columns", columns_text,
                   "columns per row (4 bits each), a power of two 8..2^20 (32..2^20 with --stack ddr5)")
        ->type_name("C")
        ->capture_default_str();
    app.add_option("--years", years_text, "time in service, 1..50 years; results for every whole year")
        ->type_name("Y")
        ->capture_default_str();
    // The period bounds how long a transient fault lasts: with 3 hours, one that arrives at hour 4
    // is gone at hour 6.
    app.add_option("--scrub-hours", scrub_text, "a scrub at every multiple of H hours, 0.001..8760")
        ->type_name("H")
        ->capture_default_str();
    // A file replaces the whole table rather than amending the field rates, so modes it leaves out
    // have rate 0.
    app.add_option("--rates", rates_text,
                   "field (the field rates of DDR2, one supercomputer's 1 Gb x4 devices: Sridharan and Liberty, "
                   "SC'12) or a JSON file: "
                   "{\"bank\": {\"transient\": 0.8, \"permanent\": 10}, ...} in FIT per device")
        ->type_name("field|FILE.json")
        ->capture_default_str();
    app.add_option("--fit-scale", scale_text, "multiplies every rate, above 0..10^6")->type_name("X")->capture_default_str();
    // "Or larger" follows the order of the Mode enum: row also takes in bank, multi-bank and
    // multi-rank, but not column.
    app.add_option("--mark", mark_text,
                   "never, or a mode: a device found at a scrub with a permanent fault of this mode or larger is "
                   "marked, its byte an erasure from then on (at most P per rank; with --stack ddr5 row or larger)")
        ->type_name("MODE")
        ->capture_default_str();
    // On the x4 stack a codeword of 18 devices has 18 * 8 = 144 bits, so p = 1e-6 means about
    // 1.4e-4 weak bits per codeword on average.
    app.add_option("--cell-ber", cell_ber_text,
                   "weak cells: every bit of every device is, on its own with probability p (0..1e-3), wrong from "
                   "the start of service to the end (with --stack ddr5 every cell of every chip, its on-die check "
                   "cells too); the results add the share of failures by what covers the failing codeword (no "
                   "fault, one fault, two or more)")
        ->type_name("p")
        ->capture_default_str();
    app.add_option("--fault-density", density_text,
                   "a fault of mode row or larger corrupts each codeword it covers only with probability X, above "
                   "0..1, on its own and once for the fault")
        ->type_name("X")
        ->capture_default_str();
    // At the default rates a module sees about 0.073 faults in 7 years, so only some 0.25% of
    // lifetimes have two or more; plain spends most of its work on the rest.
    app.add_option("--method", method_text,
                   "fast (lifetimes with two or more faults, decisions exact) or plain (every lifetime, every "
                   "value drawn, the codec deciding)")
        ->type_name("fast|plain")
        ->capture_default_str();
    // With --precision this number becomes a ceiling instead of a target, and its default differs.
    // The captured text is the default without --precision, so prepare must know whether the
    // option was really given.
    app.add_option("--lifetimes", lifetimes_text,
                   "lifetimes to simulate, 1..10^15, also as 1e6 (the most, with --precision; then by default 1e9)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--precision", precision_text,
                   "run until every P(DUE) and P(SDC) at the last year has a 95% half-width below REL of its "
                   "value, checked after every chunk")
        ->type_name("REL");
    engine::add_run_options(app, run_texts,
                            {"unsigned 64-bit seed, decimal or 0x hexadecimal (default: from the clock)",
                             "worker processes (default: every core this process may use)",
                             "run only slice I of N of the lifetimes; needs --seed"});
    CLI::App* merge = engine::add_format_and_merge(kCli, app, format_text, files, merge_help);

    // Declared outside the callbacks because one step fills them and later ones read them: check
    // sets format, and prepare sets setup.
    lifetime::Format format = lifetime::Format::table;
    lifetime::Setup setup;
    engine::ProgramSteps steps;
    steps.unit = "lifetimes";
    steps.version = std::string("rs-lifetime ") + RS_LIFETIME_VERSION + "\n";
    steps.check = [&] { format = lifetime::parse_format(format_text); };
    steps.merge = [&](const std::vector<std::string>& paths) {
        // Each run stays paired with its path, so merge_runs knows which file an input came from.
        std::vector<std::pair<std::string, lifetime::Run>> inputs;
        for (const std::string& path : paths) {
            inputs.emplace_back(path, lifetime::parse_run(engine::read_file(path), path));
        }
        return lifetime::render(lifetime::merge_runs(inputs), format);
    };
    steps.prepare = [&] {
        lifetime::Options options;
        // Options copied without a test keep the same default on either stack, so their text can
        // be passed on even when it was not typed.
        options.stack = stack_text;
        options.ranks = ranks_text;
        options.columns = columns_text;
        options.years = years_text;
        options.scrub_hours = scrub_text;
        options.rates = rates_text;
        options.fit_scale = scale_text;
        options.mark = mark_text;
        options.method = method_text;
        options.jobs = run_texts.jobs;
        // These are forwarded only when typed, since their absence carries meaning. With --stack
        // ddr5 and no --rows, for instance, the default is 65536, and passing on the captured
        // 16384 would look like a choice of the user's.
        for (const auto& [opt, text, given] :
             {std::tuple{"--lifetimes", &lifetimes_text, &options.lifetimes},
              std::tuple{"--precision", &precision_text, &options.precision},
              std::tuple{"--correct", &correct_text, &options.correct},
              std::tuple{"--devices", &devices_text, &options.devices},
              std::tuple{"--parity", &parity_text, &options.parity},
              std::tuple{"--banks", &banks_text, &options.banks},
              std::tuple{"--rows", &rows_text, &options.rows},
              std::tuple{"--on-die", &on_die_text, &options.on_die},
              std::tuple{"--on-die-matrix", &matrix_text, &options.on_die_matrix},
              std::tuple{"--line-rule", &line_rule_text, &options.line_rule},
              std::tuple{"--cell-ber", &cell_ber_text, &options.cell_ber},
              std::tuple{"--fault-density", &density_text, &options.fault_density},
              std::tuple{"--seed", &run_texts.seed, &options.seed},
              std::tuple{"--part", &run_texts.part, &options.part}}) {
            // The count tells a typed default from an untouched one: --devices 18 counts as given,
            // although the text is the same.
            if (app.count(opt) > 0) {
                *given = *text;
            }
        }
        // Assigned to main's variable, not a local, because work.run and work.output use it after
        // prepare has returned; options is gone by then and must not be captured by them.
        setup = lifetime::setup_of(options);
        engine::Work work;
        // Needs the finished setup, as the number of lifetimes depends on --lifetimes and --part.
        work.units = lifetime::part_lifetimes(setup.run);
        work.run = [&](const std::function<void(std::uint64_t)>& done) {
            try {
                // The run is handed over here and rendered from the same object in work.output, so
                // output belongs after run.
                lifetime::simulate(setup.run, setup.jobs, done);
            } catch (const engine::Interrupted&) {
                // Handlers are tried in order, so the two engine types stay ahead of
                // std::runtime_error; a type derived from it would otherwise be caught below and
                // rewrapped, and an interruption would be reported as a failure.
                throw;
            } catch (const engine::RunError&) {
                throw;
            } catch (const std::runtime_error& e) {
                // Whatever else stops a lifetime's estimate fails the run too.
                throw engine::RunError(e.what());
            }
        };
        work.output = [&] {
            // A missed precision goes to stderr as a message and the report is still returned, so
            // output that is piped or saved stays free of it.
            const std::string shortfall = lifetime::precision_shortfall(setup.run);
            if (!shortfall.empty()) {
                std::fprintf(stderr, "%s: %s\n", kCli.name, shortfall.c_str());
            }
            return lifetime::render(setup.run, format);
        };
        return work;
    };
    // Nothing has been parsed before this call: argc and argv are first used here, and until then
    // the texts hold their defaults. Its result is the exit status.
    return engine::run_program(kCli, app, merge, files, {help, version, merge_help}, argc, argv, steps);
}
