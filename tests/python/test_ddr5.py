"""rs18.sweep and rs18.exact with stack="ddr5" against the real rs-sweep
--stack ddr5: the same counts, fractions and messages."""

import csv
import io
import os
import subprocess
from fractions import Fraction

import pytest

import rs18

SWEEP = os.environ["RS_SWEEP"]


def cli_rows(args):
    out = subprocess.run([SWEEP, *args, "--format", "csv"], check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


def test_sweep_records_are_the_csv_rows():
    records = rs18.sweep(stack="ddr5", chip_faults=["DE", "DE+DE"], trials=20000, seed=7, jobs=2)
    rows = cli_rows(["--stack", "ddr5", "--chip-faults", "DE,DE+DE", "--trials", "20000", "--seed", "7"])
    assert len(records) == len(rows) == 2 * 2 * 2 * 4
    for rec, row in zip(records, rows):
        assert rec["count"] == int(row["count"])
        assert (rec["value"], rec["rule"], rec["line_rule"], rec["outcome"]) == (
            row["value"], row["rule"], row["line_rule"], row["outcome"])
        assert rec["method"] == row["method"]
        if row["method"] == "exact":
            assert rec["exact_fraction"] == Fraction(row["exact_fraction"])
        else:
            assert rec["exact_fraction"] is None


def test_ber_records_carry_the_bound_as_the_csv_does():
    args = ["--stack", "ddr5", "--ber", "1e-9,1e-3", "--trials", "2000", "--seed", "3"]
    rows = cli_rows(args)
    records = rs18.sweep(stack="ddr5", ber=["1e-9", "1e-3"], trials=2000, seed=3, jobs=2)
    assert len(records) == len(rows)
    methods = set()
    for rec, row in zip(records, rows):
        assert list(rec) == list(row)
        methods.add(rec["method"])
        assert rec["method"] == row["method"]
        assert rec["bound"] == float(row["bound"]) and rec["exact"] == float(row["exact"])
        assert rec["rate"] == float(row["rate"]) or abs(rec["rate"] - float(row["rate"])) <= 1e-9 * rec["rate"]
        if rec["method"] == "exact + stratified":
            # The sum plus the remainder's weight times its drawn share.
            share = rec["count"] / rec["trials"]
            assert abs(rec["rate"] - (rec["exact"] + rec["bound"] * share)) <= 1e-12 * max(rec["rate"], 1e-300)
            assert rec["exact"] <= rec["ci_low"] <= rec["rate"] <= rec["ci_high"] <= rec["exact"] + rec["bound"]
        assert rec["exact_fraction"] is None and row["exact_fraction"] == ""
    assert methods == {"exact", "exact + stratified"}


def test_a_ber_point_to_a_precision_is_rs_sweeps():
    args = ["--stack", "ddr5", "--ber", "1e-3", "--on-die", "none", "--line-rule", "free", "--precision", "0.05",
            "--seed", "11"]
    rows = cli_rows(args)
    for jobs in (1, 3):
        records = rs18.sweep(stack="ddr5", ber="1e-3", on_die="none", line_rule="free", precision=0.05, seed=11,
                             jobs=jobs)
        assert len(records) == len(rows)
        for rec, row in zip(records, rows):
            assert list(rec) == list(row) + ["exact_fraction"] or list(rec) == list(row)
            assert rec["stopped"] == row["stopped"] == "precision"
            assert (rec["trials"], rec["count"]) == (int(row["trials"]), int(row["count"]))


def test_exact_takes_the_stack_options():
    assert rs18.exact(stack="ddr5", chip_faults="DE") == {
        "clean": Fraction(3157, 18360), "dce": Fraction(15203, 18360), "due": 0, "sdc": 0}
    one = rs18.exact(stack="ddr5", chip_faults="CK+DE", on_die="none", line_rule="one-chip", rule="bounded")
    rows = cli_rows(["--stack", "ddr5", "--chip-faults", "CK+DE", "--on-die", "none", "--line-rule", "one-chip",
                     "--exact-only"])
    assert one == {r["outcome"]: Fraction(r["exact_fraction"]) for r in rows if r["rule"] == "bounded"}


@pytest.mark.parametrize("kwargs, message", [
    ({"chip_faults": "SE"}, "--chip-faults needs --stack ddr5"),
    ({"stack": "ddr5", "chip_faults": "SE", "length": 10},
     "--length does not go with --stack ddr5, whose line is ten chips of one byte per codeword"),
    ({"stack": "ddr5", "chip_faults": "XE"},
     "--chip-faults: 'XE' is not an item of components SE, DE, CK joined by +, such as DE+SE"),
    ({"stack": "ddr5", "ber": "1e-13"}, "--ber: 1e-13 is outside 1e-12 <= p <= 0.5 for the ddr5 stack"),
    ({"stack": "ddr4", "ber": "1e-3"}, "--stack: 'ddr4' is not a stack this program knows (ddr5)"),
])
def test_bad_values_raise_rs_sweeps_messages(kwargs, message):
    with pytest.raises(ValueError) as e:
        rs18.sweep(trials=10, seed=1, **kwargs)
    assert str(e.value) == message
    with pytest.raises(ValueError, match="DE\\+DE\\+DE are not exact"):
        rs18.exact(stack="ddr5", chip_faults="DE+DE+DE")
