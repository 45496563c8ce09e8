"""The codec through rs18: round trips, every correctable error, arrays
against single words, the checks at the boundary, and the GIL."""

import random
import threading
import time

import numpy as np
import pytest

import rs18

# GF(2^8) with x^8+x^4+x^3+x^2+1, bit by bit: an oracle independent of the
# codec's tables.
def gf_mul(a, b):
    p = 0
    while b:
        if b & 1:
            p ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return p


def syndromes(word):
    """(S0, S1) = (r(alpha), r(alpha^2)), the first byte the highest power."""
    out = []
    for root in (2, 4):
        s = 0
        for b in word:
            s = gf_mul(s, root) ^ b
        out.append(s)
    return tuple(out)


def random_words(rng, count, n):
    return [bytes(rng.randrange(256) for _ in range(n)) for _ in range(count)]


@pytest.mark.parametrize("k", [1, 2, 16, 100, 253])
def test_round_trip_gives_a_codeword_holding_the_message(k):
    rng = random.Random(k)
    for message in random_words(rng, 20, k):
        word = rs18.encode(message)
        assert len(word) == k + 2 and word[:k] == message
        assert syndromes(word) == (0, 0)
        assert rs18.encode(message, length=k + 2) == word
        r = rs18.decode(word)
        assert (r.accepted, r.detected, r.word, r.syndromes) == (True, False, word, (0, 0))


@pytest.mark.parametrize("n", [3, 18, 255])
def test_every_single_byte_error_at_every_position_is_corrected(n):
    word = rs18.encode(bytes(range(1, n - 1)))
    for pos in range(n):
        for value in range(1, 256):
            bad = bytearray(word)
            bad[pos] ^= value
            r = rs18.decode(bytes(bad))
            assert r.detected and r.accepted and r.word == word, (pos, value)
            if value in (1, 0x80, 0xFF):  # the oracle is slow on long words
                assert r.syndromes == syndromes(bad)


def test_every_pair_of_erased_bytes_is_restored():
    rng = random.Random(2)
    word = rs18.encode(bytes(rng.randrange(256) for _ in range(16)))
    for i in range(18):
        for j in range(i + 1, 18):
            bad = bytearray(word)
            bad[i] ^= rng.randrange(1, 256)
            bad[j] ^= rng.randrange(1, 256)
            for erased in ([i, j], (j, i), np.array([i, j], dtype=np.int64)):
                r = rs18.decode(word=bytes(bad), erasures=erased)
                assert r.accepted and r.word == word, (i, j)
            # The same word without its erasures is beyond one correction.
            assert rs18.decode(bytes(bad)).word != word


def test_a_refused_word_comes_back_untouched():
    # S0 != 0 and S1 = 0: the locator has no root, so the codec refuses.
    bad = next(
        w
        for w in (bytes(15) + bytes([a, 0, b]) for a in range(1, 256) for b in range(1, 256))
        if syndromes(w)[1] == 0
    )
    r = rs18.decode(bad)
    assert r.syndromes == syndromes(bad) and r.syndromes[0] != 0
    assert r.detected and not r.accepted and r.word == bad


def mixed_words(rng, rows, n):
    """Codewords with 0..3 byte errors, and random words."""
    words = np.empty((rows, n), dtype=np.uint8)
    for i in range(rows):
        w = bytearray(rs18.encode(bytes(rng.randrange(256) for _ in range(n - 2))))
        if i % 5 == 4:
            w = bytearray(rng.randrange(256) for _ in range(n))
        for pos in rng.sample(range(n), i % 4):
            w[pos] ^= rng.randrange(1, 256)
        words[i] = list(w)
    return words


@pytest.mark.parametrize("n", [3, 10, 18, 255])
def test_decode_many_equals_decode_row_by_row(n):
    rng = random.Random(n)
    words = mixed_words(rng, 400, n)
    erasures = np.array([rng.sample(range(n), 2) for _ in range(400)])
    for given, per_row in ((None, lambda i: ()), ([n - 1], lambda i: [n - 1]), (erasures, lambda i: erasures[i])):
        many = rs18.decode_many(words, erasures=given)
        assert many.words.dtype == np.uint8 and many.words.shape == words.shape
        for i in range(len(words)):
            one = rs18.decode(words[i].tobytes(), per_row(i))
            assert many.accepted[i] == one.accepted and many.detected[i] == one.detected, i
            assert many.words[i].tobytes() == one.word, i
            assert tuple(int(s) for s in many.syndromes[i]) == one.syndromes, i


