"""rs18 beyond two parity bytes: parity= and correct= in sweep and exact give
rs-sweep's rows and fractions, and encode/decode at P > 2 are a
bounded-distance decoder of radius T."""

import csv
import io
import os
import random
from fractions import Fraction

import pytest

import rs18


@pytest.fixture(autouse=True, scope="module")
def scratch_cache(tmp_path_factory):
    """The census is cached in the user's cache folder: a scratch one here."""
    saved = os.environ.get("XDG_CACHE_HOME")
    os.environ["XDG_CACHE_HOME"] = str(tmp_path_factory.mktemp("cache"))
    yield
    if saved is None:
        del os.environ["XDG_CACHE_HOME"]
    else:
        os.environ["XDG_CACHE_HOME"] = saved


SWEEPS = [
    ({"parity": 4, "length": 10, "erasures": 1, "errors": "1-3", "trials": 20000, "seed": 4},
     ["--parity", "4", "--length", "10", "--erasures", "1", "--errors", "1-3", "--trials", "20000", "--seed", "4"]),
    ({"parity": 8, "length": 20, "errors": [4, 5], "correct": 2, "trials": 5000, "seed": 9},
     ["--parity", "8", "--length", "20", "--errors", "4,5", "--correct", "2", "--trials", "5000", "--seed", "9"]),
    ({"parity": 4, "length": 12, "bit_errors": 3, "trials": 5000, "seed": 1},
     ["--parity", "4", "--length", "12", "--bit-errors", "3", "--trials", "5000", "--seed", "1"]),
    ({"errors": 2, "correct": 0, "trials": 5000, "seed": 2},
     ["--errors", "2", "--correct", "0", "--trials", "5000", "--seed", "2"]),
]


def cell(text):
    return None if text == "" else text


@pytest.mark.parametrize("kwargs,args", SWEEPS)
def test_sweep_equals_rs_sweeps_csv_with_any_jobs(rs_sweep, kwargs, args):
    rows = list(csv.DictReader(io.StringIO(rs_sweep(*args, "--format", "csv", "--jobs", "2").stdout)))
    assert "parity" in rows[0] and "radius" in rows[0]
    assert {row["rule"] for row in rows} == {"as-built", "bounded", "strict"}
    for jobs in (1, 3):
        records = rs18.sweep(**kwargs, jobs=jobs)
        assert len(records) == len(rows)
        for rec, row in zip(records, rows):
            assert list(rec) == list(row) + ["exact_fraction"]
            for key in ("rule", "outcome", "model", "value"):
                assert rec[key] == row[key]
            for key in ("count", "trials", "length", "erasures", "parity", "radius"):
                assert rec[key] == int(row[key]), (key, rec)
            # A simulated rate has no exact value: None here, empty in the CSV.
            assert (rec["exact"] is None) == (row["exact"] == "")
            assert (rec["z"] is None) == (row["z"] == "")
            assert (rec["exact_fraction"] is None) == (rec["exact"] is None)


def test_exact_equals_the_command_lines_fractions_for_each_rule(rs_sweep):
    args = ["--parity", "4", "--length", "9", "--erasures", "1", "--errors", "2", "--exact-only"]
    doc = rs_sweep.json(*args)
    assert [p["rule"] for p in doc["points"]] == ["as-built", "bounded", "strict"]
    for point in doc["points"]:
        got = rs18.exact(parity=4, length=9, erasures=1, errors=2, rule=point["rule"])
        want = {k: Fraction(v) for k, v in point["exact_fraction"].items()}
        assert set(want) - set(got) == {"clean"}  # no word arrives untouched under byte errors
        assert got == {k: want[k] for k in got}
    # With one erasure at P = 4 the radius is 1: two errors are beyond it.
    assert rs18.exact(parity=4, length=9, erasures=1, errors=2, rule="strict")["dce"] == 0
    # The radius lowered to 0 refuses a single error too.
    lowered = rs18.exact(parity=4, length=9, erasures=1, errors=1, rule="strict", correct=0)
    assert lowered["due"] == 1 and lowered["dce"] == 0


def test_exact_refuses_a_rule_it_does_not_know_exactly():
    with pytest.raises(ValueError, match="not known exactly"):
        rs18.exact(parity=8, length=20, errors=3, rule="as-built")
    with pytest.raises(ValueError, match="not known exactly"):
        rs18.exact(parity=4, length=12, bit_errors=3, rule="strict")
    with pytest.raises(ValueError, match="strict needs parity > 2 or correct"):
        rs18.exact(errors=1, rule="strict")
    assert rs18.exact(errors=1, rule="strict", correct=1)["dce"] == 1


@pytest.mark.parametrize("kwargs,message", [
    ({"parity": 0}, "--parity: 0 is too small"),
    ({"parity": 1}, "--parity: 1 is too small"),
    ({"parity": 17}, "--parity: 17 is too large"),
    ({"parity": 16, "length": 16}, "--length: 16 is too small with --parity 16"),
    ({"parity": 4, "correct": 3}, "--correct: 3 with 0 erasures leaves 2T \\+ E = 6 above --parity 4"),
    ({"parity": 4, "erasures": 2, "correct": 2}, "--correct: 2 with 2 erasures"),
    ({"parity": 4, "erasures": 5}, "--erasures: 5 is too large with --parity 4"),
])
def test_bad_parity_options_raise_rs_sweeps_message(kwargs, message):
    with pytest.raises(ValueError, match=message):
        rs18.sweep(**kwargs, errors=1, trials=10, seed=1)
    with pytest.raises(ValueError, match=message):
        rs18.exact(**kwargs, errors=1)


