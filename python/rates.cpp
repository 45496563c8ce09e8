// Exact rates and sweeps from Python: the options are turned into the text
// the command line would get and parsed by the engine's own parsers, so the
// points, the seeds, the counts and the messages are rs-sweep's; the records
// are the rows of its CSV.
#include "binding.h"

#include "run/cli.h"
#include "exact/line.h"
#include "model/line_plan.h"
#include "ddr5_report.h"
#include "precision.h"
#include "exact/codeword.h"
#include "merge.h"
#include "exact/parity.h"
#include "model/plan.h"
#include "report.h"
#include "model/runner.h"
#include "model/scenario.h"

#include <pybind11/functional.h>

#include <cmath>
#include <exception>
#include <optional>

namespace rs18py {

namespace {

// One value, or a list of values, of an option as the command line writes
// it: 3 -> "3", [1, 2, 5] -> "1,2,5", "1-6,9" as it is. A float is taken as
// Python writes it (1e-06), which is the decimal the user meant.
std::string option_item(const py::handle& obj, const std::string& what, bool floats)
{
    // A str goes through untouched even as an item of a list, so ranges may be mixed with numbers
    // there: ["1-3", 5] ends up as "1-3,5". Whether the text makes sense is left to the parser
    // that gets it.
    if (PyUnicode_Check(obj.ptr())) {
        return obj.cast<std::string>();
    }
    // Without floats set, a Python float falls past the next test too, as it has no __index__, and
    // ends in the TypeError: errors=3.0 is refused, not rounded.
    if (floats && PyFloat_Check(obj.ptr())) {
        return py::repr(obj).cast<std::string>();
    }
    // bool is a subclass of int, so without the first test True would pass as "1". The __index__
    // protocol also lets in integer types that are not int, such as NumPy's. PyNumber_Index
    // returns a new reference, hence the steal; a borrow would leak it.
    if (!PyBool_Check(obj.ptr()) && PyIndex_Check(obj.ptr())) {
        return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()))).cast<std::string>();
    }
    throw py::type_error(what + ": expected " + (floats ? "a str, a float" : "an int, a str") +
                         " or a list of them, not " + type_name(obj));
}

// None becomes nullopt, an option not given, while an empty list becomes "", an option given with
// no text. The parsers can tell the two apart, so keep them distinct.
std::optional<std::string> option_text(const py::handle& obj, const std::string& what, bool floats = false)
{
    if (obj.is_none()) {
        return std::nullopt;
    }
    // A str and bytes are iterable as well, so they have to be caught before the loop: "12" would
    // otherwise become "1,2", and bytes would turn into a list of their byte values. Sent to
    // option_item, bytes and non-iterable objects of a wrong type get its TypeError.
    if (PyUnicode_Check(obj.ptr()) || PyIndex_Check(obj.ptr()) || PyFloat_Check(obj.ptr()) ||
        !py::isinstance<py::iterable>(obj) || PyBytes_Check(obj.ptr())) {
        return option_item(obj, what, floats);
    }
    std::string text;
    // Items go to option_item and not back to this function, so a nested list raises TypeError.
    // The object is walked once, which lets a generator serve as the list.
    for (const py::handle item : obj) {
        text += (text.empty() ? "" : ",") + option_item(item, what, floats);
    }
    return text;
}

// precision: a float as Python writes it, or a str.
std::string precision_of(const py::handle& obj)
{
    // An int is refused here, though option_item would take it: precision=1 raises TypeError,
    // while precision=1.0 goes on as "1.0" to the parser, which judges the range.
    if (!PyUnicode_Check(obj.ptr()) && !PyFloat_Check(obj.ptr())) {
        throw py::type_error("precision: expected a float or a str such as '0.01', not " + type_name(obj));
    }
    return option_item(obj, "precision", true);
}

// The text of an option that holds one value: 18 gives "18" and a str stays as it is. None, a
// float or a list raises TypeError, so a caller whose option may be None has to test for that
// first.
std::string scalar_text(const py::handle& obj, const std::string& what)
{
    if (PyUnicode_Check(obj.ptr())) {
        return obj.cast<std::string>();
    }
    return option_item(obj, what, false);
}

// Collects the codeword options as text. A wrong type raises TypeError here; which error models
// may go together and which values are in range is left to engine::scenarios_of, which both
// callers hand the result to.
engine::ScenarioOptions scenario_options(const py::handle& length, const py::handle& erasures,
                                        const py::handle& errors, const py::handle& bit_errors,
                                        const py::handle& pattern, const py::handle& ber,
                                        const py::handle& parity = py::int_(engine::kDefaultParity),
                                        const py::handle& correct = py::none())
{
    engine::ScenarioOptions o;
    o.parity = scalar_text(parity, "parity");
    // o.correct stays unset for None, which keeps "not given" apart from a radius of 0;
    // scalar_text would raise TypeError on None.
    if (!correct.is_none()) {
        o.correct = scalar_text(correct, "correct");
    }
    o.length = scalar_text(length, "length");
    o.erasures = scalar_text(erasures, "erasures");
    o.errors = option_text(errors, "errors");
    o.bit_errors = option_text(bit_errors, "bit_errors");
    o.pattern = option_text(pattern, "pattern");
    // The one codeword option here that takes floats: ber=[1e-6, 0.001] becomes "1e-06,0.001".
    o.ber = option_text(ber, "ber", true);
    return o;
}