def test_encode_many_equals_encode_row_by_row():
    rng = np.random.default_rng(1)
    messages = rng.integers(0, 256, size=(300, 16), dtype=np.uint8)
    words = rs18.encode_many(messages)
    assert words.shape == (300, 18) and words.dtype == np.uint8
    for m, w in zip(messages, words):
        assert rs18.encode(m.tobytes()) == w.tobytes()
    assert rs18.encode_many(np.empty((0, 16), dtype=np.uint8)).shape == (0, 18)
    assert rs18.decode_many(np.empty((0, 18), dtype=np.uint8)).words.shape == (0, 18)


def test_other_layouts_and_types_of_valid_values_are_converted_not_misread():
    rng = np.random.default_rng(3)
    words = mixed_words(random.Random(3), 60, 18)
    expect = rs18.decode_many(words)
    wide = np.zeros((120, 36), dtype=np.uint8)
    wide[::2, ::2] = words
    variants = [
        np.asfortranarray(words),
        wide[::2, ::2],
        words.astype(np.int64),
        words.astype(np.uint16),
        words.astype(np.float64),
        words.tolist(),
    ]
    for v in variants:
        got = rs18.decode_many(v)
        assert np.array_equal(got.words, expect.words)
        assert np.array_equal(got.accepted, expect.accepted)
        assert np.array_equal(got.syndromes, expect.syndromes)
    messages = rng.integers(0, 256, size=(10, 5))
    assert np.array_equal(rs18.encode_many(messages), rs18.encode_many(messages.astype(np.uint8)))
    assert rs18.encode(memoryview(b"abc")) == rs18.encode(bytearray(b"abc")) == rs18.encode(b"abc")


WORD = rs18.encode(bytes(16))
WORDS = np.zeros((4, 18), dtype=np.uint8)

BAD_ARGUMENTS = [
    # (function, args, kwargs, exception, message)
    (rs18.encode, ("abc",), {}, TypeError, "message: expected bytes, not str"),
    (rs18.encode, (3,), {}, TypeError, "message: expected bytes, not int"),
    (rs18.encode, (b"",), {}, ValueError, "message: 0 bytes; a message has 1..253"),
    (rs18.encode, (bytes(254),), {}, ValueError, "message: 254 bytes; a message has 1..253"),
    (rs18.encode, (bytes(16),), {"length": 20}, ValueError, "message: 16 bytes, but a word of 20 bytes holds 18"),
    (rs18.encode, (bytes(16),), {"length": 256}, ValueError, "length: 256 is outside 3..255"),
    (rs18.encode, (bytes(16),), {"length": "18"}, TypeError, "length: expected an int, not str"),
    (rs18.encode, (bytes(16),), {"length": True}, TypeError, "length: expected an int, not bool"),
    (rs18.encode, (np.zeros(4, dtype=np.int32),), {}, TypeError, "message: expected bytes (a buffer of unsigned bytes)"),
    (rs18.decode, (bytes(2),), {}, ValueError, "word: 2 bytes; a word has 3..255"),
    (rs18.decode, (bytes(256),), {}, ValueError, "word: 256 bytes; a word has 3..255"),
    (rs18.decode, (None,), {}, TypeError, "word: expected bytes, not NoneType"),
    (rs18.decode, (WORD,), {"erasures": [18]}, ValueError, "erasures: 18 is outside 0..17"),
    (rs18.decode, (WORD,), {"erasures": [-1]}, ValueError, "erasures: -1 is outside 0..17"),
    (rs18.decode, (WORD,), {"erasures": [2**80]}, ValueError, "is outside 0..17"),
    (rs18.decode, (WORD,), {"erasures": [3, 3]}, ValueError, "erasures: byte 3 is given twice"),
    (rs18.decode, (WORD,), {"erasures": [1, 2, 3]}, ValueError, "erasures: 3 given; the code has 2 parity bytes, so at most 2"),
    (rs18.decode, (WORD,), {"erasures": 3}, TypeError, "erasures: expected a sequence of byte indices, not int"),
    (rs18.decode, (WORD,), {"erasures": "12"}, TypeError, "erasures: expected a sequence of byte indices, not str"),
    (rs18.decode, (WORD,), {"erasures": [1.0]}, TypeError, "erasures: expected an int, not float"),
    (rs18.decode_many, (np.zeros(18, dtype=np.uint8),), {}, ValueError, "words: expected a 2-D array, one word a row, not 1-D"),
    (rs18.decode_many, (np.zeros((2, 2, 18)),), {}, ValueError, "words: expected a 2-D array, one word a row, not 3-D"),
    (rs18.decode_many, (np.zeros((2, 2), dtype=np.uint8),), {}, ValueError, "words: rows of: 2 bytes; a word has 3..255"),
    (rs18.decode_many, (np.full((2, 18), 256),), {}, ValueError, "words: holds values that are not bytes 0..255"),
    (rs18.decode_many, (np.full((2, 18), -1),), {}, ValueError, "words: holds values that are not bytes 0..255"),
    (rs18.decode_many, (np.full((2, 18), 1.5),), {}, ValueError, "words: holds values that are not bytes 0..255"),
    (rs18.decode_many, (np.full((2, 18), np.nan),), {}, ValueError, "words: holds values that are not bytes 0..255"),
    (rs18.decode_many, (np.full((2, 18), "a"),), {}, TypeError, "words: expected an array of byte values 0..255, not of dtype <U1"),
    (rs18.decode_many, ([[1, 2, 3], [1, 2]],), {}, TypeError, "words: expected a 2-D array of byte values"),
    (rs18.decode_many, (WORDS,), {"erasures": [18]}, ValueError, "erasures: holds indices outside 0..17"),
    (rs18.decode_many, (WORDS,), {"erasures": [[1], [2]]}, ValueError, "erasures: expected one list for all words or one row for each of the 4 words"),
    (rs18.decode_many, (WORDS,), {"erasures": [[1, 1]] * 4}, ValueError, "erasures: byte 1 is given twice"),
    (rs18.decode_many, (WORDS,), {"erasures": [0, 1, 2]}, ValueError, "erasures: 3 given; the code has 2 parity bytes"),
    (rs18.decode_many, (WORDS,), {"erasures": [0.5]}, TypeError, "erasures: expected integer byte indices, not of dtype float64"),
    (rs18.encode_many, (np.zeros((2, 254)),), {}, ValueError, "messages: rows of 254 bytes; a message has 1..253"),
    (rs18.encode_many, (np.zeros((2, 0)),), {}, ValueError, "messages: rows of 0 bytes; a message has 1..253"),
    (rs18.encode_many, (np.full((1, 4), 300),), {}, ValueError, "messages: holds values that are not bytes 0..255"),
]


