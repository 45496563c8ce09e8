"""rs18.exact and rs18.sweep against the real rs-sweep: the same fractions,
the same counts for the same seed whatever the jobs, the same messages; the
progress callback, and Ctrl-C."""

import csv
import io
import os
import subprocess
import sys
import textwrap
from fractions import Fraction

import numpy as np
import pytest

import rs18

# (keyword arguments of rs18, the same point on rs-sweep's command line)
POINTS = [
    ({"errors": 3}, ["--errors", "3"]),
    ({"errors": 1}, ["--errors", "1"]),
    ({"length": 10, "erasures": 1, "errors": 1}, ["--length", "10", "--erasures", "1", "--errors", "1"]),
    ({"length": 5, "erasures": 2, "errors": 1}, ["--length", "5", "--erasures", "2", "--errors", "1"]),
    ({"bit_errors": 2}, ["--bit-errors", "2"]),
    ({"pattern": "S+B"}, ["--pattern", "S+B"]),
    ({"length": 3, "pattern": "P"}, ["--length", "3", "--pattern", "P"]),
    ({"ber": "1e-6"}, ["--ber", "1e-6"]),
    ({"length": 10, "erasures": 1, "ber": 0.001}, ["--length", "10", "--erasures", "1", "--ber", "0.001"]),
]


@pytest.mark.parametrize("kwargs,args", POINTS)
def test_exact_equals_the_command_lines_fractions(rs_sweep, kwargs, args):
    doc = rs_sweep.json(*args, "--exact-only")
    for point in doc["points"]:
        got = rs18.exact(**kwargs, rule=point["rule"])
        want = {k: Fraction(v) for k, v in point["exact_fraction"].items()}
        assert set(got) <= set(want) and {"dce", "due", "dme", "gs", "sdc"} <= set(got)
        assert got == {k: want[k] for k in got}
        # clean is left out only where a word cannot arrive untouched.
        assert "clean" in got or want["clean"] == 0
        assert sum(got[k] for k in ("dce", "due", "dme", "gs")) + got.get("clean", 0) == 1


def by_key(records):
    return {(r["value"], r["rule"], r["outcome"]): r for r in records}


# (keyword arguments, command line): several points each, and --until.
SWEEPS = [
    ({"errors": "1-3", "trials": 50000, "seed": 7}, ["--errors", "1-3", "--trials", "50000", "--seed", "7"]),
    ({"length": 10, "erasures": 1, "pattern": ["S+B", "P"], "trials": "4e4", "seed": "0x2a"},
     ["--length", "10", "--erasures", "1", "--pattern", "S+B,P", "--trials", "4e4", "--seed", "0x2a"]),
    ({"ber": [1e-3, "0.01"], "trials": 30000, "seed": 3},
     ["--ber", "0.001,0.01", "--trials", "30000", "--seed", "3"]),
    ({"errors": 3, "until": "gs=2", "trials": 10**7, "seed": 5},
     ["--errors", "3", "--until", "gs=2", "--trials", "1e7", "--seed", "5"]),
    # Simulated rates beside exact ones, to a precision.
    ({"parity": 3, "erasures": 2, "errors": 1, "precision": 0.05, "seed": 5},
     ["--parity", "3", "--erasures", "2", "--errors", "1", "--precision", "0.05", "--seed", "5"]),
    ({"parity": 3, "erasures": 2, "errors": "1,2", "precision": "0.05", "trials": 100000, "seed": 5},
     ["--parity", "3", "--erasures", "2", "--errors", "1,2", "--precision", "0.05", "--trials", "1e5", "--seed", "5"]),
]


