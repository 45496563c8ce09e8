"""rs18.merge against the programs: the parts of a run of rs-sweep or of
rs-lifetime, merged, give the records of the whole run, and files that do
not make one run are refused with the programs' own messages."""

import json
import os
import pathlib
import random

import pytest

import rs18

GOLDEN = pathlib.Path(__file__).resolve().parent.parent / "golden"

# (the run's options on the command line, the same run from rs18, the number
# of parts)
SWEEP = (["--errors", "1-3,18", "--trials", "70000", "--seed", "12345"],
         lambda: rs18.sweep(errors=[1, 2, 3, 18], trials=70000, seed=12345, jobs=2), 3)
SWEEP_BER = (["--length", "10", "--erasures", "1", "--ber", "1e-3,0.02", "--trials", "30000", "--seed", "9"],
             lambda: rs18.sweep(length=10, erasures=1, ber=["1e-3", "0.02"], trials=30000, seed=9, jobs=2), 2)
LIFETIME = (["--lifetimes", "5000", "--seed", "11", "--fit-scale", "3", "--devices", "10"],
            lambda: rs18.lifetime(lifetimes=5000, seed=11, fit_scale=3, devices=10, jobs=2), 3)
LIFETIME_PLAIN = (["--method", "plain", "--lifetimes", "140000", "--seed", "4", "--fit-scale", "50", "--years", "2"],
                  lambda: rs18.lifetime(method="plain", lifetimes=140000, seed=4, fit_scale=50, years=2, jobs=2), 3)


def parts(program, args, count, directory, tag):
    paths = []
    for i in range(1, count + 1):
        path = directory / f"{tag}-{i}.json"
        path.write_text(program(*args, "--part", f"{i}/{count}", "--format", "json", "--jobs", "2").stdout)
        paths.append(path)
    return paths


@pytest.mark.parametrize("which,run", [("sweep", SWEEP), ("sweep", SWEEP_BER), ("lifetime", LIFETIME),
                                       ("lifetime", LIFETIME_PLAIN)])
def test_merged_parts_give_the_records_of_the_whole_run(rs_sweep, rs_lifetime, tmp_path, which, run):
    args, whole, count = run
    program = rs_sweep if which == "sweep" else rs_lifetime
    paths = parts(program, args, count, tmp_path, which)
    want = whole()
    # In any order, as paths or as str.
    random.Random(1).shuffle(paths)
    assert rs18.merge(paths) == want
    assert rs18.merge([str(p) for p in reversed(paths)]) == want
    # The program's own merge prints the same run.
    assert program("merge", *map(str, paths), "--format", "csv").stdout == program(*args, "--format", "csv").stdout


def test_a_run_of_one_part_is_a_path_alone(rs_lifetime, tmp_path):
    path = tmp_path / "whole.json"
    path.write_text(rs_lifetime("--lifetimes", "2000", "--seed", "3", "--years", "2", "--format", "json").stdout)
    assert rs18.merge(path) == rs18.merge(str(path)) == rs18.lifetime(lifetimes=2000, seed=3, years=2)


def test_parts_of_version_100_merge_into_todays_run():
    files = [GOLDEN / "part-1.0.0-2of2.json", GOLDEN / "part-1.0.0-1of2.json"]
    assert rs18.merge(files) == rs18.sweep(errors=[2, 3], trials=40000, seed=2024)


@pytest.fixture(scope="module")
def files(rs_sweep, rs_lifetime, tmp_path_factory):
    d = tmp_path_factory.mktemp("parts")
    f = {}
    for name, program, args in [
        ("s", rs_sweep, ["--errors", "3", "--trials", "40000", "--seed", "5"]),
        ("t", rs_sweep, ["--errors", "3", "--trials", "40000", "--seed", "6"]),
        ("l", rs_lifetime, ["--lifetimes", "3000", "--seed", "5", "--years", "2"]),
        ("m", rs_lifetime, ["--lifetimes", "3000", "--seed", "6", "--years", "2"]),
    ]:
        for i, path in enumerate(parts(program, args, 2, d, name), 1):
            f[f"{name}{i}"] = str(path)
    doc = json.loads(pathlib.Path(f["s2"]).read_text())
    doc["points"][0]["due"] += 1
    (d / "counts.json").write_text(json.dumps(doc))
    f["counts"] = str(d / "counts.json")
    doc = json.loads(pathlib.Path(f["l2"]).read_text())
    doc["lifetimes"] -= 1
    (d / "lifetimes.json").write_text(json.dumps(doc))
    f["lifetimes"] = str(d / "lifetimes.json")
    doc = json.loads(pathlib.Path(f["l2"]).read_text())
    doc["sums"]["sum"] = doc["sums"]["sum"][1:]
    (d / "sums.json").write_text(json.dumps(doc))
    f["sums"] = str(d / "sums.json")
    (d / "syntax.json").write_text('{\n  "program": x\n}\n')
    f["syntax"] = str(d / "syntax.json")
    f["missing"] = str(d / "absent.json")
    f["dir"] = str(d)
    return f


# Files that do not make one run, and the program whose merge refuses them.
BAD_MERGES = [
    (["s1"], "rs-sweep"),                     # a part missing
    (["s1", "s2", "s1"], "rs-sweep"),         # a part twice
    (["s1", "t2"], "rs-sweep"),               # parts of two runs
    (["s1", "counts"], "rs-sweep"),           # counts that do not add up
    (["s1", "l2"], "rs-sweep"),               # a part of the other program
    (["syntax", "s2"], "rs-sweep"),           # not JSON
    (["s1", "missing"], "rs-sweep"),
    (["s1", "dir"], "rs-sweep"),
    (["l2"], "rs-lifetime"),
    (["l1", "l2", "l2"], "rs-lifetime"),
    (["l1", "m2"], "rs-lifetime"),
    (["l1", "sums"], "rs-lifetime"),
    (["l1", "lifetimes"], "rs-lifetime"),     # a count of lifetimes that is not the part's
    (["l1", "s2"], "rs-lifetime"),
    (["l1", "syntax"], "rs-lifetime"),
    (["missing", "l2"], "rs-lifetime"),
]


@pytest.mark.parametrize("names,program", BAD_MERGES)
def test_bad_merges_raise_value_error_with_the_programs_message(rs_sweep, rs_lifetime, files, names, program):
    paths = [files[n] for n in names]
    run = rs_sweep if program == "rs-sweep" else rs_lifetime
    done = run("merge", *paths, check=False)
    assert done.returncode == 1 and done.stdout == ""
    prefix = f"{program}: merge: "
    assert done.stderr.startswith(prefix) and done.stderr.count("\n") == 1, done.stderr
    with pytest.raises(ValueError) as e:
        rs18.merge(paths)
    assert str(e.value) == done.stderr[len(prefix):-1]


def test_a_file_of_neither_program_is_named(tmp_path):
    other = tmp_path / "other.json"
    other.write_text('{"program": "rs-other"}')
    with pytest.raises(ValueError, match="other.json: not a JSON output of rs-sweep or rs-lifetime"):
        rs18.merge([other])
    with pytest.raises(ValueError, match="merge needs at least one FILE"):
        rs18.merge([])


@pytest.mark.parametrize("paths", [3, None, b"a.json", [b"a.json"], [3], [None], [["a.json"]]])
def test_paths_of_another_type_raise_type_error(paths):
    with pytest.raises(TypeError, match="paths: expected a str or a path, or a list of them, not "):
        rs18.merge(paths)