@pytest.mark.parametrize("fn,args,kwargs,error,message", BAD_ARGUMENTS)
def test_bad_arguments_raise_with_a_message(fn, args, kwargs, error, message):
    with pytest.raises(error) as e:
        fn(*args, **kwargs)
    assert message in str(e.value)


def test_decode_many_lets_other_threads_run():
    rng = np.random.default_rng(5)
    words = rng.integers(0, 256, size=(10**6, 18), dtype=np.uint8)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    t = threading.Thread(target=tick)
    t.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        rs18.decode_many(words)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    during = [start] + [x for x in ticks if start < x < end] + [end]
    longest_gap = max(b - a for a, b in zip(during, during[1:]))
    # Held through the codec's loop, the GIL would stop the other thread for
    # most of the call.
    assert longest_gap < 0.5 * (end - start), (longest_gap, end - start)


def test_codec_calls_from_many_threads_give_the_answers_of_one():
    rng = random.Random(9)
    words = mixed_words(rng, 2000, 18)
    expect = rs18.decode_many(words)
    errors = []

    def work(seed):
        try:
            for _ in range(5):
                got = rs18.decode_many(words)
                assert np.array_equal(got.words, expect.words)
                for i in range(seed, 2000, 97):
                    assert rs18.decode(words[i].tobytes()).word == expect.words[i].tobytes()
        except AssertionError as e:
            errors.append(e)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_the_stub_and_the_docstrings_name_the_same_parameters():
    import ast
    import inspect
    import pathlib
    import re

    stub = pathlib.Path(rs18.__file__).with_name("__init__.pyi")
    functions = [f for f in ast.parse(stub.read_text()).body if isinstance(f, ast.FunctionDef)]
    assert sorted(f.name for f in functions) == sorted(
        n for n in rs18.__all__ if inspect.isroutine(getattr(rs18, n))
    )
    for f in functions:
        doc = getattr(rs18, f.name).__doc__
        first = doc[: re.search(r"\)\s*->", doc).start()]  # the signature's own ")", past a default's "()"
        documented = re.findall(r"(\w+)=", first) + re.findall(r"\((\w+)[,)]", first + ")")
        stubbed = [a.arg for a in f.args.args + f.args.kwonlyargs]
        assert sorted(documented) == sorted(stubbed), f.name
