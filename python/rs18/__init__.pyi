import os
from fractions import Fraction
from typing import Any, Callable, Iterable, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

_Bytes = Union[bytes, bytearray, memoryview]
_Values = Union[int, str, Iterable[int]]
_Patterns = Union[str, Iterable[str]]
_Rates = Union[str, float, Iterable[Union[str, float]]]
_Count = Union[int, str]
_Real = Union[float, int, str]

__version__: str

class DecodeResult:
    @property
    def accepted(self) -> bool: ...
    @property
    def detected(self) -> bool: ...
    @property
    def word(self) -> bytes: ...
    @property
    def syndromes(self) -> tuple[int, ...]: ...

class DecodeManyResult:
    @property
    def words(self) -> npt.NDArray[np.uint8]: ...
    @property
    def accepted(self) -> npt.NDArray[np.bool_]: ...
    @property
    def detected(self) -> npt.NDArray[np.bool_]: ...
    @property
    def syndromes(self) -> npt.NDArray[np.uint8]: ...

def encode(message: _Bytes, length: Optional[int] = None, *, parity: int = 2) -> bytes: ...
def decode(
    word: _Bytes, erasures: Sequence[int] = (), *, parity: int = 2, correct: Optional[int] = None
) -> DecodeResult: ...
def encode_many(messages: npt.ArrayLike, *, parity: int = 2) -> npt.NDArray[np.uint8]: ...
def decode_many(
    words: npt.ArrayLike,
    erasures: Optional[npt.ArrayLike] = None,
    *,
    parity: int = 2,
    correct: Optional[int] = None,
) -> DecodeManyResult: ...
def exact(
    *,
    length: _Count = 18,
    erasures: _Count = 0,
    errors: Optional[_Values] = None,
    bit_errors: Optional[_Values] = None,
    pattern: Optional[_Patterns] = None,
    ber: Optional[_Rates] = None,
    rule: str = "as-built",
    parity: _Count = 2,
    correct: Optional[_Count] = None,
    stack: Optional[str] = None,
    chip_faults: Optional[_Patterns] = None,
    on_die: Optional[str] = None,
    on_die_matrix: Optional[str] = None,
    line_rule: Optional[str] = None,
) -> dict[str, Fraction]: ...
def sweep(
    *,
    length: _Count = 18,
    erasures: _Count = 0,
    errors: Optional[_Values] = None,
    bit_errors: Optional[_Values] = None,
    pattern: Optional[_Patterns] = None,
    ber: Optional[_Rates] = None,
    trials: Optional[_Count] = None,
    seed: Optional[_Count] = None,
    jobs: Optional[_Count] = None,
    until: Optional[str] = None,
    exact_only: bool = False,
    progress: Optional[Callable[[float], Any]] = None,
    parity: _Count = 2,
    correct: Optional[_Count] = None,
    stack: Optional[str] = None,
    chip_faults: Optional[_Patterns] = None,
    on_die: Optional[str] = None,
    on_die_matrix: Optional[str] = None,
    line_rule: Optional[str] = None,
    precision: Optional[Union[float, str]] = None,
) -> list[dict[str, Any]]: ...
def lifetime(
    *,
    devices: Optional[_Count] = None,
    ranks: _Count = 1,
    banks: Optional[_Count] = None,
    rows: Optional[_Count] = None,
    columns: _Count = 2048,
    years: _Count = 7,
    scrub_hours: _Real = 3,
    rates: Union[str, os.PathLike[str]] = "field",
    fit_scale: _Real = 1,
    mark: str = "never",
    method: str = "fast",
    lifetimes: Optional[_Count] = None,
    precision: Optional[_Real] = None,
    seed: Optional[_Count] = None,
    jobs: Optional[_Count] = None,
    part: Optional[str] = None,
    progress: Optional[Callable[[float], Any]] = None,
    parity: Optional[_Count] = None,
    correct: Optional[_Count] = None,
    stack: str = "x4",
    on_die: Optional[str] = None,
    on_die_matrix: Optional[Union[str, os.PathLike[str]]] = None,
    line_rule: Optional[str] = None,
    cell_ber: Optional[_Real] = None,
    fault_density: Optional[_Real] = None,
) -> list[dict[str, Any]]: ...
def merge(
    paths: Union[str, os.PathLike[str], Iterable[Union[str, os.PathLike[str]]]]
) -> list[dict[str, Any]]: ...