// What one call carries from parsing to records. The caller fills result with a plan or with
// merged results, execute() then adds the columns and the rows, and records() or exact() reads
// them. At most one of rows and line_rows is filled, so code that reads rows has to choose by
// sweep::is_line_run or go through both.
struct Run {
    sweep::SweepResult result;
    std::vector<std::string> columns;
    std::vector<sweep::CsvRow> rows;
    std::vector<sweep::LineCsvRow> line_rows;  // under stack="ddr5"
};

// stack="ddr5": the lines' points from the stack's options, refusing the
// codeword's own as rs-sweep does.
void set_line_points(Run& run, const py::object& stack, const py::object& chip_faults, const py::object& ber,
                     const py::object& on_die, const py::object& on_die_matrix, const py::object& line_rule,
                     const py::object& length, const py::object& erasures,
                     std::initializer_list<std::pair<const py::object*, const char*>> codeword_models)
{
    // The parsed stack is not kept: everything after this line builds a ddr5 line, so a further
    // stack would need a branch here and in both callers.
    engine::parse_stack(scalar_text(stack, "stack"));
    // Python passes a length even when the user gave none, so "given" can only mean "differs from
    // the default", and an explicit length=18 passes. The default bound in bind_rates has to equal
    // kDefaultLength, or ddr5 calls that leave length out would be refused. The comparison is
    // between texts, so "018" is refused as well.
    if (scalar_text(length, "length") != std::to_string(engine::kDefaultLength)) {
        throw engine::UsageError("--length does not go with --stack ddr5, whose line is ten chips of one byte per codeword");
    }
    if (scalar_text(erasures, "erasures") != "0") {
        throw engine::UsageError("--erasures does not go with --stack ddr5, whose line is ten chips of one byte per codeword");
    }
    // ber is missing from the callers' lists on purpose: both stacks take it. The pairs hold
    // pointers into the callers' arguments, so the list is good for the length of this call and
    // must not be stored.
    for (const auto& [given, opt] : codeword_models) {
        if (!given->is_none()) {
            throw engine::UsageError(std::string(opt) +
                                     " does not go with --stack ddr5, whose line is ten chips of one byte per codeword");
        }
    }
    engine::LineOptions o;
    o.chip_faults = option_text(chip_faults, "chip_faults");
    o.ber = option_text(ber, "ber", true);
    o.on_die = scalar_text(on_die, "on_die");
    if (!on_die_matrix.is_none()) {
        // Unlike the paths of merge(), this takes a str and not an os.PathLike: a pathlib.Path has
        // no __index__ and ends in scalar_text's TypeError.
        o.matrix_file = scalar_text(on_die_matrix, "on_die_matrix");
        try {
            o.matrix_text = engine::read_file(*o.matrix_file);
        } catch (const engine::InputError& e) {
            // Both callers turn UsageError into ValueError around this call and have no handler
            // there for InputError, so an unreadable file is rethrown as a usage error, with the
            // option's name in front.
            throw engine::UsageError(std::string("--on-die-matrix: ") + e.what());
        }
    }
    run.result.plan.points = engine::line_scenarios(o);
    run.result.line_rules = sweep::parse_line_rules(scalar_text(line_rule, "line_rule"));
}

// stack="ddr5": its rank code is the two parity bytes' RS(10,8).
void refuse_parity_options(const py::object& parity, const py::object& correct)
{
    // As with length, parity counts as given when its text differs from the default, so parity=2
    // and parity="2" both pass. When both options are given, the message names --correct.
    if (scalar_text(parity, "parity") != std::to_string(engine::kDefaultParity) || !correct.is_none()) {
        throw engine::UsageError(std::string(correct.is_none() ? "--parity" : "--correct") +
                                 " does not go with --stack ddr5, whose rank code is RS(10,8)");
    }
}

// The options that need stack="ddr5".
void refuse_line_options(const py::object& chip_faults, const py::object& on_die, const py::object& on_die_matrix,
                         const py::object& line_rule)
{
    // These options are bound with None as their default, not with "sec" or "both", so that a
    // value means the user wrote it. The first one given, in this order, is the one named in the
    // message.
    for (const auto& [given, opt] : {std::pair{&chip_faults, "--chip-faults"}, std::pair{&on_die, "--on-die"},
                                     std::pair{&on_die_matrix, "--on-die-matrix"}, std::pair{&line_rule, "--line-rule"}}) {
        if (!given->is_none()) {
            throw engine::UsageError(std::string(opt) + " needs --stack ddr5");
        }
    }
}