@pytest.mark.parametrize("kwargs,args", SWEEPS)
def test_sweep_equals_rs_sweep_for_the_same_seed_with_any_jobs(rs_sweep, kwargs, args):
    doc = rs_sweep.json(*args, "--jobs", "3")
    header = next(csv.reader(io.StringIO(rs_sweep(*args, "--format", "csv").stdout)))
    for jobs in (1, 4):
        records = rs18.sweep(**kwargs, jobs=jobs)
        assert all(list(r) == header + ["exact_fraction"] for r in records)
        got = by_key(records)
        rows = 0
        for point in doc["points"]:
            for outcome in point["rate"]:
                key = (str(point["value"]), point["rule"], outcome)
                if key not in got:
                    assert outcome == "clean" and point["clean"] == 0
                    continue
                rows += 1
                r = got[key]
                assert r["seed"] == int(doc["seed"]) and r["trials"] == point["trials"]
                assert r["count"] == point[outcome], (key, jobs)
                if "exact" in point:
                    assert r["exact_fraction"] == Fraction(point["exact_fraction"][outcome])
                    assert r["exact"] == point["exact"][outcome]
                    assert r["z"] == point["z"][outcome]
                else:  # a rate the trials alone give
                    assert r["exact_fraction"] is None and r["exact"] is None and r["z"] is None
                assert r["rate"] == point["rate"][outcome]
                assert [r["ci_low"], r["ci_high"]] == point["ci95"][outcome]
                if "until" in doc or "precision" in doc:
                    assert r["stopped"] == point["stopped"]
        assert rows == len(records)


def test_a_point_held_by_a_rate_never_seen_warns_and_says_cap(rs_sweep):
    # Four errors beyond radius 3: as-built corrects one now and then, far
    # too seldom to be seen, so its dce is simulated and stays 0.
    args = ["--parity", "6", "--errors", "4", "--precision", "0.1", "--trials", "40000", "--seed", "1"]
    done = rs_sweep(*args)
    with pytest.warns(RuntimeWarning) as warned:
        records = rs18.sweep(parity=6, errors=4, precision=0.1, trials=40000, seed=1, jobs=2)
    assert [str(w.message) for w in warned] == [done.stderr.strip()[len("rs-sweep: "):]]
    assert "held by as-built dce (none seen)" in str(warned[0].message)
    assert {r["stopped"] for r in records} == {"cap"} and {r["trials"] for r in records} == {40000}


def test_the_version_is_rs_sweeps(rs_sweep):
    assert rs_sweep("--version").stdout == f"rs-sweep {rs18.__version__}\n"


def test_exact_only_records_are_the_exact_only_csv(rs_sweep):
    text = rs_sweep("--length", "6", "--errors", "1-4", "--exact-only", "--format", "csv").stdout
    rows = list(csv.DictReader(io.StringIO(text)))
    records = rs18.sweep(length=6, errors=range(1, 5), exact_only=True)
    assert len(records) == len(rows)
    for row, rec in zip(rows, records):
        assert list(rec) == list(row)
        assert rec["exact_fraction"] == Fraction(row["exact_fraction"])
        assert repr(rec["exact"]) == repr(float(row["exact"]))
        assert str(rec["errors"]) == row["errors"] and rec["value"] == row["value"]


def test_progress_reports_the_share_done_up_to_one():
    seen = []
    rs18.sweep(errors=[2, 3], trials=200000, seed=1, jobs=2, progress=seen.append)
    assert len(seen) >= 2 * 200000 // 16384
    assert seen == sorted(seen) and 0 < seen[0] and seen[-1] == 1.0


def test_an_exception_in_progress_stops_the_run_and_goes_on():
    calls = []

    def fail(share):
        calls.append(share)
        raise ZeroDivisionError("from the callback")

    for jobs in (1, 4):
        calls.clear()
        with pytest.raises(ZeroDivisionError, match="from the callback"):
            rs18.sweep(errors=3, trials=10**9, seed=1, jobs=jobs, progress=fail)
        assert len(calls) == 1
    with pytest.raises(ChildProcessError):
        os.waitpid(-1, os.WNOHANG)  # every worker was reaped
    assert rs18.sweep(errors=1, trials=100, seed=1)[0]["trials"] == 100


