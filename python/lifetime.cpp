// Lifetimes from Python: the options are turned into the text the command
// line would get and parsed by rs-lifetime's own parser, so the seeds, the
// sums and the messages are rs-lifetime's; the records are the rows of its
// CSV.
#include "binding.h"

#include <pybind11/stl.h>

#include "program/options.h"
#include "x4/decide.h"
#include "model/plan.h"
#include "run/pool.h"
#include "program/report.h"

#include <map>
#include <optional>
#include <stdexcept>

namespace rs18py {

namespace {

// What an option may be given as, besides the command line's text.
enum class Kind {
    count,  // an int
    real,   // a float or an int
    text,   // only a str
    path,   // a str or an os.PathLike
};

// Turns one Python argument into option text, or nothing for None. The checks run from the general
// to the particular: None, then str for every kind, then integers, floats and paths where the kind
// allows them. What passes none of them ends in the TypeError at the bottom, so ranges and
// spelling are left to the parser and only types are judged here.
std::optional<std::string> option_text(const py::handle& obj, const char* what, Kind kind)
{
    // None means "not given" and yields no text at all, which differs from an empty str: that one
    // is passed on as text.
    if (obj.is_none()) {
        return std::nullopt;
    }
    // A str is accepted for every kind and goes on unread, so '1e6' or '0x2a' reaches the parser
    // just as it would from the command line.
    if (PyUnicode_Check(obj.ptr())) {
        return obj.cast<std::string>();
    }
    // bool is a subclass of int and has __index__, so without the first test True would pass as
    // the count "1". Testing for __index__ rather than for int also lets in integer types of other
    // libraries.
    const bool integer = !PyBool_Check(obj.ptr()) && PyIndex_Check(obj.ptr());
    if ((kind == Kind::count || kind == Kind::real) && integer) {
        // PyNumber_Index returns a new reference, so it is stolen, not borrowed; borrowing would
        // leak one object per call. A count of 18 becomes "18", and an integer given for a real,
        // such as fit_scale=2, becomes "2" with no decimal point.
        return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()))).cast<std::string>();
    }
    // As Python writes it (1e-06, 0.5): the decimal the user meant.
    if (kind == Kind::real && PyFloat_Check(obj.ptr())) {
        // repr gives the shortest decimal that reads back as the same double, so 0.1 becomes "0.1"
        // and not a longer expansion. A float given for a count does not come here: even 8.0 is
        // refused by type.
        return py::repr(obj).cast<std::string>();
    }
    if (kind == Kind::path && PyObject_HasAttrString(obj.ptr(), "__fspath__") == 1) {
        // os.fspath runs the object's own __fspath__, which may return bytes as well as str. Bytes
        // are not taken: they drop through to the type error below. An exception raised inside
        // __fspath__ goes on to the caller.
        const py::object path = py::module_::import("os").attr("fspath")(obj);
        if (PyUnicode_Check(path.ptr())) {
            return path.cast<std::string>();
        }
    }
    // The wording follows the kind, so a float given for devices is told that an int or a str was
    // expected. Every kind names str, since str is accepted for all of them.
    const char* expected = kind == Kind::count  ? "an int or a str"
                           : kind == Kind::real ? "a float, an int or a str"
                           : kind == Kind::path ? "a str or a path"
                                                : "a str";
    throw py::type_error(std::string(what) + ": expected " + expected + ", not " + type_name(obj));
}

// For option fields that are plain strings: None leaves the field at the default that Options gave
// it, where assigning would need a value. Fields that are themselves optional take the result of
// option_text directly instead.
void set(std::string& field, const py::handle& obj, const char* what, Kind kind)
{
    if (const std::optional<std::string> text = option_text(obj, what, kind)) {
        field = *text;
    }
}

// What one call carries from the sums to the records. A simulated run has the whole setup filled
// by the parser; a merged one fills only setup.run, so code shared by both, rows_of and records,
// may read nothing else of setup.
struct Run {
    lifetime::Setup setup;
    std::vector<lifetime::CsvRow> rows;
    std::vector<std::map<std::string, double>> pairs;  // [rule]
};