// Does the work of a parsed run without the GIL, under the codec's lock:
// the exact rates, the trials (unless exact only, or merged from parts that
// ran them), and the rows.
void execute(Run& run, unsigned jobs, const py::object& progress, bool trials = true)
{
    // Keeps what the progress callback raised until the block below has ended. The exception
    // belongs to Python, so it is rethrown after the lock is released and the GIL is held again.
    std::exception_ptr callback_error;
    int stopped = 0;
    {
        // The order of these three objects matters. Waiting for the codec's lock with the GIL held
        // could deadlock: the thread that has the lock may need the GIL to call its progress
        // function. They are undone in reverse, so the lock is released before this thread waits
        // for the GIL. No Python object may be touched directly in this block.
        const py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(codec_mutex());
        const StopSignals signals;
        sweep::SweepResult& r = run.result;
        // Computed before the workers start, so each inherits them.
        try {
            for (const engine::Scenario& s : r.plan.points) {
                // The returned rates are dropped: the calls are made for what they leave computed
                // for later. The stack is tested first, so a ddr5 point takes the line functions
                // whatever generic() would say of it.
                if (s.stack == engine::Stack::ddr5) {
                    engine::line_exact_rates(s);
                    engine::line_ber_rates(s);
                } else if (s.generic()) {
                    engine::parity_exact_rates(s, jobs);
                } else {
                    engine::exact_rates(s, jobs);
                }
            }
        } catch (const engine::Interrupted&) {
        }
        // An interruption of the exact rates was swallowed above, so the stop signal has to be
        // asked for again here, or the trials would start after Ctrl-C. With trials false,
        // r.points stays as merge_results filled it; running on would overwrite the merged counts.
        if (trials && !r.exact_only && engine::stop_signal() == 0) {
            // Kept ahead of the sum and of run_trials, since both work from the same plan.
            engine::mark_line_rest(r.plan.points);
            // The trials planned over all points, handed to share_progress so that it can report a
            // share. Under until or precision a point may stop sooner, so this is the most that
            // can run.
            std::uint64_t total = 0;
            for (std::size_t p = 0; p < r.plan.points.size(); p++) {
                total += engine::part_trials(r.plan, p);
            }
            try {
                // If this throws, r.points is not assigned. The two empty handlers lose nothing:
                // the reason is read afterwards from stop_signal() and callback_error, and either
                // one keeps the rows from being built.
                r.points = sweep::run_trials(r, jobs, share_progress(progress, total, callback_error));
            } catch (const engine::Interrupted&) {
            } catch (const CallbackFailed&) {
            }
        }
        // Copied while StopSignals is still alive, because the code after the block needs the
        // answer once that object is gone.
        stopped = engine::stop_signal();
        // Rows are built from a run that reached its end and never from a partial one. They are
        // still built under the codec's lock and without the GIL, so these calls must stay free of
        // Python objects.
        if (stopped == 0 && !callback_error && sweep::is_line_run(r)) {
            run.columns = sweep::line_csv_columns(r);
            run.line_rows = sweep::line_csv_rows(r);
        } else if (stopped == 0 && !callback_error) {
            run.columns = sweep::csv_columns(r);
            run.rows = sweep::csv_rows(r);
        }
    }
    // The GIL is held again from here on, which raising a Python exception needs. A stop signal
    // goes before a callback's exception when both have happened.
    if (stopped != 0) {
        raise_stopped(stopped);
    }
    if (callback_error) {
        std::rethrow_exception(callback_error);
    }
}

// The columns both kinds of row have, by name; false for another.
template <class Row>
bool shared_field(const Row& row, const std::string& c, py::object& out)
{
    // The names compared here are the CSV's column names and become the keys of the records, so
    // renaming a column in the CSV writer means changing it here too.
    if (c == "seed") {
        out = py::int_(row.seed);
    } else if (c == "rule") {
        out = py::str(row.rule);
    } else if (c == "outcome") {
        out = py::str(row.outcome);
    } else if (c == "trials") {
        out = py::int_(row.trials);
    } else if (c == "count") {
        out = py::int_(row.count);
    } else if (c == "rate") {
        out = py::float_(row.rate);
    } else if (c == "ci_low") {
        out = py::float_(row.ci_low);
    } else if (c == "ci_high") {
        out = py::float_(row.ci_high);
    } else if (c == "model") {
        out = py::str(row.model);
    } else if (c == "value") {
        out = py::str(row.value);
    } else if (c == "stopped") {
        out = py::str(row.stopped);
    } else {
        // out is left as it was, so records_of can offer the same name to own_field next.
        return false;
    }
    return true;
}

