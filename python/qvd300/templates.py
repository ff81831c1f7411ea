"""Minutiae templates: telling ISO from ANSI records and comparing two of them.

Both formats start with "FMR\\0 20\\0". An ISO/IEC 19794-2 record follows it
with a 4-byte length, an ANSI INCITS 378 record with a 2-byte one (a zero
there would announce a 6-byte length, which no template of the engine's size
needs), so the two bytes after the magic tell them apart.
"""
from __future__ import annotations

import ctypes
from typing import Optional, Union

from . import _native
from .errors import check

BytesLike = Union[bytes, bytearray, memoryview]

ISO = "iso"
ANSI = "ansi"
MAX_TEMPLATE_SIZE = 1566
_MAGIC = b"FMR\0 20\0"
_HEADER = 10  # magic and the length field's first two bytes

# The engine's score thresholds (IENGINE_THRESHOLD_FMR_* of its header, which a
# test holds these to): a score at or above one is a match at that false match
# rate per comparison.
THRESHOLD_FMR_1 = 322
THRESHOLD_FMR_0_1 = 382
THRESHOLD_FMR_0_01 = 447


def _as_bytes(data: object, what: str) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, (bytearray, memoryview)):
        return bytes(data)
    raise TypeError(f"{what} must be bytes, bytearray or memoryview, not {type(data).__name__}")


def template_format(data: BytesLike) -> str:
    """``"iso"`` or ``"ansi"`` for a minutiae template; ValueError for anything else."""
    fmt, _ = _parse(_as_bytes(data, "template"), "template")
    return fmt


def declared_length(data: BytesLike) -> int:
    """The record length that a template's header declares."""
    _, length = _parse(_as_bytes(data, "template"), "template")
    return length


def _parse(data: bytes, what: str) -> "tuple[str, int]":
    if len(data) < _HEADER + 2 or data[:8] != _MAGIC:
        raise ValueError(f"{what} is not an ISO or ANSI minutiae template (no FMR header)")
    if data[8:10] == b"\0\0":
        fmt, length = ISO, int.from_bytes(data[8:12], "big")
    else:
        fmt, length = ANSI, int.from_bytes(data[8:10], "big")
    # The engine reads as many bytes as the header declares.
    if length > len(data):
        raise ValueError(f"{what} is {len(data)} bytes long but its header declares {length}")
    return fmt, length


def checked_template(data: object, what: str, fmt: Optional[str] = None) -> bytes:
    """`data` as bytes after the checks that keep the engine inside it."""
    raw = _as_bytes(data, what)
    found, _ = _parse(raw, what)
    if fmt is not None and found != fmt:
        raise ValueError(f"{what} is an {found.upper()} template, not {fmt.upper()}")
    return raw


def match(probe: BytesLike, gallery: BytesLike, max_rotation: int = 180,
          library_dir: Optional["_native.PathLike"] = None) -> int:
    """Similarity score of two ISO or two ANSI templates (0: no evidence; higher: more alike).

    Needs no sensor. Compare the score with THRESHOLD_FMR_1, THRESHOLD_FMR_0_1
    or THRESHOLD_FMR_0_01. `max_rotation` (0..180 degrees) bounds the rotation
    between the two prints that the comparison allows.

    Raises:
        TypeError, ValueError: not templates, of different formats, shorter
            than their headers declare, or a rotation outside 0..180.
        EngineError: the engine cannot parse one, or one holds no minutiae.
    """
    a = checked_template(probe, "probe")
    b = checked_template(gallery, "gallery", template_format(a))
    if not isinstance(max_rotation, int) or isinstance(max_rotation, bool):
        raise TypeError("max_rotation must be an int")
    if not 0 <= max_rotation <= 180:
        raise ValueError(f"max_rotation must lie in 0..180, not {max_rotation}")
    engine = _native.engine(library_dir)
    verify = engine.ISO_VerifyMatch if template_format(a) == ISO else engine.ANSI_VerifyMatch
    score = ctypes.c_int(0)
    check(verify(a, b, max_rotation, ctypes.byref(score)), "match")
    return score.value
