#!/usr/bin/python3
"""Time per word of rs18.decode_many on 10^6 random 18-byte words (best of 5),
and, given the C++ figure of BM_decode_word_18 in ns, the ratio of the two
speeds. Usage: python_decode.py [CXX_NS_PER_WORD]   (rs18 on PYTHONPATH)"""

import sys
import time

import numpy as np

import rs18

WORDS = 10**6
words = np.random.default_rng(1).integers(0, 256, size=(WORDS, 18), dtype=np.uint8)
rs18.decode_many(words[:1000])
best = float("inf")
for _ in range(5):
    start = time.perf_counter()
    rs18.decode_many(words)
    best = min(best, time.perf_counter() - start)
ns = best / WORDS * 1e9
line = f"rs18.decode_many, 18-byte words: {ns:.1f} ns per word"
if len(sys.argv) > 1:
    cxx = float(sys.argv[1])
    line += f"; C++ per word (BM_decode_word_18) {cxx:.1f} ns: {cxx / ns:.2f} of its speed"
print(line)
