"""The RS(N, N-2) Reed-Solomon code over GF(2^8) from Python.

The project's own C++ codec, exact rates, sweeps and lifetimes (the engine
behind rs-sweep, and rs-lifetime's model), with no logic of their own in Python:

    import rs18
    word = rs18.encode(bytes(range(16)))          # 18 bytes: message, then parity
    rs18.decode(word[:5] + b"\\x00" + word[6:])    # accepted, corrected
    rs18.exact(errors=3)                          # {'dce': Fraction(0, 1), ...}
    records = rs18.sweep(errors=[1, 2, 3], trials=10**6, seed=1)
    rs18.lifetime(mark="bank", seed=1)            # P(DUE), P(SDC) by year, as rs-lifetime
    rs18.merge(["part-1.json", "part-2.json"])    # the records of a run made in parts

encode_many and decode_many work on the rows of uint8 arrays without holding
the GIL. The codec keeps module-level state: calls from several threads are
serialised inside.
"""

from ._core import (
    DecodeManyResult,
    DecodeResult,
    __version__,
    decode,
    decode_many,
    encode,
    encode_many,
    exact,
    lifetime,
    merge,
    sweep,
)

__all__ = [
    "DecodeManyResult",
    "DecodeResult",
    "decode",
    "decode_many",
    "encode",
    "encode_many",
    "exact",
    "lifetime",
    "merge",
    "sweep",
]
