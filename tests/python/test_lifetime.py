"""rs18.lifetime against the real rs-lifetime: the same numbers for the same
options and seed whatever the jobs, the same messages; the progress
callback, Ctrl-C, and the GIL let go during the run."""

import csv
import io
import json
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import rs18

# A rates table of a few modes, at rates that make failures common.
RATES = {"bit": {"transient": 20, "permanent": 30}, "bank": {"transient": 5, "permanent": 50}}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("rates")
    (d / "rates.json").write_text(json.dumps(RATES))
    (d / "bad.json").write_text('{"bank": {"transient": -1, "permanent": 2}}')
    return d


# (keyword arguments of rs18.lifetime, the same run on rs-lifetime's command
# line); "{files}" is the directory of the rates files.
RUNS = [
    ({"lifetimes": 2500, "seed": 7}, ["--lifetimes", "2500", "--seed", "7"]),
    ({"devices": 10, "ranks": 2, "banks": 4, "rows": 1024, "columns": 64, "years": 3, "scrub_hours": 0.5,
      "fit_scale": 20, "lifetimes": "3e3", "seed": "0x2a"},
     ["--devices", "10", "--ranks", "2", "--banks", "4", "--rows", "1024", "--columns", "64", "--years", "3",
      "--scrub-hours", "0.5", "--fit-scale", "20", "--lifetimes", "3e3", "--seed", "0x2a"]),
    ({"mark": "row", "banks": 4, "rows": 1024, "columns": 64, "fit_scale": 5, "lifetimes": 1024, "seed": 3},
     ["--mark", "row", "--banks", "4", "--rows", "1024", "--columns", "64", "--fit-scale", "5",
      "--lifetimes", "1024", "--seed", "3"]),
    ({"method": "plain", "fit_scale": 100, "lifetimes": 300, "seed": 5},
     ["--method", "plain", "--fit-scale", "100", "--lifetimes", "300", "--seed", "5"]),
    ({"precision": 0.1, "lifetimes": "1e5", "seed": 9}, ["--precision", "0.1", "--lifetimes", "1e5", "--seed", "9"]),
    ({"lifetimes": 5000, "part": "2/3", "seed": 7}, ["--lifetimes", "5000", "--part", "2/3", "--seed", "7"]),
    ({"rates": "{files}/rates.json", "years": 2, "lifetimes": 2000, "seed": 1},
     ["--rates", "{files}/rates.json", "--years", "2", "--lifetimes", "2000", "--seed", "1"]),
]

MODULE = ["devices", "ranks", "banks", "rows", "columns", "scrub_hours", "rates", "fit_scale", "mark"]


def placed(kwargs, args, files):
    kwargs = {k: pathlib.Path(v.format(files=files)) if k == "rates" else v for k, v in kwargs.items()}
    return kwargs, [a.format(files=files) for a in args]


@pytest.mark.parametrize("kwargs,args", RUNS)
def test_lifetime_equals_rs_lifetime_for_the_same_seed_with_any_jobs(rs_lifetime, files, kwargs, args):
    kwargs, args = placed(kwargs, args, files)
    doc = rs_lifetime.json(*args, "--jobs", "3")
    rows = list(csv.DictReader(io.StringIO(rs_lifetime(*args, "--jobs", "2", "--format", "csv").stdout)))
    results = doc["results"]
    assert len(rows) == len(results) == doc["module"]["years"] * 3 * 3
    years = doc["module"]["years"]
    for jobs in (1, 4):
        records = rs18.lifetime(**kwargs, jobs=jobs)
        assert len(records) == len(results)
        for rec, res, row in zip(records, results, rows):
            assert list(rec) == list(row) + ["fit_low", "fit_high", "failure_pairs"]
            for key in ("years", "rule", "outcome", "probability", "ci_low", "ci_high", "fit", "fit_low", "fit_high"):
                assert rec[key] == res[key], (key, res, jobs)
            # The JSON's shares, on the last year's failure record of each rule.
            if rec["years"] == years and rec["outcome"] == "failure":
                assert rec["failure_pairs"] == doc["failure_pairs"][rec["rule"]], (rec["rule"], jobs)
                assert list(rec["failure_pairs"]) == list(doc["failure_pairs"][rec["rule"]])
            else:
                assert rec["failure_pairs"] is None, (rec["years"], rec["outcome"])
            assert rec["lifetimes"] == doc["lifetimes"] and rec["seed"] == int(doc["seed"])
            assert rec["method"] == doc["method"]
            assert {k: rec[k] for k in MODULE} == {k: doc["module"][k] for k in MODULE}
            # The CSV prints the same values, rounded as it rounds them.
            for key, value in rec.items():
                if key not in row:
                    continue
                if key in ("probability", "ci_low", "ci_high", "fit"):
                    assert f"{value:.6e}" == row[key], key
                elif isinstance(value, float):
                    assert value == float(row[key]), key
                else:
                    assert str(value) == row[key], key