// A codeword run's own columns: exact, exact_fraction and z None where the
// rate is simulated only.
bool own_field(const sweep::CsvRow& row, const std::string& c, py::object& out)
{
    const py::object none = py::none();
    if (c == "errors") {
        // A negative number marks a row that has no error count and becomes None; 0 is a real
        // count and stays 0.
        out = row.errors < 0 ? none : py::int_(row.errors);
    } else if (c == "exact") {
        out = row.exact_known ? py::object(py::float_(row.exact)) : none;
    } else if (c == "exact_fraction") {
        // exact_known guards the fraction, the float and z alike, so these fields of a row are
        // read only where the rate is known.
        out = row.exact_known ? fraction_of(row.exact_fraction) : none;
    } else if (c == "z") {
        out = row.exact_known ? py::object(py::float_(row.z)) : none;
    } else if (c == "parity") {
        out = py::int_(row.parity);
    } else if (c == "radius") {
        out = py::int_(row.radius);
    } else if (c == "length") {
        out = py::int_(row.length);
    } else if (c == "erasures") {
        out = py::int_(row.erasures);
    } else {
        return false;
    }
    return true;
}

// A ddr5 run's own columns: exact_fraction a Fraction where the point is
// exact and None where it is simulated; as in the CSV, a --ber point's sum
// (thousands of digits) is given by exact and bound.
bool own_field(const sweep::LineCsvRow& row, const std::string& c, py::object& out)
{
    if (c == "stack") {
        out = py::str("ddr5");
    } else if (c == "on_die") {
        out = py::str(row.on_die);
    } else if (c == "line_rule") {
        out = py::str(row.line_rule);
    } else if (c == "exact") {
        // Given as the row holds it, without the None that a codeword row uses for an unknown
        // rate. Whether it is exact has to be read from method or exact_fraction, not from this
        // field being present.
        out = py::float_(row.exact);
    } else if (c == "exact_fraction") {
        out = row.is_exact && row.model != "ber" ? fraction_of(row.exact_fraction) : py::object(py::none());
    } else if (c == "z") {
        out = py::float_(row.z);
    } else if (c == "bound") {
        // NaN marks a row without a bound and becomes None, which a reader can test with "is
        // None"; NaN does not even equal itself. Both branches are wrapped in py::object because
        // ?: cannot settle on one type between py::none and py::float_.
        out = std::isnan(row.bound) ? py::object(py::none()) : py::object(py::float_(row.bound));
    } else if (c == "method") {
        out = py::str(row.method);
    } else {
        return false;
    }
    return true;
}

// The rows as records: the CSV's columns, and exact_fraction where the CSV
// leaves it out.
template <class Row>
py::list records_of(const std::vector<std::string>& columns, const std::vector<Row>& rows)
{
    py::list out;
    for (const Row& row : rows) {
        py::dict d;
        // The fields are added in the order of the columns, and a dict keeps that order, so a
        // table made from the records has its columns in the CSV's order.
        for (const std::string& c : columns) {
            py::object v;
            // The type of Row picks the own_field overload. A column that neither function knows
            // stops the call, so one added to the CSV without a field here shows up at once and is
            // not silently left out.
            if (!shared_field(row, c, v) && !own_field(row, c, v)) {
                throw std::logic_error("no record field for the CSV column " + c);
            }
            d[c.c_str()] = v;
        }
        // The result of own_field is not checked because both overloads know this name. The field
        // comes last when the columns lack it and keeps its place when they have it.
        if (!d.contains("exact_fraction")) {
            py::object v;
            own_field(row, "exact_fraction", v);
            d["exact_fraction"] = v;
        }
        out.append(d);
    }
    return out;
}

py::list records(const Run& run)
{
    // The same test by which execute() chose which rows to fill; a different one here could return
    // an empty list for a finished run.
    if (sweep::is_line_run(run.result)) {
        return records_of(run.columns, run.line_rows);
    }
    return records_of(run.columns, run.rows);
}