// The rows, and each rule's failure pairs, of a run whose sums are in.
void rows_of(Run& run)
{
    // Call this once per Run and with the codec lock held, as both callers do: pairs is appended
    // to, so a second call would double it. It touches no Python object, which lets it run without
    // the GIL.
    run.rows = lifetime::csv_rows(run.setup.run);
    const lifetime::Module& mod = run.setup.run.module;
    // Every rule the outputs show, strict included, as the JSON has them.
    for (int rule = 0; rule < mod.rules(); rule++) {
        // Appending in rule order makes the index in pairs the rule number, which records relies
        // on when it looks the pairs up again.
        run.pairs.push_back(lifetime::failure_pairs(run.setup.run, rule));
    }
}

// Simulates the parsed run without the GIL, under the codec's lock, and
// builds its rows.
void execute(Run& run, const py::object& progress)
{
    // These three outlive the block below because no Python error may be raised while the GIL is
    // released: the block only notes what happened, and the throwing is done after it.
    std::exception_ptr callback_error;
    std::string failure;
    int stopped = 0;
    {
        // The GIL is given up before waiting for the codec lock. Waiting with it held could
        // deadlock: the thread that owns the lock may need the GIL to call its progress function.
        // The guards are undone in reverse, so the lock is free again before this thread waits for
        // the GIL.
        const py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(codec_mutex());
        const StopSignals signals;
        lifetime::Run& r = run.setup.run;
        // The two empty handlers lose nothing: an interruption is read back from stop_signal() and
        // a failed callback from callback_error. Only a runtime_error needs its message saved
        // here. Other exceptions pass through, with the guards releasing the lock and retaking the
        // GIL on the way.
        try {
            // callback_error goes in by reference, so an exception from the Python progress
            // function can be kept there and raised again once the GIL is back.
            lifetime::simulate(r, run.setup.jobs,
                               share_progress(progress, lifetime::part_lifetimes(r), callback_error));
        } catch (const engine::Interrupted&) {
        } catch (const CallbackFailed&) {
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        // Read while signals is still in scope, and also after a normal return, so a stop that
        // arrives just as the simulation ends still counts and its results are dropped.
        stopped = engine::stop_signal();
        // Rows are built only from a run that ended normally, and inside this block because
        // rows_of needs the codec lock. After any failure rows and pairs stay empty, and one of
        // the throws below is reached.
        if (stopped == 0 && !callback_error && failure.empty()) {
            rows_of(run);
        }
    }
    // From here the GIL is held again. If several things went wrong, the order decides which is
    // reported: a stop signal first, then the callback's exception, then the simulation's message.
    if (stopped != 0) {
        raise_stopped(stopped);
    }
    if (callback_error) {
        // The stored exception goes on as it is, so the caller sees the error of their own
        // progress function and not a general failure of the run.
        std::rethrow_exception(callback_error);
    }
    if (!failure.empty()) {
        throw std::runtime_error("the run failed, no result: " + failure);
    }
}

// Builds one dict per row and must be called with the GIL held, after rows_of has filled the run.
// Both callers leave their GIL-free block first.
py::list records(const Run& run)
{
    py::list out;
    for (const lifetime::CsvRow& row : run.rows) {
        py::dict d;
        // The column list comes from the module, so the keys and their order are those of the CSV
        // for this module, and a column that it does not have gives no key. Dicts keep insertion
        // order, so the extra keys set below come last.
        for (const std::string& c : lifetime::csv_columns(run.setup.run.module)) {
            // k points into c and is valid only within this pass of the loop; the dict makes its
            // own key from it.
            const char* k = c.c_str();
            if (c == "years") {
                d[k] = row.years;
            } else if (c == "rule") {
                d[k] = row.rule;
            } else if (c == "outcome") {
                d[k] = row.outcome;
            } else if (c == "probability") {
                d[k] = row.probability;
            } else if (c == "ci_low") {
                d[k] = row.ci_low;
            } else if (c == "ci_high") {
                d[k] = row.ci_high;
            } else if (c == "fit") {
                d[k] = row.fit;
            } else if (c == "lifetimes") {
                d[k] = row.lifetimes;
            } else if (c == "seed") {
                d[k] = row.seed;
            } else if (c == "devices") {
                d[k] = row.devices;
            } else if (c == "ranks") {
                d[k] = row.ranks;
            } else if (c == "banks") {
                d[k] = row.banks;
            } else if (c == "rows") {
                d[k] = row.rows;
            } else if (c == "columns") {
                d[k] = row.columns;
            } else if (c == "scrub_hours") {
                d[k] = row.scrub_hours;
            } else if (c == "rates") {
                d[k] = row.rates;
            } else if (c == "fit_scale") {
                d[k] = row.fit_scale;
            } else if (c == "mark") {
                d[k] = row.mark;
            } else if (c == "method") {
                d[k] = row.method;
            } else if (c == "parity") {
                d[k] = row.parity;
            } else if (c == "correct") {
                d[k] = row.correct;
            } else if (c == "line_rule") {
                d[k] = row.line_rule;
            } else if (c == "stack") {
                d[k] = row.stack;
            } else if (c == "on_die") {
                d[k] = row.on_die;
            } else if (c == "matrix") {
                d[k] = row.matrix;
            } else if (c == "cell_ber") {
                d[k] = row.cell_ber;
            } else if (c == "fault_density") {
                d[k] = row.fault_density;
            } else {
                // Reached when csv_columns names a column that has no branch above. A column added
                // to the CSV therefore needs a branch here too, or every call for a module that
                // has it fails instead of returning records that lack it.
                throw std::logic_error("no record field for the CSV column " + c);
            }
        }
        // What the JSON has beside the CSV's columns.
        d["fit_low"] = row.fit_low;
        d["fit_high"] = row.fit_high;
        py::object pairs = py::none();
        // Pairs are given only for the last year and the outcome "failure"; all other records keep
        // None. With years=7 that is the year 7 failure record of each rule. Wrapping in
        // std::string makes the comparison one of text, not of pointers.
        if (row.years == run.setup.run.module.years && std::string(row.outcome) == "failure") {
            const lifetime::Module& m = run.setup.run.module;
            for (int rule = 0; rule < static_cast<int>(run.pairs.size()); rule++) {
                // Both names must match: the same rule can be listed under more than one line
                // rule, and the rule name alone would then let a later entry overwrite the right
                // pairs.
                if (std::string(row.rule) == lifetime::rule_name(m, rule) &&
                    std::string(row.line_rule) == lifetime::line_rule_name(m, rule)) {
                    // The conversion of the std::map to a dict comes from pybind11/stl.h; without
                    // that include this cast would fail.
                    pairs = py::cast(run.pairs[static_cast<std::size_t>(rule)]);
                }
            }
        }
        d["failure_pairs"] = pairs;
        // The key exists only for modules with weak cells, but then on every record, None where it
        // does not apply, so all records of one call have the same keys.
        if (run.setup.run.module.weak()) {
            py::object causes = py::none();
            if (row.years == run.setup.run.module.years && std::string(row.outcome) == "failure") {
                const lifetime::Module& m = run.setup.run.module;
                for (int rule = 0; rule < m.rules(); rule++) {
                    if (std::string(row.rule) == lifetime::rule_name(m, rule) &&
                        std::string(row.line_rule) == lifetime::line_rule_name(m, rule)) {
                        // Unlike the pairs, the causes are not prepared by rows_of: they are
                        // computed here, with the GIL held, for each record that matches.
                        causes = py::cast(lifetime::failure_causes(run.setup.run, rule));
                    }
                }
            }
            d["failure_causes"] = causes;
        }
        out.append(d);
    }
    return out;
}

// Takes every option as a plain object, so that one function can accept int, float, str or path.
// Since all parameters have the same type, the compiler cannot notice a swap: their order must
// stay that of the py::arg list in bind_lifetime.
py::list lifetime_records(const py::object& devices, const py::object& ranks, const py::object& banks,
                          const py::object& rows, const py::object& columns, const py::object& years,
                          const py::object& scrub_hours, const py::object& rates, const py::object& fit_scale,
                          const py::object& mark, const py::object& method, const py::object& lifetimes,
                          const py::object& precision, const py::object& seed, const py::object& jobs,
                          const py::object& part, const py::object& progress, const py::object& parity,
                          const py::object& correct, const py::object& stack, const py::object& on_die,
                          const py::object& on_die_matrix, const py::object& line_rule,
                          const py::object& cell_ber, const py::object& fault_density)
{
    // Checked before anything is parsed or simulated, so a bad progress argument is reported at
    // once and not at its first call.
    check_progress(progress);
    lifetime::Options o;
    set(o.stack, stack, "stack", Kind::text);
    // Optional fields keep None as "not given", so the parser can tell an omitted option from one
    // set to its default value. That matters where the default depends on another option, as with
    // banks, which is 8 or 32 by stack.
    o.parity = option_text(parity, "parity", Kind::count);
    o.correct = option_text(correct, "correct", Kind::count);
    o.devices = option_text(devices, "devices", Kind::count);
    o.cell_ber = option_text(cell_ber, "cell_ber", Kind::real);
    o.fault_density = option_text(fault_density, "fault_density", Kind::real);
    set(o.ranks, ranks, "ranks", Kind::count);
    o.banks = option_text(banks, "banks", Kind::count);
    o.rows = option_text(rows, "rows", Kind::count);
    o.on_die = option_text(on_die, "on_die", Kind::text);
    o.on_die_matrix = option_text(on_die_matrix, "on_die_matrix", Kind::path);
    o.line_rule = option_text(line_rule, "line_rule", Kind::text);
    set(o.columns, columns, "columns", Kind::count);
    set(o.years, years, "years", Kind::count);
    set(o.scrub_hours, scrub_hours, "scrub_hours", Kind::real);
    set(o.rates, rates, "rates", Kind::path);
    set(o.fit_scale, fit_scale, "fit_scale", Kind::real);
    set(o.mark, mark, "mark", Kind::text);
    set(o.method, method, "method", Kind::text);
    o.lifetimes = option_text(lifetimes, "lifetimes", Kind::count);
    o.precision = option_text(precision, "precision", Kind::real);
    o.seed = option_text(seed, "seed", Kind::count);
    o.jobs = option_text(jobs, "jobs", Kind::count);
    o.part = option_text(part, "part", Kind::text);
    Run run;
    try {
        // By now every type has been checked, so a TypeError comes before any complaint about a
        // value. Here the text is parsed, and the parser's UsageError becomes a ValueError with
        // its message unchanged.
        run.setup = lifetime::setup_of(o);
    } catch (const engine::UsageError& e) {
        throw py::value_error(e.what());
    }
    // Returns only if the run succeeded with its rows built; on a stop, a callback error or a
    // failure it throws, and records is not reached.
    execute(run, progress);
    return records(run);
}

}  // namespace

