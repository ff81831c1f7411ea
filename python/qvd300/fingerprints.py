"""Fingerprint image work that needs no sensor: templates of images of any
size and resolution, bitmaps and finger image records.

The templates come from the engine library alone (ISO_CreateTemplate and
ANSI_CreateTemplate take the image's size), so they equal those of the
engine's own evaluation and of the command-line tool for the same pixels::

    image, ppi = qvd300.read_image("finger.png", with_ppi=True)
    probe = qvd300.iso_template(image, ppi=ppi or 500)
    score = qvd300.match(probe, enrolled)
"""
from __future__ import annotations

import ctypes
import struct
from typing import Optional

import numpy as np

from . import _native
from .errors import check
from .images import Image, grey_image
from .templates import ANSI, ISO

ENGINE_PPI = 500  # the resolution the engine works at (197 pixels per centimetre)
MAX_ENGINE_PIXELS = 2048 * 2048
MIN_ENGINE_SIDE, MAX_ENGINE_SIDE = 16, 16383
TEMPLATE_SIZE = 1566
BMP_HEADER_SIZE = 1078
FIR_HEADER_SIZE = 46
_PARAM_LENGTH = 2
BAD_TEMPLATE = -1135


# Resolutions taken, in pixels per inch: those of fingerprint scanners (the
# command-line tool and the Java binding take the same).
MIN_PPI, MAX_PPI = 250, 2000
MIN_TEMPLATE_SIZE = 90  # bytes: fewer minutiae than a comparison can rely on


def check_ppi(ppi: object) -> int:
    """A resolution in pixels per inch: an int of 250 to 2000."""
    if isinstance(ppi, bool) or not isinstance(ppi, (int, np.integer)):
        raise TypeError(f"ppi must be an int, not {type(ppi).__name__}")
    if not MIN_PPI <= int(ppi) <= MAX_PPI:
        raise ValueError(f"ppi must lie in {MIN_PPI}..{MAX_PPI} (pixels per inch), not {ppi}")
    return int(ppi)