// Works in three stages: the options are parsed into run.result, execute() does the work, and the
// rows become records. Bad options are thus refused before any rate is computed or worker started.
py::list sweep_records(const py::object& length, const py::object& erasures, const py::object& errors,
                       const py::object& bit_errors, const py::object& pattern, const py::object& ber,
                       const py::object& trials, const py::object& seed, const py::object& jobs,
                       const py::object& until, bool exact_only, const py::object& progress,
                       const py::object& parity, const py::object& correct, const py::object& stack,
                       const py::object& chip_faults, const py::object& on_die, const py::object& on_die_matrix,
                       const py::object& line_rule, const py::object& precision)
{
    // Outside the try block and ahead of everything else, so an unusable callback is reported
    // before the options are looked at.
    check_progress(progress);
    Run run;
    unsigned job_count = 1;
    try {
        sweep::SweepResult& r = run.result;
        if (stack.is_none()) {
            refuse_line_options(chip_faults, on_die, on_die_matrix, line_rule);
            r.plan.points = engine::scenarios_of(
                scenario_options(length, erasures, errors, bit_errors, pattern, ber, parity, correct));
        } else {
            refuse_parity_options(parity, correct);
            // None is replaced by the default here, once it is known that the stack is ddr5. The
            // line rule defaults to both in this function and to free in exact(), which can return
            // one rule only.
            set_line_points(run, stack, chip_faults, ber, on_die.is_none() ? py::str("sec") : on_die, on_die_matrix,
                            line_rule.is_none() ? py::str("both") : line_rule, length, erasures,
                            {{&errors, "--errors"}, {&bit_errors, "--bit-errors"}, {&pattern, "--pattern"}});
            if (exact_only) {
                // One point without exact rates refuses the whole call, even if the others have
                // them. Codeword points get no such test: their records show None where a rate is
                // not known.
                for (const engine::Scenario& s : r.plan.points) {
                    if (!engine::line_exact_covers(s)) {
                        throw engine::UsageError("--exact-only: the rates of " + engine::label(s) +
                                                 " are not exact (simulated only): run trials");
                    }
                }
            }
        }
        // The default is written as text and parsed like a value from the user, so the same bounds
        // apply to it, and they make the cast to unsigned lossless. This is done under exact_only
        // too, since the exact rates also use the jobs.
        const std::string jobs_text =
            jobs.is_none() ? std::to_string(engine::available_cores()) : scalar_text(jobs, "jobs");
        job_count = static_cast<unsigned>(engine::parse_count(jobs_text, "--jobs", 1, engine::kMaxJobs));
        if (exact_only) {
            // seed and progress are not in this list: under exact_only they are accepted and have
            // no effect, as no trials run.
            for (const auto& [given, opt] : {std::pair{&trials, "--trials"}, std::pair{&until, "--until"},
                                             std::pair{&precision, "--precision"}}) {
                if (!given->is_none()) {
                    throw engine::UsageError(std::string(opt) + " does not go with --exact-only, which runs no trials");
                }
            }
            r.exact_only = true;
        } else {
            // A given trials wins; then precision alone brings its own cap; otherwise it is
            // 1000000. So precision=0.01 runs up to kPrecisionCap, precision=0.01 with
            // trials='1e6' stops at 1000000, and until alone stops at 1000000 as well.
            r.plan.trials = !trials.is_none()      ? engine::parse_trials(scalar_text(trials, "trials"))
                            : !precision.is_none() ? engine::kPrecisionCap
                                                   : engine::parse_trials("1000000");
            // A seed from the clock is stored in the plan like a given one, so the records show it
            // and the run can be repeated with it.
            r.plan.seed = seed.is_none() ? engine::clock_seed() : engine::parse_seed(scalar_text(seed, "seed"));
            if (!until.is_none()) {
                // Checked by hand because scalar_text would let an int through, and a bare number
                // names no outcome.
                if (!PyUnicode_Check(until.ptr())) {
                    throw py::type_error("until: expected a str such as 'gs=1000', not " + type_name(until));
                }
                r.plan.until = engine::parse_until(until.cast<std::string>());
                // An index into kOutcomeNames; 0, 1 and 4 are the outcomes a line can have. With
                // stack='ddr5', until='gs=1000' is therefore refused here, where a codeword run
                // takes it.
                const int o = r.plan.until.outcome;
                if (!stack.is_none() && o != 0 && o != 1 && o != 4) {
                    throw engine::UsageError("--until: a line's outcomes are dce, due and sdc, not " +
                                             std::string(engine::kOutcomeNames[o]));
                }
            }
            // Has to follow the parsing of until, whose active flag it reads. The value is parsed
            // first, so a malformed precision is reported before the clash with until.
            if (!precision.is_none()) {
                r.plan.precision = engine::parse_precision(precision_of(precision));
                if (r.plan.until.active) {
                    throw engine::UsageError("--precision does not go with --until: give one rule to stop a point");
                }
            }
        }
    } catch (const engine::UsageError& e) {
        throw py::value_error(e.what());
    }
    // The options are settled by now, so a RunError means the work itself failed and becomes a
    // RuntimeError, not a ValueError. An exception from the progress callback goes through as the
    // user raised it.
    try {
        execute(run, job_count, progress);
    } catch (const engine::RunError& e) {
        throw std::runtime_error(std::string("the run failed, no result: ") + e.what());
    }
    // A point that reached its cap first says so in its records (stopped
    // 'cap') and, as rs-sweep does on standard error, in a warning.
    for (const std::string& line : sweep::precision_shortfall(run.result)) {
        // A nonzero return means the user's warning filters turned the warning into an exception,
        // which is already set in Python. It has to be thrown on from here, and the call then
        // gives no records.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, line.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
    return records(run);
}

}  // namespace