def test_records_make_a_dataframe_as_they_are():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame(rs18.lifetime(years=2, lifetimes=1024, seed=1, jobs=1))
    assert df.shape == (2 * 3 * 3, 19 + 3)
    assert df.probability.dtype == float and df.years.dtype == "int64"
    failure = df[df.outcome == "failure"].set_index(["years", "rule"]).probability
    parts = df[df.outcome != "failure"].groupby(["years", "rule"]).probability.sum()
    assert (abs(failure - parts) <= 1e-12 * failure).all()


def test_the_version_is_rs_lifetimes(rs_lifetime):
    assert rs_lifetime("--version").stdout == f"rs-lifetime {rs18.__version__}\n"


def test_progress_reports_the_share_done_up_to_one():
    seen = []
    rs18.lifetime(lifetimes=5000, seed=1, jobs=1, progress=seen.append)
    assert seen == [1024 / 5000, 2048 / 5000, 3072 / 5000, 4096 / 5000, 1.0]
    # With workers, a chunk that arrives early waits for the ones before it.
    seen.clear()
    rs18.lifetime(lifetimes=5000, seed=1, jobs=3, progress=seen.append)
    assert len(seen) == 5 and seen == sorted(seen) and seen[-1] == 1.0, seen


def test_an_exception_in_progress_stops_the_run_and_goes_on():
    calls = []

    def fail(share):
        calls.append(share)
        raise ZeroDivisionError("from the callback")

    for jobs in (1, 4):
        calls.clear()
        with pytest.raises(ZeroDivisionError, match="from the callback"):
            rs18.lifetime(lifetimes=10**9, seed=1, jobs=jobs, progress=fail)
        assert len(calls) == 1
    assert rs18.lifetime(lifetimes=100, seed=1, jobs=2)[0]["lifetimes"] == 100


def test_other_threads_run_while_lifetimes_are_simulated():
    took = []

    def simulate():
        start = time.monotonic()
        rs18.lifetime(lifetimes=12000, seed=1, jobs=1)
        took.append(time.monotonic() - start)

    t = threading.Thread(target=simulate)
    # This thread runs on while the other is inside the call: the longest
    # wait between two of its steps is a switch interval, not the call.
    last = time.monotonic()
    gap = 0.0
    t.start()
    while t.is_alive():
        now = time.monotonic()
        gap = max(gap, now - last)
        last = now
    gap = max(gap, time.monotonic() - last)
    t.join()
    assert took and gap < min(0.2, took[0] / 4), (gap, took)