def side_at_500(side: int, ppi: int) -> int:
    """A side of `side` pixels at `ppi`, in pixels at 500 ppi (rounded, at least 1)."""
    return max(1, (side * ENGINE_PPI + ppi // 2) // ppi)


def take_image(lib: ctypes.CDLL, address: Optional[int], width: int, height: int) -> Image:
    """A writable copy of the width x height pixels the image library handed out, which it then frees."""
    assert address is not None  # written on success
    try:
        pixels = np.empty((height, width), np.uint8)
        ctypes.memmove(pixels.ctypes.data, address, width * height)
        return pixels
    finally:
        lib.QVD300IMG_Free(address)


def resample_to_500(image: Image, ppi: int, library_dir: Optional[_native.PathLike] = None) -> Image:
    """An image at `ppi` brought to the engine's 500 ppi (unchanged at 500).

    The SDK's own resampler, through the image library: the command-line tool
    and the Java binding bring images to 500 ppi with the same code, so all
    make the same templates. The caller has checked `ppi` and the sizes.
    """
    if ppi == ENGINE_PPI:
        return image
    lib = _native.image_library(library_dir)
    pixels = np.ascontiguousarray(image)
    h, w = pixels.shape
    out, ow, oh = ctypes.c_void_p(None), ctypes.c_int(0), ctypes.c_int(0)
    check(lib.QVD300IMG_Resample(pixels.ctypes.data, w, h, ppi, ENGINE_PPI, ctypes.byref(out), ctypes.byref(ow),
                                 ctypes.byref(oh)), f"resample from {ppi} to {ENGINE_PPI} ppi")
    return take_image(lib, out.value, ow.value, oh.value)


def _address(image: Image) -> int:
    return int(image.__array_interface__["data"][0])


def _template(image: object, ppi: object, fmt: str, library_dir: Optional[_native.PathLike]) -> bytes:
    pixels = grey_image(image)
    resolution = check_ppi(ppi)
    h, w = pixels.shape
    w5, h5 = side_at_500(w, resolution), side_at_500(h, resolution)
    if not (MIN_ENGINE_SIDE <= w5 <= MAX_ENGINE_SIDE and MIN_ENGINE_SIDE <= h5 <= MAX_ENGINE_SIDE
            and w5 * h5 <= MAX_ENGINE_PIXELS):
        raise ValueError(f"the engine takes images of {MIN_ENGINE_SIDE} to {MAX_ENGINE_SIDE} pixels a side and at "
                         f"most 2048 x 2048 pixels at 500 ppi, not {w} x {h} at {resolution} ppi "
                         f"({w5} x {h5} at 500 ppi)")
    engine = _native.engine(library_dir)
    pixels = np.ascontiguousarray(resample_to_500(pixels, resolution, library_dir))
    buf = ctypes.create_string_buffer(TEMPLATE_SIZE)
    create = engine.ISO_CreateTemplate if fmt == ISO else engine.ANSI_CreateTemplate
    check(create(w5, h5, _address(pixels), buf), f"make the {fmt.upper()} template")
    length = ctypes.c_int(0)
    parameter = engine.ISO_GetTemplateParameter if fmt == ISO else engine.ANSI_GetTemplateParameter
    check(parameter(buf, _PARAM_LENGTH, ctypes.byref(length)), f"read the {fmt.upper()} template's length")
    if length.value < MIN_TEMPLATE_SIZE:
        # As the sensor's own template functions: too few minutiae to rely on.
        check(BAD_TEMPLATE, f"make the {fmt.upper()} template")
    return buf.raw[:length.value]


def iso_template(image: Image, ppi: int = 500, *, library_dir: Optional[_native.PathLike] = None) -> bytes:
    """ISO/IEC 19794-2:2005 minutiae template of a grey image of any size; needs no sensor.

    Args:
        image: uint8 array of shape (height, width); a strided one is copied.
        ppi: the image's resolution, 250 to 2000; at another than 500 the
            image is first resampled to 500 ppi, the engine's.

    Raises:
        TypeError, ValueError: not a 2-dimensional uint8 array, a ppi outside
            250..2000, or a size the engine does not take (16 to 16383 pixels
            a side, at most 2048 x 2048, at 500 ppi).
        BadTemplate: the template is shorter than 90 bytes (fewer than 10
            minutiae: no finger, or too little of one), as the sensor's own.
        EngineError: the engine failed.
    """
    return _template(image, ppi, ISO, library_dir)


def ansi_template(image: Image, ppi: int = 500, *, library_dir: Optional[_native.PathLike] = None) -> bytes:
    """ANSI INCITS 378-2004 minutiae template; otherwise as :func:`iso_template`."""
    return _template(image, ppi, ANSI, library_dir)


def bmp(image: Image, ppi: int = 500) -> bytes:
    """The image as an 8-bit grey Windows bitmap file, of any size; needs no sensor.

    1078 bytes of headers and grey palette, then the rows bottom-up, each
    padded to a multiple of 4 bytes (so an image of the sensor's size gives
    the SDK's own bitmap); `ppi` is recorded as pixels per metre.
    """
    pixels = grey_image(image)
    resolution = check_ppi(ppi)
    h, w = pixels.shape
    stride = (w + 3) & ~3
    rows = np.zeros((h, stride), np.uint8)
    rows[:, :w] = pixels[::-1]
    per_metre = round(resolution / 0.0254)
    header = struct.pack("<2sIHHI", b"BM", BMP_HEADER_SIZE + rows.size, 0, 0, BMP_HEADER_SIZE)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, rows.size, per_metre, per_metre, 256, 0)
    palette = np.repeat(np.arange(256, dtype=np.uint8), 4).reshape(256, 4)
    palette[:, 3] = 0
    return header + info + palette.tobytes() + rows.tobytes()


def finger_position(position: object) -> int:
    """A finger position: an int of 0 (unknown) to 10."""
    if isinstance(position, bool) or not isinstance(position, (int, np.integer)):
        raise TypeError(f"position must be an int, not {type(position).__name__}")
    if not 0 <= int(position) <= 10:
        raise ValueError(f"position must lie in 0..10, not {position}")
    return int(position)


def finger_image_record(image: Image, position: int = 0, ppi: int = 500) -> bytes:
    """ISO/IEC 19794-4:2005 finger image record of an image of any size up to 65535 a side; needs no sensor.

    One finger, one view, uncompressed 8-bit grey; `position` 0 (unknown) to
    10; `ppi` is written as the scanning and image resolution. For an image
    of the sensor's size at 500 ppi it is the record the SDK makes.
    """
    pixels = grey_image(image)
    place = finger_position(position)
    resolution = check_ppi(ppi)
    h, w = pixels.shape
    if w > 0xFFFF or h > 0xFFFF:
        raise ValueError(f"a finger image record holds at most 65535 pixels a side, not {w} x {h}")
    n = w * h
    header = b"".join([
        b"FIR\0", b"010\0", (FIR_HEADER_SIZE + n).to_bytes(6, "big"),
        (0x0102).to_bytes(2, "big"),  # capture device identifier
        (30).to_bytes(2, "big"),      # image acquisition level
        bytes([1, 1]),                # one finger; scale in pixels per inch
        resolution.to_bytes(2, "big") * 4,  # scanning and image resolution, across and down
        bytes([8, 0]),                # bits per pixel; uncompressed
        (0).to_bytes(2, "big"),
        (14 + n).to_bytes(4, "big"),  # the view's length
        bytes([place, 1, 1, 100, 0]),  # position, views, view number, quality, live-scan plain
        w.to_bytes(2, "big"), h.to_bytes(2, "big"), b"\0",
    ])
    assert len(header) == FIR_HEADER_SIZE
    return header + pixels.tobytes()