// Builds the same records as a sweep, but with the counts taken from the files. It stands outside
// the unnamed namespace because merge() in merge.cpp calls it.
py::list merged_sweep(const Files& files)
{
    Run run;
    try {
        std::vector<std::pair<std::string, sweep::SweepResult>> inputs;
        // All files are parsed before the merge, each with its name beside it so that a message
        // can say which one is at fault.
        for (const auto& [name, text] : files) {
            inputs.emplace_back(name, sweep::parse_result(text, name));
        }
        run.result = sweep::merge_results(inputs);
    } catch (const engine::InputError& e) {
        throw py::value_error(e.what());
    }
    try {
        // The last argument turns the trials off: run.result already holds the merged counts, and
        // what remains is to compute the exact rates and build the rows.
        execute(run, engine::available_cores(), py::none(), false);
    } catch (const engine::RunError& e) {
        throw std::runtime_error(std::string("the exact rates failed: ") + e.what());
    }
    return records(run);
}

namespace {

// Gives one rule's exact probabilities for one point, keyed by outcome. The key carries neither
// point nor line rule, so the checks below must leave exactly one of each; otherwise later rows
// would overwrite earlier ones.
py::dict exact(const py::object& length, const py::object& erasures, const py::object& errors,
               const py::object& bit_errors, const py::object& pattern, const py::object& ber,
               const py::object& rule, const py::object& parity, const py::object& correct,
               const py::object& stack, const py::object& chip_faults, const py::object& on_die,
               const py::object& on_die_matrix, const py::object& line_rule)
{
    Run run;
    try {
        if (stack.is_none()) {
            refuse_line_options(chip_faults, on_die, on_die_matrix, line_rule);
            run.result.plan.points = engine::scenarios_of(
                scenario_options(length, erasures, errors, bit_errors, pattern, ber, parity, correct));
        } else {
            refuse_parity_options(parity, correct);
            set_line_points(run, stack, chip_faults, ber, on_die.is_none() ? py::str("sec") : on_die, on_die_matrix,
                            line_rule.is_none() ? py::str("free") : line_rule, length, erasures,
                            {{&errors, "--errors"}, {&bit_errors, "--bit-errors"}, {&pattern, "--pattern"}});
            // 3 means both line rules together, which would give two rows for the same outcome,
            // and the second would replace the first in the dict.
            if (run.result.line_rules == 3) {
                throw engine::UsageError("--line-rule: exact takes one line rule, free or one-chip");
            }
            for (const engine::Scenario& s : run.result.plan.points) {
                if (!engine::line_exact_covers(s)) {
                    throw engine::UsageError("--exact-only: the rates of " + engine::label(s) +
                                             " are not exact (simulated only): run trials");
                }
            }
        }
    } catch (const engine::UsageError& e) {
        throw py::value_error(e.what());
    }
    // Has to come before front() below, which needs a point to be there. errors=2 gives one point
    // and passes; errors="1-3" gives three and is refused with that number in the message.
    if (run.result.plan.points.size() != 1) {
        throw py::value_error("exact takes one point, and these options give " +
                              std::to_string(run.result.plan.points.size()) +
                              "; sweep(..., exact_only=True) gives the records of many");
    }
    if (!PyUnicode_Check(rule.ptr())) {
        throw py::type_error("rule: expected a str, not " + type_name(rule));
    }
    const std::string rule_text = rule.cast<std::string>();
    const engine::Scenario& point = run.result.plan.points.front();
    int rule_index = -1;
    // The rules are looked up among those this point has, which is why the point is settled first.
    // A strict rule that the point lacks is not found, and the message then says what it needs.
    for (int i = 0; i < engine::rules_of(point); i++) {
        if (rule_text == engine::rule_name(i)) {
            rule_index = i;
        }
    }
    if (rule_index < 0) {
        throw py::value_error("rule: '" + rule_text + "' is not one of as-built, bounded" +
                              (point.generic() ? ", strict" : " (strict needs parity > 2 or correct)"));
    }
    // Checked ahead of execute(), so a rule without exact rates is refused before the long
    // computation and fraction_of below is not handed a fraction that is not known.
    if (point.generic() && !engine::parity_rate_is_exact(point, rule_index)) {
        throw py::value_error("rule: the " + rule_text + " rates of this point are not known exactly; "
                              "sweep(...) simulates them");
    }
    // Without this, execute() would go on to run trials after the exact rates.
    run.result.exact_only = true;
    execute(run, engine::available_cores(), py::none());
    py::dict out;
    // One of the two loops has nothing to walk, since execute() fills either rows or line_rows.
    // The rows cover the point's other rules as well, hence the test on the rule.
    for (const sweep::CsvRow& row : run.rows) {
        if (row.rule == rule_text) {
            out[row.outcome] = fraction_of(row.exact_fraction);
        }
    }
    for (const sweep::LineCsvRow& row : run.line_rows) {
        if (row.rule == rule_text) {
            out[row.outcome] = fraction_of(row.exact_fraction);
        }
    }
    return out;
}

}  // namespace