// Makes records from the texts of earlier runs instead of simulating: each is parsed, the runs are
// merged into one, and the same rows_of and records as for a fresh run do the rest.
py::list merged_lifetime(const Files& files)
{
    Run run;
    try {
        std::vector<std::pair<std::string, lifetime::Run>> inputs;
        for (const auto& [name, text] : files) {
            // The name travels with the text into the parser and again with the parsed run into
            // the merge, so either can say which input it means.
            inputs.emplace_back(name, lifetime::parse_run(text, name));
        }
        // The try covers parsing and merging alike: text that cannot be read and runs that cannot
        // be merged both raise ValueError with the message of InputError.
        run.setup.run = lifetime::merge_runs(inputs);
    } catch (const lifetime::InputError& e) {
        throw py::value_error(e.what());
    }
    {
        // The exact sum over two faults is computed here, on the codec.
        const py::gil_scoped_release release;
        // Taken after the GIL is released, in the same order as in execute; the opposite order
        // could deadlock with a running simulation that calls back into Python.
        const std::lock_guard<std::mutex> lock(codec_mutex());
        rows_of(run);
    }
    return records(run);
}

// Registers lifetime on the module; merged_lifetime is not bound here.
void bind_lifetime(py::module_& m)
{
    // Defaults pass through option_text like values from the user, so years=7 becomes the text
    // "7". An explicit ranks=None is different: set() then leaves the default of Options in place.
    // kw_only allows no positional arguments, so Python callers do not depend on the order. The
    // GIL is held on entry, and execute releases it itself.
    m.def("lifetime", &lifetime_records, py::kw_only(), py::arg("devices") = py::none(), py::arg("ranks") = 1,
          py::arg("banks") = py::none(), py::arg("rows") = py::none(), py::arg("columns") = 2048, py::arg("years") = 7,
          py::arg("scrub_hours") = 3, py::arg("rates") = "field", py::arg("fit_scale") = 1,
          py::arg("mark") = "never", py::arg("method") = "fast", py::arg("lifetimes") = py::none(),
          py::arg("precision") = py::none(), py::arg("seed") = py::none(), py::arg("jobs") = py::none(),
          py::arg("part") = py::none(), py::arg("progress") = py::none(), py::arg("parity") = py::none(),
          py::arg("correct") = py::none(), py::arg("stack") = "x4", py::arg("on_die") = py::none(),
          py::arg("on_die_matrix") = py::none(), py::arg("line_rule") = py::none(),
          py::arg("cell_ber") = py::none(), py::arg("fault_density") = py::none(),
          "lifetime(*, devices=None, ranks=1, banks=None, rows=None, columns=2048, years=7,\n"
          "         scrub_hours=3, rates='field', fit_scale=1, mark='never', method='fast',\n"
          "         lifetimes=None, precision=None, seed=None, jobs=None, part=None,\n"
          "         progress=None, parity=None, correct=None, stack='x4', on_die=None,\n"
          "         on_die_matrix=None, line_rule=None, cell_ber=None,\n"
          "         fault_density=None) -> list[dict]\n\n"
          "Follows a memory module protected by RS(N,N-2) (one byte per x4 device per\n"
          "codeword) through its years in service, as rs-lifetime does: its devices fail at\n"
          "field rates (per mode and kind, transient until the next scrub or permanent),\n"
          "and every codeword that faults of two or more devices meet goes to the codec.\n"
          "Returns the rows of 'rs-lifetime --format csv' as records (dicts with the CSV's\n"
          "columns and the JSON's fit_low, fit_high and failure_pairs), which\n"
          "pandas.DataFrame(records) takes as they are: for each year, rule\n"
          "and outcome, the probability with its 95% interval and the FIT. The numbers are\n"
          "rs-lifetime's for the same options and seed, for any jobs.\n\n"
          "Module:\n"
          "  stack       'x4' (one byte per x4 device per codeword) or 'ddr5': a rank of 10\n"
          "              DDR5 x4 chips under RS(10,8), each correcting one wrong bit per\n"
          "              on-die word (32 columns of a row and 8 check cells) with its SEC\n"
          "              (136,128) code, the on-die layer, before the rank code sees it; a\n"
          "              line is half an on-die word in each chip (8 codewords); devices,\n"
          "              parity and correct do not go with it\n"
          "  on_die      with stack='ddr5': 'sec' (default) or 'none'\n"
          "  on_die_matrix with stack='ddr5': the on-die H from a file, 8 lines of 136 0/1\n"
          "  line_rule   with stack='ddr5': the line rules in the records: 'free',\n"
          "              'one-chip' (corrections in two chips refuse the line) or 'both'\n"
          "  devices     devices per rank N, 3..255 (default 18): bytes per codeword, RS(N,N-2)\n"
          "  ranks       ranks R, 1..16, sharing the devices' positions\n"
          "  banks       banks per device, a power of two 1..1024 (default 8; 32 on ddr5)\n"
          "  rows        rows per bank, a power of two 1..2^24 (default 16384; 65536 on ddr5)\n"
          "  columns     columns per row (4 bits each), a power of two 8..2^20 (32.. on ddr5)\n"
          "  years       time in service, 1..50 years; results for every whole year\n"
          "  scrub_hours a scrub at every multiple of H hours, 0.001..8760\n"
          "  rates       'field' (the field rates of DDR2, one supercomputer's 1 Gb x4\n"
          "              devices: Sridharan and Liberty, SC'12) or the\n"
          "              path of a JSON file: {\"bank\": {\"transient\": 0.8, \"permanent\": 10},\n"
          "              ...} in FIT per device\n"
          "  fit_scale   multiplies every rate, above 0..10^6\n"
          "  mark        'never', or a mode: a device found at a scrub with a permanent\n"
          "              fault of this mode or larger is marked, its byte an erasure from\n"
          "              then on (at most parity per rank)\n"
          "  parity      parity bytes P, 2..16 (default 2): RS(N,N-P), at most P devices marked per\n"
          "              rank; beyond 2 (or with correct) the rule strict is added\n"
          "  correct     the strict rule's radius T, 1..P/2 (default P/2); parity=4,\n"
          "              correct=1 corrects one device and detects two\n"
          "  cell_ber    weak cells: every bit of every device is, on its own with\n"
          "              probability p (0..1e-3), wrong from the start of service to the\n"
          "              end, never cleared by a scrub, never a reason to mark; every\n"
          "              codeword is read once at the start, and those a fault brings\n"
          "              with their weak cells (default 0: none)\n"
          "  fault_density a fault of mode row or larger corrupts each codeword it covers\n"
          "              only with this probability, above 0..1 (default 1)\n"
          "Run:\n"
          "  method      'fast' (lifetimes with two or more faults, decisions exact) or\n"
          "              'plain' (every lifetime, every value drawn, the codec deciding)\n"
          "  lifetimes   lifetimes to simulate, 1..10^15, also as '1e6' (default 1000000;\n"
          "              with precision, the most, by default 1e9)\n"
          "  precision   run until every P(DUE) and P(SDC) at the last year has a 95%\n"
          "              half-width below REL of its value, checked after every chunk\n"
          "  seed        unsigned 64-bit seed, int or '0x...' (default: from the clock;\n"
          "              always in the records)\n"
          "  jobs        worker processes (default: every core this process may use)\n"
          "  part        'I/N': only slice I of N of the lifetimes; needs seed\n"
          "  progress    called with the share done (0..1) after every chunk\n\n"
          "Records: years, rule (as-built, bounded, symbol-count; strict too with more\n"
          "parity or correct), outcome (due, sdc, failure), probability, ci_low, ci_high,\n"
          "fit (events per 10^9 module-hours up to that year), lifetimes, seed, devices,\n"
          "ranks, banks, rows, columns, scrub_hours, rates, fit_scale, mark, method (and\n"
          "parity, correct where strict is there) (the CSV's columns), then what the JSON\n"
          "adds: fit_low and fit_high (the FIT of ci_low and ci_high), and failure_pairs,\n"
          "on the last year's failure record of each rule the share of its failures from\n"
          "each pair of fault modes that has any ({'bank+bit': 0.4, ...}, the larger mode\n"
          "first), None on the other records. With cell_ber or fault_density the\n"
          "records add cell_ber and fault_density, and with cell_ber the last year's\n"
          "failure records failure_causes: the share of failures by what covers the\n"
          "failing codeword ({'no fault': ..., 'one fault': ..., 'two or more faults': ...}).\n"
          "Modes: bit, word, column, row, bank, multi-bank, multi-rank.\n\n"
          "Numbers may be given as the command line's text ('1e6', '0x2a').\n"
          "Bad values raise ValueError with rs-lifetime's message, wrong types TypeError.\n"
          "Ctrl-C stops the workers and raises KeyboardInterrupt.");
}

}  // namespace rs18py
