"""WSQ compression of grey fingerprint images, with no sensor.

The codestreams come from the SDK's own encoder through the image library
libqvd300image, so an image of the sensor's size at 500 ppi gives the bytes
the sensor library's QVD300ExtractWSQImage gives::

    data = qvd300.wsq_encode(image, bitrate=0.75, ppi=500)
    back, ppi = qvd300.wsq_decode(data, with_ppi=True)
"""
from __future__ import annotations

import ctypes
from ctypes import byref, c_int, c_void_p
from typing import Any, Optional

import numpy as np

from . import _native
from .errors import check
from .fingerprints import check_ppi, take_image
from .images import Image, grey_image

MIN_BITRATE, MAX_BITRATE = 0.01, 8.0  # bits per pixel, as the encoder takes them
MIN_WSQ_SIDE, MAX_WSQ_SIDE = 81, 32767
NO_PPI = -1  # what the library reports for a codestream that records no resolution


def _number(value: object, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)


def check_bitrate(bitrate: object) -> float:
    """A WSQ bit rate: a number of 0.01 to 8 bits per pixel."""
    rate = _number(bitrate, "bitrate")
    if not MIN_BITRATE <= rate <= MAX_BITRATE:
        raise ValueError(f"bitrate must lie in {MIN_BITRATE:g}..{MAX_BITRATE:g} bits per pixel, not {bitrate}; "
                         f"0.75 is usual")
    return rate


def _take(lib: ctypes.CDLL, address: Optional[int], length: int) -> bytes:
    assert address is not None  # written on success
    try:
        return ctypes.string_at(address, length)
    finally:
        lib.QVD300IMG_Free(address)


def wsq_encode(image: Image, bitrate: float = 0.75, ppi: int = 500, *,
               library_dir: Optional[_native.PathLike] = None) -> bytes:
    """WSQ codestream of a grey image of 81 to 32767 pixels a side; needs no sensor.

    Args:
        image: uint8 array of shape (height, width); a strided one is copied.
        bitrate: bits per pixel, 0.01 to 8 (0.75 is usual).
        ppi: the image's resolution, 250 to 2000, recorded in the codestream's
            NIST comment (the pixels are not resampled).

    Raises:
        TypeError, ValueError: not a 2-dimensional uint8 array, a side outside
            81..32767, a bit rate outside 0.01..8 or a ppi outside 250..2000.
        WsqError: the encoder failed (-97, -32, -33: lower the bit rate).
    """
    pixels = grey_image(image)
    h, w = pixels.shape
    if not (MIN_WSQ_SIDE <= w <= MAX_WSQ_SIDE and MIN_WSQ_SIDE <= h <= MAX_WSQ_SIDE):
        raise ValueError(f"the WSQ encoder takes {MIN_WSQ_SIDE} to {MAX_WSQ_SIDE} pixels a side, not {w} x {h}")
    rate = check_bitrate(bitrate)
    resolution = check_ppi(ppi)
    lib = _native.image_library(library_dir)
    data, length = c_void_p(None), c_int(0)
    check(lib.QVD300IMG_EncodeWSQ(pixels.ctypes.data, w, h, resolution, rate, byref(data), byref(length)),
          f"encode WSQ at {rate:g} bits per pixel")
    return _take(lib, data.value, length.value)


def wsq_decode(data: bytes, *, with_ppi: bool = False, library_dir: Optional[_native.PathLike] = None) -> Any:
    """The grey image of a WSQ codestream, as a uint8 array of shape (height, width); needs no sensor.

    With ``with_ppi=True`` it returns ``(image, ppi)``: the resolution the
    codestream's NIST comment records, or None when it records none.

    Raises:
        TypeError: data that are not bytes-like.
        WsqError: the data are not a WSQ codestream the decoder reads
            (truncated, another kind of file, damaged).
    """
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, not {type(data).__name__}")
    stream = bytes(data)
    if len(stream) > 0x7FFFFFFF:
        raise ValueError(f"a WSQ codestream of {len(stream)} bytes is larger than the decoder takes")
    lib = _native.image_library(library_dir)
    out, w, h, ppi = c_void_p(None), c_int(0), c_int(0), c_int(0)
    check(lib.QVD300IMG_DecodeWSQ(stream, len(stream), byref(out), byref(w), byref(h), byref(ppi)), "decode WSQ")
    pixels = take_image(lib, out.value, w.value, h.value)
    if with_ppi:
        return pixels, (None if ppi.value == NO_PPI else ppi.value)
    return pixels