def corrupt(word, positions, rng):
    w = bytearray(word)
    for i in positions:
        w[i] ^= rng.randrange(1, 256)
    return bytes(w)


@pytest.mark.parametrize("parity,length", [(4, 36), (4, 20), (8, 40), (3, 10), (16, 60)])
def test_decode_corrects_within_its_radius_and_refuses_just_beyond(parity, length):
    rng = random.Random(parity * 1000 + length)
    for _ in range(150):
        message = bytes(rng.randrange(256) for _ in range(length - parity))
        word = rs18.encode(message, length, parity=parity)
        assert word[: length - parity] == message
        clean = rs18.decode(word, parity=parity)
        assert clean.accepted and not clean.detected and clean.syndromes == (0,) * parity
        e = rng.randrange(0, parity + 1)
        t = (parity - e) // 2
        where = rng.sample(range(length), e + t)
        got = rs18.decode(corrupt(word, where, rng), where[:e], parity=parity)
        assert got.accepted and got.word == word
        # A radius below the reach: one error more than it corrects is always
        # refused, since the code's distance P + 1 leaves no other codeword
        # within T of the word.
        if t >= 1:
            lowered = t - 1
            bad = corrupt(word, where, rng)
            got = rs18.decode(bad, where[:e], parity=parity, correct=lowered)
            assert got.detected and not got.accepted and got.word == bad


def test_parity_two_is_the_experiments_codec_and_correct_makes_it_strict():
    rng = random.Random(7)
    message = bytes(rng.randrange(256) for _ in range(16))
    word = rs18.encode(message)
    assert rs18.encode(message, parity=2) == word
    one = corrupt(word, [5], rng)
    assert rs18.decode(one, parity=2).word == rs18.decode(one).word == word
    assert rs18.decode(one, correct=1).word == word
    refused = rs18.decode(one, correct=0)
    assert not refused.accepted and refused.word == one


@pytest.mark.parametrize("call,message", [
    (lambda: rs18.encode(b"x", parity=1), "parity: 1 is outside 2..16"),
    (lambda: rs18.encode(b"x", parity=17), "parity: 17 is outside 2..16"),
    (lambda: rs18.encode(bytes(252), parity=4), "message: 252 bytes; with parity 4 a message has 1..251"),
    (lambda: rs18.encode(bytes(10), 12, parity=4), "a word of 12 bytes holds 8 with parity 4"),
    (lambda: rs18.decode(bytes(4), parity=4), "word: 4 bytes; with parity 4 a word has 5..255"),
    (lambda: rs18.decode(bytes(10), range(5), parity=4), "erasures: 5 given; the code has 4 parity bytes"),
    (lambda: rs18.decode(bytes(10), [1, 1], parity=4), "erasures: byte 1 is given twice"),
    (lambda: rs18.decode(bytes(10), [10], parity=4), "erasures: 10 is outside 0..9"),
    (lambda: rs18.decode(bytes(10), [1], parity=4, correct=2), "correct: 2 with 1 erasure"),
])
def test_bad_codec_arguments_raise(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("parity,length,erased,correct", [(4, 36, 1, None), (8, 40, 2, 1), (3, 10, 0, None),
                                                          (2, 18, 0, 0)])
def test_the_array_functions_are_encode_and_decode_row_by_row(parity, length, erased, correct):
    import numpy as np

    rng = random.Random(parity * 100 + length)
    messages = np.array([[rng.randrange(256) for _ in range(length - parity)] for _ in range(60)], dtype=np.uint8)
    words = rs18.encode_many(messages, parity=parity)
    assert words.shape == (60, length)
    received = []
    for row, message in zip(words, messages):
        assert bytes(row) == rs18.encode(bytes(message), parity=parity)
        # Up to one error beyond the radius, so that some rows are refused.
        reach = (parity - erased) // 2 if correct is None else correct
        received.append(corrupt(bytes(row), rng.sample(range(erased, length), rng.randrange(0, reach + 2)), rng))
    erasures = list(range(erased))
    got = rs18.decode_many(np.frombuffer(b"".join(received), dtype=np.uint8).reshape(60, length), erasures,
                           parity=parity, correct=correct)
    assert got.syndromes.shape == (60, parity)
    outcomes = set()
    for i, word in enumerate(received):
        one = rs18.decode(word, erasures, parity=parity, correct=correct)
        assert bytes(got.words[i]) == one.word
        assert got.accepted[i] == one.accepted and got.detected[i] == one.detected
        assert tuple(int(s) for s in got.syndromes[i]) == one.syndromes
        outcomes.add((one.accepted, one.detected))
    assert (False, True) in outcomes
    assert ((True, True) in outcomes) == (reach > 0)


def test_the_array_functions_refuse_what_decode_refuses():
    import numpy as np

    with pytest.raises(ValueError, match="parity: 1 is outside 2..16"):
        rs18.encode_many(np.zeros((2, 4), dtype=np.uint8), parity=1)
    with pytest.raises(ValueError, match="messages: rows of 252 bytes; with parity 4 a message has 1..251"):
        rs18.encode_many(np.zeros((2, 252), dtype=np.uint8), parity=4)
    with pytest.raises(ValueError, match="erasures: 5 given; the code has 4 parity bytes"):
        rs18.decode_many(np.zeros((2, 10), dtype=np.uint8), range(5), parity=4)
    with pytest.raises(ValueError, match="correct: 2 with 1 erasure"):
        rs18.decode_many(np.zeros((2, 10), dtype=np.uint8), [1], parity=4, correct=2)