INTERRUPT = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import rs18
    jobs = int(sys.argv[1])
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    try:
        rs18.sweep(errors=3, trials=10**12, seed=1, jobs=jobs)
        print("not interrupted")
    except KeyboardInterrupt:
        print("KeyboardInterrupt after", round(time.monotonic() - start, 1))
    try:
        os.waitpid(-1, os.WNOHANG)
        print("a worker was left")
    except ChildProcessError:
        pass
    print("again:", rs18.sweep(errors=1, trials=1000, seed=2, jobs=jobs)[0]["trials"])
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
        print("Ctrl-C was lost")
    except KeyboardInterrupt:
        print("Ctrl-C is Python's again")
    """
)


@pytest.mark.parametrize("jobs", [1, 4])
def test_ctrl_c_stops_the_workers_and_raises_keyboard_interrupt(jobs):
    done = subprocess.run([sys.executable, "-c", INTERRUPT, str(jobs)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("KeyboardInterrupt after ") and float(lines[0].split()[-1]) < 5
    assert lines[1:] == ["again: 1000", "Ctrl-C is Python's again"]


# (keyword arguments of rs18.sweep, the same on rs-sweep's command line):
# the message is the command line's.
BAD_OPTIONS = [
    ({"length": 2}, ["--length", "2"]),
    ({"length": 300}, ["--length", "300"]),
    ({"length": "x"}, ["--length", "x"]),
    ({"erasures": 3}, ["--erasures", "3"]),
    ({"errors": 0}, ["--errors", "0"]),
    ({"errors": 17, "erasures": 2}, ["--errors", "17", "--erasures", "2"]),
    ({"errors": "3-1"}, ["--errors", "3-1"]),
    ({"errors": [1, 40]}, ["--errors", "1,40"]),
    ({"bit_errors": 145}, ["--bit-errors", "145"]),
    ({"pattern": "S+X"}, ["--pattern", "S+X"]),
    ({"pattern": "S+S+S+S+S"}, ["--pattern", "S+S+S+S+S"]),
    ({"length": 3, "erasures": 2, "pattern": "S+S"}, ["--length", "3", "--erasures", "2", "--pattern", "S+S"]),
    ({"ber": "0.6"}, ["--ber", "0.6"]),
    ({"ber": "1e-400"}, ["--ber", "1e-400"]),
    ({"ber": "abc"}, ["--ber", "abc"]),
    ({"errors": 3, "ber": "1e-3"}, ["--errors", "3", "--ber", "1e-3"]),
    ({"trials": 0}, ["--trials", "0"]),
    ({"trials": "1e16"}, ["--trials", "1e16"]),
    ({"trials": "2.5e0"}, ["--trials", "2.5e0"]),
    ({"seed": -1}, ["--seed", "-1"]),
    ({"seed": 2**64}, ["--seed", str(2**64)]),
    ({"jobs": 0}, ["--jobs", "0"]),
    ({"until": "gs"}, ["--until", "gs"]),
    ({"until": "clean=3"}, ["--until", "clean=3"]),
    ({"exact_only": True, "trials": 10}, ["--exact-only", "--trials", "10"]),
    ({"exact_only": True, "until": "gs=1"}, ["--exact-only", "--until", "gs=1"]),
    ({"exact_only": True, "precision": 0.1}, ["--exact-only", "--precision", "0.1"]),
    ({"precision": 0.0}, ["--precision", "0.0"]),
    ({"precision": "1"}, ["--precision", "1"]),
    ({"precision": "-0.1"}, ["--precision", "-0.1"]),
    ({"precision": "1%"}, ["--precision", "1%"]),
    ({"precision": 0.1, "until": "gs=1"}, ["--precision", "0.1", "--until", "gs=1"]),
]


@pytest.mark.parametrize("kwargs,args", BAD_OPTIONS)
def test_bad_options_raise_value_error_with_the_command_lines_message(rs_sweep, kwargs, args):
    done = rs_sweep(*args, check=False)
    assert done.returncode == 2
    message = done.stderr.strip()
    assert message.startswith("rs-sweep: ") and message.endswith(" (see 'rs-sweep --help')")
    with pytest.raises(ValueError) as e:
        rs18.sweep(**kwargs)
    assert str(e.value) == message[len("rs-sweep: "):-len(" (see 'rs-sweep --help')")]


BAD_TYPES = [
    (rs18.sweep, {"errors": 3.0}, TypeError, "errors: expected an int, a str or a list of them, not float"),
    (rs18.sweep, {"errors": True}, TypeError, "errors: expected an int, a str or a list of them, not bool"),
    (rs18.sweep, {"errors": b"3"}, TypeError, "errors: expected an int, a str or a list of them, not bytes"),
    (rs18.sweep, {"pattern": [["S"]]}, TypeError, "pattern: expected an int, a str or a list of them, not list"),
    (rs18.sweep, {"ber": [None]}, TypeError, "ber: expected a str, a float or a list of them, not NoneType"),
    (rs18.sweep, {"length": 18.0}, TypeError, "length: expected an int, a str or a list of them, not float"),
    (rs18.sweep, {"errors": 1, "trials": 1.5}, TypeError, "trials: expected an int, a str"),
    (rs18.sweep, {"errors": 1, "until": 3}, TypeError, "until: expected a str such as 'gs=1000', not int"),
    (rs18.sweep, {"errors": 1, "precision": 1}, TypeError, "precision: expected a float or a str such as '0.01', not int"),
    (rs18.sweep, {"errors": 1, "progress": 3}, TypeError, "progress: expected a callable, not int"),
    (rs18.exact, {"errors": "1-3"}, ValueError, "exact takes one point, and these options give 3"),
    (rs18.exact, {}, ValueError, "exact takes one point, and these options give 18"),
    (rs18.exact, {"errors": 3, "rule": "strict"}, ValueError, "rule: 'strict' is not one of as-built, bounded"),
    (rs18.exact, {"errors": 3, "rule": None}, TypeError, "rule: expected a str, not NoneType"),
    (rs18.exact, {"errors": 0}, ValueError, "--errors: 0 is outside 1..18"),
]


@pytest.mark.parametrize("fn,kwargs,error,message", BAD_TYPES)
def test_bad_types_raise_type_error(fn, kwargs, error, message):
    with pytest.raises(error) as e:
        fn(**kwargs)
    assert message in str(e.value)


def test_a_sweep_and_decodes_in_other_threads_share_the_codec_safely():
    import threading

    words = np.random.default_rng(4).integers(0, 256, size=(20000, 18), dtype=np.uint8)
    expect_words = rs18.decode_many(words)
    expect_sweep = rs18.sweep(errors=3, trials=300000, seed=1, jobs=1)
    done = threading.Event()
    mismatches = []

    def decode_until_done():
        while not done.is_set():
            got = rs18.decode_many(words)
            if not (np.array_equal(got.words, expect_words.words) and np.array_equal(got.accepted, expect_words.accepted)):
                mismatches.append("decode_many")
            one = rs18.decode(words[7].tobytes())
            if one.word != expect_words.words[7].tobytes():
                mismatches.append("decode")

    t = threading.Thread(target=decode_until_done)
    t.start()
    try:
        # jobs=1 runs the trials in this process, on the same codec state.
        got = rs18.sweep(errors=3, trials=300000, seed=1, jobs=1)
    finally:
        done.set()
        t.join()
    assert got == expect_sweep
    assert not mismatches


# Anything at all in each argument: a TypeError or a ValueError, or a result,
# and never a crash or another exception.
ODD_VALUES = [
    None, True, 0, -1, 2**70, 1.5, float("nan"), 1j, "x", "", b"", b"\x00" * 300, bytearray(3),
    [], [1], [[1]], [None], (1, 2, 3), {}, {"a": 1}, object(), range(3),
    np.zeros(0), np.zeros((0, 0)), np.zeros((2, 3, 18)), np.full((2, 18), 255, dtype=np.uint8),
    np.array([[1, 2], [3, 4]], dtype=object), np.zeros((2, 18), dtype=complex), np.array(5),
    np.zeros((3, 18), dtype=np.uint8)[:, ::2], np.array([["a"] * 18]), np.int64(3), np.float32(2),
]

ODD_CALLS = [
    lambda v: rs18.encode(v),
    lambda v: rs18.encode(bytes(16), length=v),
    lambda v: rs18.decode(v),
    lambda v: rs18.decode(bytes(18), erasures=v),
    lambda v: rs18.encode_many(v),
    lambda v: rs18.decode_many(v),
    lambda v: rs18.decode_many(np.zeros((2, 18), dtype=np.uint8), erasures=v),
    lambda v: rs18.exact(errors=v),
    lambda v: rs18.exact(length=v, errors=1),
    lambda v: rs18.exact(ber=v),
    lambda v: rs18.exact(errors=1, rule=v),
    lambda v: rs18.sweep(pattern=v, trials=10, seed=1, jobs=1),
    lambda v: rs18.sweep(errors=1, trials=v, seed=1, jobs=1),
    lambda v: rs18.sweep(errors=1, trials=10, seed=v, jobs=1),
    lambda v: rs18.sweep(errors=1, trials=10, seed=1, jobs=v),
    lambda v: rs18.sweep(errors=1, trials=10, seed=1, until=v),
    lambda v: rs18.sweep(errors=1, trials=10, seed=1, jobs=1, progress=v),
]


@pytest.mark.parametrize("call", range(len(ODD_CALLS)))
def test_nothing_passed_crashes_or_escapes_as_another_exception(call):
    for v in ODD_VALUES:
        try:
            ODD_CALLS[call](v)
        except (TypeError, ValueError):
            pass
        except Exception as e:
            raise AssertionError(f"{v!r} raised {type(e).__name__}: {e}") from e


def test_fractions_of_any_length_come_whole(rs_sweep):
    # A bit-error rate's exact rates in 255-byte words run to thousands of
    # digits, more than Python reads from a decimal string by default.
    doc = rs_sweep.json("--length", "255", "--ber", "1e-6", "--exact-only")
    limit = sys.get_int_max_str_digits()
    assert max(len(v) for p in doc["points"] for v in p["exact_fraction"].values()) > limit
    sys.set_int_max_str_digits(0)
    try:
        want = {p["rule"]: {k: Fraction(v) for k, v in p["exact_fraction"].items()} for p in doc["points"]}
    finally:
        sys.set_int_max_str_digits(limit)
    got = rs18.exact(length=255, ber="1e-6")
    assert got == {k: want["as-built"][k] for k in got}
    records = rs18.sweep(length=255, ber="1e-6", exact_only=True)
    assert len(records) >= 10
    for r in records:
        assert r["exact_fraction"] == want[r["rule"]][r["outcome"]], (r["rule"], r["outcome"])


INTERRUPT_EXACT = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import rs18
    if sys.argv[1] == "1":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # one core: all of it in this process
    sent = []

    def ctrl_c():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    # Each a point of a length not seen before, so that nothing is cached:
    # the verdicts of every syndrome pair for each marked byte, which take
    # the workers, or this process on one core, a second or more even in a
    # release build. Ctrl-C comes while this process works out the word's
    # geometry, or while the workers run.
    for delay, point in [(0.05, dict(length=255, erasures=1, errors=3)), (0.15, dict(length=200, erasures=1, ber="1e-6")),
                         (0.1, dict(length=150, erasures=1, pattern="S+B"))]:
        sent.clear()
        timer = threading.Timer(delay, ctrl_c)
        timer.start()
        try:
            rs18.exact(**point)
            timer.join()
            time.sleep(1)  # where the Ctrl-C that came too late lands
        except KeyboardInterrupt:
            print("KeyboardInterrupt after", time.monotonic() - sent[0], "in", point)
        else:
            print("not interrupted", point)
    print("again:", rs18.exact(errors=3)["due"])
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
        print("Ctrl-C was lost")
    except KeyboardInterrupt:
        print("Ctrl-C is Python's again")
    """
)


@pytest.mark.parametrize("cores", ["all", "1"])
def test_ctrl_c_stops_the_exact_rates_within_a_tenth_of_a_second(cores):
    done = subprocess.run([sys.executable, "-c", INTERRUPT_EXACT, cores], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 5, lines
    for line in lines[:3]:
        assert line.startswith("KeyboardInterrupt after ") and float(line.split()[2]) < 0.1, lines
    assert lines[3:] == ["again: 5138177/5527125", "Ctrl-C is Python's again"]