INTERRUPT = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import rs18
    jobs = int(sys.argv[1])
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    try:
        rs18.lifetime(banks=4, rows=1024, columns=64, lifetimes=10**12, seed=1, jobs=jobs)
        print("not interrupted")
    except KeyboardInterrupt:
        print("KeyboardInterrupt after", round(time.monotonic() - start, 1))
    try:
        os.waitpid(-1, os.WNOHANG)
        print("a worker was left")
    except ChildProcessError:
        pass
    print("again:", rs18.lifetime(banks=4, rows=1024, columns=64, lifetimes=1000, seed=2, jobs=jobs)[0]["lifetimes"])
    """
)


@pytest.mark.parametrize("jobs", [1, 4])
def test_ctrl_c_stops_the_workers_and_raises_keyboard_interrupt(jobs):
    done = subprocess.run([sys.executable, "-c", INTERRUPT, str(jobs)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    # Stopped within a chunk, not 10^12 lifetimes later.
    assert lines[0].startswith("KeyboardInterrupt after ") and float(lines[0].split()[-1]) < 10, lines
    assert lines[1:] == ["again: 1000"]


# (keyword arguments of rs18.lifetime, the same on rs-lifetime's command
# line): the message is the command line's.
BAD_OPTIONS = [
    ({"devices": 2}, ["--devices", "2"]),
    ({"devices": 256}, ["--devices", "256"]),
    ({"devices": "x"}, ["--devices", "x"]),
    ({"ranks": 17}, ["--ranks", "17"]),
    ({"banks": 3}, ["--banks", "3"]),
    ({"rows": 0}, ["--rows", "0"]),
    ({"columns": 4}, ["--columns", "4"]),
    ({"columns": 2**21}, ["--columns", str(2**21)]),
    ({"years": 51}, ["--years", "51"]),
    ({"scrub_hours": 0}, ["--scrub-hours", "0"]),
    ({"scrub_hours": 1e5}, ["--scrub-hours", "100000.0"]),
    ({"scrub_hours": float("nan")}, ["--scrub-hours", "nan"]),
    ({"scrub_hours": "3h"}, ["--scrub-hours", "3h"]),
    ({"rates": "{files}/missing.json"}, ["--rates", "{files}/missing.json"]),
    ({"rates": "{files}/bad.json"}, ["--rates", "{files}/bad.json"]),
    ({"fit_scale": 0}, ["--fit-scale", "0"]),
    ({"fit_scale": 10**6}, ["--fit-scale", "1000000"]),
    ({"mark": "chip"}, ["--mark", "chip"]),
    ({"method": "slow"}, ["--method", "slow"]),
    ({"lifetimes": 0}, ["--lifetimes", "0"]),
    ({"lifetimes": "1e16"}, ["--lifetimes", "1e16"]),
    ({"lifetimes": "2.5"}, ["--lifetimes", "2.5"]),
    ({"precision": 0}, ["--precision", "0"]),
    ({"precision": 1.5}, ["--precision", "1.5"]),
    ({"seed": -1}, ["--seed", "-1"]),
    ({"seed": 2**64}, ["--seed", str(2**64)]),
    ({"jobs": 0}, ["--jobs", "0"]),
    ({"part": "3/2", "seed": 1}, ["--part", "3/2", "--seed", "1"]),
    ({"part": "1/2"}, ["--part", "1/2"]),
    ({"part": "1/2", "seed": 1, "precision": 0.1}, ["--part", "1/2", "--seed", "1", "--precision", "0.1"]),
]


@pytest.mark.parametrize("kwargs,args", BAD_OPTIONS)
def test_bad_options_raise_value_error_with_the_command_lines_message(rs_lifetime, files, kwargs, args):
    kwargs, args = placed(kwargs, args, files)
    done = rs_lifetime(*args, check=False)
    assert done.returncode == 2
    message = done.stderr.strip()
    assert message.startswith("rs-lifetime: ") and message.endswith(" (see 'rs-lifetime --help')")
    with pytest.raises(ValueError) as e:
        rs18.lifetime(**kwargs)
    assert str(e.value) == message[len("rs-lifetime: "):-len(" (see 'rs-lifetime --help')")]


BAD_TYPES = [
    ({"devices": 18.0}, "devices: expected an int or a str, not float"),
    ({"ranks": True}, "ranks: expected an int or a str, not bool"),
    ({"years": [7]}, "years: expected an int or a str, not list"),
    ({"scrub_hours": b"3"}, "scrub_hours: expected a float, an int or a str, not bytes"),
    ({"fit_scale": 1j}, "fit_scale: expected a float, an int or a str, not complex"),
    ({"rates": 3}, "rates: expected a str or a path, not int"),
    ({"mark": ["bank"]}, "mark: expected a str, not list"),
    ({"method": 1}, "method: expected a str, not int"),
    ({"lifetimes": 1e6}, "lifetimes: expected an int or a str, not float"),
    ({"seed": 1.0}, "seed: expected an int or a str, not float"),
    ({"part": (1, 2)}, "part: expected a str, not tuple"),
    ({"progress": 3}, "progress: expected a callable, not int"),
]


@pytest.mark.parametrize("kwargs,message", BAD_TYPES)
def test_bad_types_raise_type_error(kwargs, message):
    with pytest.raises(TypeError) as e:
        rs18.lifetime(**kwargs)
    assert str(e.value) == message


ODD_VALUES = [None, True, 0, -1, 2**70, 1.5, float("inf"), 1j, "x", "", b"", [], [1], {}, object(), range(3),
              pathlib.Path("/nonexistent")]


@pytest.mark.parametrize("option", ["devices", "banks", "years", "scrub_hours", "rates", "fit_scale", "mark",
                                    "lifetimes", "precision", "seed", "jobs", "part", "progress", "cell_ber",
                                    "fault_density"])
def test_nothing_passed_crashes_or_escapes_as_another_exception(option):
    for v in ODD_VALUES:
        if v is None and option == "lifetimes":
            continue  # the default: a million lifetimes
        try:
            rs18.lifetime(**{"lifetimes": 100, "seed": 1, "jobs": 1, option: v})
        except (TypeError, ValueError):
            pass
        except Exception as e:
            raise AssertionError(f"{option}={v!r} raised {type(e).__name__}: {e}") from e


# More parity through the same parser: (keyword arguments, the command line).
PARITY_RUNS = [
    ({"parity": 4, "devices": 12, "banks": 2, "rows": 64, "columns": 64, "fit_scale": 50, "years": 2,
      "lifetimes": 2000, "seed": 4},
     ["--parity", "4", "--devices", "12", "--banks", "2", "--rows", "64", "--columns", "64", "--fit-scale", "50",
      "--years", "2", "--lifetimes", "2000", "--seed", "4"]),
    ({"parity": 4, "correct": 1, "devices": 10, "mark": "bit", "banks": 2, "rows": 64, "columns": 64,
      "fit_scale": 50, "years": 1, "lifetimes": 1500, "seed": "0x5", "method": "plain"},
     ["--parity", "4", "--correct", "1", "--devices", "10", "--mark", "bit", "--banks", "2", "--rows", "64",
      "--columns", "64", "--fit-scale", "50", "--years", "1", "--lifetimes", "1500", "--seed", "0x5",
      "--method", "plain"]),
]


@pytest.mark.parametrize("kwargs,args", PARITY_RUNS)
def test_lifetime_with_parity_equals_rs_lifetime(rs_lifetime, kwargs, args):
    rows = list(csv.DictReader(io.StringIO(rs_lifetime(*args, "--jobs", "2", "--format", "csv").stdout)))
    records = rs18.lifetime(**kwargs, jobs=3)
    assert len(records) == len(rows) == kwargs["years"] * 4 * 3
    assert {r["rule"] for r in records} == {"as-built", "bounded", "strict", "symbol-count"}
    for rec, row in zip(records, rows):
        assert list(rec) == list(row) + ["fit_low", "fit_high", "failure_pairs"]
        assert rec["parity"] == 4 and rec["correct"] == kwargs.get("correct", 2)
        for key in ("probability", "ci_low", "ci_high", "fit"):
            assert f"{rec[key]:.6e}" == row[key], key
    # Every rule's failure pairs, strict's too, as the JSON has them.
    doc = json.loads(rs_lifetime(*args, "--jobs", "2", "--format", "json").stdout)
    last = [r for r in records if r["years"] == kwargs["years"] and r["outcome"] == "failure"]
    assert {r["rule"] for r in last} == set(doc["failure_pairs"])
    for rec in last:
        assert rec["failure_pairs"] == doc["failure_pairs"][rec["rule"]], rec["rule"]


@pytest.mark.parametrize("kwargs,args", [
    ({"parity": 1}, ["--parity", "1"]),
    ({"parity": 17}, ["--parity", "17"]),
    ({"parity": 8, "devices": 8}, ["--parity", "8", "--devices", "8"]),
    ({"parity": 4, "correct": 3}, ["--parity", "4", "--correct", "3"]),
    ({"correct": 0}, ["--correct", "0"]),
])
def test_bad_parity_raises_value_error_with_the_command_lines_message(rs_lifetime, kwargs, args):
    done = rs_lifetime(*args, check=False)
    assert done.returncode == 2
    message = done.stderr.strip()[len("rs-lifetime: "):-len(" (see 'rs-lifetime --help')")]
    with pytest.raises(ValueError) as e:
        rs18.lifetime(**kwargs)
    assert str(e.value) == message


def test_parity_two_is_the_default_and_keeps_its_records():
    plain = rs18.lifetime(years=1, lifetimes=1024, seed=2, jobs=1)
    assert rs18.lifetime(years=1, lifetimes=1024, seed=2, jobs=1, parity=2) == plain
    assert "parity" not in plain[0] and {r["rule"] for r in plain} == {"as-built", "bounded", "symbol-count"}
    with pytest.raises(TypeError):
        rs18.lifetime(parity=4.0)


@pytest.mark.parametrize("kwargs,args", [
    ({}, []),
    ({"on_die": "none", "line_rule": "one-chip", "mark": "bank"}, ["--on-die", "none", "--line-rule", "one-chip", "--mark", "bank"]),
    ({"cell_ber": 1e-5}, ["--cell-ber", "1e-5"]),
])
def test_lifetime_on_the_ddr5_stack_equals_rs_lifetime(rs_lifetime, kwargs, args):
    common = {"stack": "ddr5", "years": 2, "lifetimes": 3000, "seed": 5, "fit_scale": 100, "banks": 4, "rows": 1024}
    cli = ["--stack", "ddr5", "--years", "2", "--lifetimes", "3000", "--seed", "5", "--fit-scale", "100",
           "--banks", "4", "--rows", "1024", *args]
    rows = list(csv.DictReader(io.StringIO(rs_lifetime(*cli, "--jobs", "2", "--format", "csv").stdout)))
    records = rs18.lifetime(**common, **kwargs, jobs=3)
    line_rules = 1 if "line_rule" in kwargs else 2
    assert len(records) == len(rows) == 2 * 2 * line_rules * 3
    for rec, row in zip(records, rows):
        weak = ["failure_causes"] if "cell_ber" in kwargs else []
        assert list(rec) == list(row) + ["fit_low", "fit_high", "failure_pairs"] + weak
        assert rec["stack"] == "ddr5" and rec["line_rule"] == row["line_rule"]
        for key in ("probability", "ci_low", "ci_high", "fit"):
            assert f"{rec[key]:.6e}" == row[key], key
    last = [r for r in records if r["years"] == 2 and r["outcome"] == "failure"]
    assert all(isinstance(r["failure_pairs"], dict) for r in last)
    if "cell_ber" in kwargs:
        assert all(set(r["failure_causes"]) == {"no fault", "one fault", "two or more faults"} for r in last)


def test_ddr5_options_need_the_ddr5_stack_and_refuse_the_x4_ones():
    with pytest.raises(ValueError, match="--on-die needs --stack ddr5"):
        rs18.lifetime(on_die="none")
    with pytest.raises(ValueError, match="--devices does not go with --stack ddr5"):
        rs18.lifetime(stack="ddr5", devices=18)
    with pytest.raises(ValueError, match="--parity does not go with --stack ddr5"):
        rs18.lifetime(stack="ddr5", parity=4)


# Weak cells and the fault density through the same parser.
WEAK_RUNS = [
    ({"cell_ber": 3e-5, "banks": 2, "rows": 64, "columns": 64, "fit_scale": 20, "years": 2, "lifetimes": 2000,
      "seed": 6},
     ["--cell-ber", "3e-05", "--banks", "2", "--rows", "64", "--columns", "64", "--fit-scale", "20", "--years", "2",
      "--lifetimes", "2000", "--seed", "6"]),
    ({"cell_ber": "1e-4", "fault_density": 0.25, "mark": "bank", "banks": 2, "rows": 64, "columns": 64,
      "fit_scale": 20, "years": 1, "lifetimes": 5000, "seed": 7, "method": "plain"},
     ["--cell-ber", "1e-4", "--fault-density", "0.25", "--mark", "bank", "--banks", "2", "--rows", "64",
      "--columns", "64", "--fit-scale", "20", "--years", "1", "--lifetimes", "5000", "--seed", "7",
      "--method", "plain"]),
]


@pytest.mark.parametrize("kwargs,args", WEAK_RUNS)
def test_lifetime_with_weak_cells_equals_rs_lifetime(rs_lifetime, kwargs, args):
    doc = rs_lifetime.json(*args, "--jobs", "2")
    rows = list(csv.DictReader(io.StringIO(rs_lifetime(*args, "--jobs", "2", "--format", "csv").stdout)))
    records = rs18.lifetime(**kwargs, jobs=3)
    assert len(records) == len(rows) == kwargs["years"] * 3 * 3
    for rec, row, res in zip(records, rows, doc["results"]):
        assert list(rec) == list(row) + ["fit_low", "fit_high", "failure_pairs", "failure_causes"]
        assert rec["cell_ber"] == float(kwargs["cell_ber"]) == doc["module"]["cell_ber"]
        assert rec["fault_density"] == kwargs.get("fault_density", 1)
        for key in ("probability", "ci_low", "ci_high", "fit"):
            assert rec[key] == res[key], key
        if rec["years"] == kwargs["years"] and rec["outcome"] == "failure":
            assert rec["failure_causes"] == doc["failure_causes"][rec["rule"]]
            assert sum(rec["failure_causes"].values()) == pytest.approx(1)
        else:
            assert rec["failure_causes"] is None


@pytest.mark.parametrize("kwargs,args", [
    ({"cell_ber": 0.002}, ["--cell-ber", "0.002"]),
    ({"cell_ber": "weak"}, ["--cell-ber", "weak"]),
    ({"fault_density": 0}, ["--fault-density", "0"]),
    ({"fault_density": 1.5}, ["--fault-density", "1.5"]),
])
def test_bad_weak_options_raise_value_error_with_the_command_lines_message(rs_lifetime, kwargs, args):
    done = rs_lifetime(*args, check=False)
    assert done.returncode == 2
    message = done.stderr.strip()[len("rs-lifetime: "):-len(" (see 'rs-lifetime --help')")]
    with pytest.raises(ValueError) as e:
        rs18.lifetime(**kwargs)
    assert str(e.value) == message