// pybind11 pairs each py::arg with a C++ parameter by position, so a new option has to be put at
// the same place in the function and in its list here. Callers don't see that order, as the
// arguments are keyword-only.
void bind_rates(py::module_& m)
{
    m.def("exact", &exact, py::kw_only(), py::arg("length") = 18, py::arg("erasures") = 0,
          py::arg("errors") = py::none(), py::arg("bit_errors") = py::none(), py::arg("pattern") = py::none(),
          py::arg("ber") = py::none(), py::arg("rule") = "as-built", py::arg("parity") = engine::kDefaultParity,
          py::arg("correct") = py::none(), py::arg("stack") = py::none(), py::arg("chip_faults") = py::none(),
          py::arg("on_die") = py::none(), py::arg("on_die_matrix") = py::none(), py::arg("line_rule") = py::none(),
          "exact(*, length=18, erasures=0, errors=None, bit_errors=None, pattern=None, ber=None,\n"
          "      rule='as-built', parity=2, correct=None, stack=None, chip_faults=None, on_die=None,\n"
          "      on_die_matrix=None, line_rule=None) -> dict[str, fractions.Fraction]\n\n"
          "The exact probability of each outcome (dce, due, dme, gs, sdc, and clean where a\n"
          "word can arrive untouched) of one point, from the codec's verdict on every\n"
          "syndrome pair: what 'rs-sweep --exact-only' prints as a fraction.\n\n"
          "length     bytes per word N, 3..255: N-2 message bytes and 2 parity bytes\n"
          "erasures   marked bytes E, 0..2, given to the decoder as erasures\n"
          "errors     k distinct free bytes, each XORed with a value uniform in 1..255\n"
          "bit_errors k distinct bits among the free bytes' bits, flipped\n"
          "pattern    device faults joined by +: S whole device, B one bit, D two bits\n"
          "           of one byte, N one beat of a x4 device, P one DQ pin (e.g. 'S+B')\n"
          "ber        every free bit flips with probability p, 0 < p <= 0.5 ('1e-6')\n"
          "rule       'as-built' (the codec's verdict) or 'bounded' (a correction that\n"
          "           leaves nonzero syndromes is refused); with parity > 2 or correct\n"
          "           also 'strict' (a bounded-distance decoder of radius T)\n"
          "parity     parity bytes P, 2..16: the code RS(N,N-P), N >= P+1, E <= P\n"
          "correct    the strict rule's radius T, 2T + E <= P (default (P-E)/2)\n\n"
          "Beyond two parity bytes exact rates are known for strict under byte errors,\n"
          "and for as-built and bounded under byte errors at P = 3, 4 with E <= 1;\n"
          "any other rule raises ValueError (sweep() simulates it).\n"
          "Give exactly one of errors, bit_errors, pattern, ber, with one value.\n"
          "stack='ddr5' gives a 64-byte line of the DDR5 x4 stack instead (clean, dce, due,\n"
          "sdc per line), with chip_faults (e.g. 'CK+DE'), on_die ('sec' or 'none'),\n"
          "on_die_matrix (a file) and line_rule ('free', the default, or 'one-chip').\n"
          "Bad values raise ValueError with rs-sweep's message, wrong types TypeError.\n"
          "Ctrl-C stops the computation and raises KeyboardInterrupt.");
    // trials, seed, jobs, until and precision default to None, not to their real defaults, so that
    // sweep_records can tell a given value from a missing one, as when it refuses trials beside
    // exact_only. The defaults stated in the docstring are filled in there, so the two have to be
    // changed together.
    m.def("sweep", &sweep_records, py::kw_only(), py::arg("length") = 18, py::arg("erasures") = 0,
          py::arg("errors") = py::none(), py::arg("bit_errors") = py::none(), py::arg("pattern") = py::none(),
          py::arg("ber") = py::none(), py::arg("trials") = py::none(), py::arg("seed") = py::none(),
          py::arg("jobs") = py::none(), py::arg("until") = py::none(), py::arg("exact_only") = false,
          py::arg("progress") = py::none(), py::arg("parity") = engine::kDefaultParity,
          py::arg("correct") = py::none(), py::arg("stack") = py::none(), py::arg("chip_faults") = py::none(),
          py::arg("on_die") = py::none(), py::arg("on_die_matrix") = py::none(), py::arg("line_rule") = py::none(),
          py::arg("precision") = py::none(),
          "sweep(*, length=18, erasures=0, errors=None, bit_errors=None, pattern=None, ber=None,\n"
          "      trials=None, seed=None, jobs=None, until=None, exact_only=False, progress=None,\n"
          "      parity=2, correct=None, stack=None, chip_faults=None, on_die=None, on_die_matrix=None,\n"
          "      line_rule=None, precision=None) -> list[dict]\n\n"
          "Runs the codec on words of N bytes hit by random faults, as rs-sweep does, and\n"
          "returns the rows of 'rs-sweep --format csv' as records (dicts with the CSV's\n"
          "columns, plus exact_fraction as a fractions.Fraction), which\n"
          "pandas.DataFrame(records) takes as they are. The counts are rs-sweep's for the\n"
          "same options and seed, for any jobs.\n\n"
          "Points (one error model; its values as an int, a list, or a str such as '1-6,9'):\n"
          "  length     bytes per word N, 3..255 (default 18)\n"
          "  erasures   marked bytes E, 0..2: each gets a value uniform in 1..255 and is\n"
          "             given to the decoder as an erasure (default 0)\n"
          "  errors     numbers of byte errors k in 1..N-E (default 1-(N-E))\n"
          "  bit_errors numbers of bit errors k in 1..8(N-E)\n"
          "  pattern    device fault patterns, e.g. 'S+B,B+B,S+D,P' or ['S+B', 'P']\n"
          "  ber        raw bit-error rates p, e.g. '1e-12,1e-6' or [1e-6, 0.001]\n"
          "  parity     parity bytes P, 2..16: RS(N,N-P) on the generic codec, with the\n"
          "             strict rule beside the other two (default 2, the experiment's codec)\n"
          "  correct    the strict rule's radius T, 2T + E <= P (default (P-E)/2); at\n"
          "             parity 2 it adds the strict rule\n"
          "Run:\n"
          "  trials     trials per point, 1..10^15, also as '1e6' (default 1000000); with\n"
          "             until or precision, the most per point (with precision by default 1e9)\n"
          "  seed       unsigned 64-bit seed, int or '0x...' (default: from the clock;\n"
          "             always in the records)\n"
          "  jobs       worker processes (default: every core this process may use)\n"
          "  until      'OUTCOME=COUNT': run each point until its as-built count of dce,\n"
          "             due, dme, gs or sdc reaches COUNT (at the end of a 16384-trial chunk)\n"
          "  precision  R, 0 < R < 1, a float or a str: run each point until every rate its\n"
          "             records give (each outcome of each rule and line rule) has a 95%\n"
          "             half-width of at most R times itself, or is exact or fixed at 0 or 1\n"
          "             by the code's structure, at the end of a chunk (as rs-sweep\n"
          "             --precision, whose --help says what counts as exact and as fixed);\n"
          "             any other simulated rate whose count is 0 is not reached, so it can\n"
          "             hold its point to the most trials: its records then say stopped\n"
          "             'cap', and a RuntimeWarning names the rates that held it (not with\n"
          "             until)\n"
          "  exact_only the exact rates alone, no trials (not with trials, until or precision)\n"
          "  progress   called with the share done (0..1) after every chunk\n\n"
          "Records: seed, errors, rule, outcome, trials, count, rate, ci_low, ci_high\n"
          "(the 95% Wilson interval), exact, z, length, erasures, model, value, stopped\n"
          "(under until: 'until' or 'cap'; under precision: 'precision' or 'cap'),\n"
          "exact_fraction; under exact_only errors, rule, outcome, exact,\n"
          "exact_fraction, length, erasures, model, value. Rules: as-built and bounded.\n"
          "With parity > 2 or correct: also the rule strict, and the fields parity and\n"
          "radius; exact, exact_fraction and z are None where a rate is simulated only.\n\n"
          "The DDR5 stack (rs-sweep --stack ddr5): stack='ddr5' makes a trial one 64-byte\n"
          "line of ten chips with on-die SEC under RS(10,8); chip_faults ('SE,DE+DE,CK+SE')\n"
          "or ber, on_die ('sec' or 'none'), on_die_matrix (a file), line_rule ('free',\n"
          "'one-chip' or 'both', the default). Its records are the rows of its CSV: seed,\n"
          "stack, on_die, model, value, rule, line_rule, outcome, trials, count, rate,\n"
          "ci_low, ci_high, exact, exact_fraction (None where simulated), z, method ('exact',\n"
          "'simulated', or 'exact + stratified' for a ber point whose rest beyond the exact sum\n"
          "is drawn by strata, trials being its drawn lines), bound (None where simulated).\n\n"
          "Bad values raise ValueError with rs-sweep's message, wrong types TypeError.\n"
          "Ctrl-C stops the workers and raises KeyboardInterrupt.");
}

}  // namespace rs18py
