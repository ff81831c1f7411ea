"""Grey images: the checks every image passed to the library goes through,
and the PGM and PNG readers (standard library only) that qvd300.imagefiles uses."""
from __future__ import annotations

import os
import struct
import zlib
from pathlib import Path
from typing import List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

PathLike = Union[str, "os.PathLike[str]"]
# An 8-bit grey image: shape (height, width), row 0 at the top, 0 black and 255 white.
Image = npt.NDArray[np.uint8]


def check_image(image: object, shape: Tuple[int, ...], what: str = "image") -> Image:
    """`image` as a C-contiguous uint8 array of `shape` (height, width).

    The library reads exactly height x width bytes through a bare pointer:
    TypeError for a non-array or another dtype, ValueError for another shape.
    A strided view (a slice, a transposed or Fortran-ordered array) is copied
    into rows without gaps; a contiguous array is passed on as it is.
    """
    image = grey_image(image, what)
    if image.shape != tuple(shape):
        raise ValueError(f"{what} must have shape {tuple(shape)} (height, width), not {image.shape}")
    return image


def grey_image(image: object, what: str = "image") -> Image:
    """`image` as a C-contiguous 2-dimensional uint8 array of any size (copied only when strided)."""
    if not isinstance(image, np.ndarray):
        raise TypeError(f"{what} must be a numpy.ndarray of uint8, not {type(image).__name__}")
    if image.dtype != np.uint8:
        raise TypeError(f"{what} must have dtype uint8, not {image.dtype}")
    if image.ndim != 2:
        raise ValueError(f"{what} must have 2 dimensions (height, width), not shape {image.shape}")
    if not image.flags.c_contiguous:
        image = np.ascontiguousarray(image)
    return image


def _read_pgm(data: bytes, path: Path) -> Image:
    fields: List[int] = []
    pos = 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        if start == pos:
            raise ValueError(f"{path}: damaged PGM header")
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    if maxval != 255:
        raise ValueError(f"{path}: only 8-bit PGM files are read")
    pixels = data[pos + 1:pos + 1 + width * height]
    if len(pixels) != width * height:
        raise ValueError(f"{path}: the PGM file is cut short")
    return np.frombuffer(pixels, np.uint8).reshape(height, width).copy()


def _unfilter(raw: bytes, width: int, height: int, path: Path) -> Image:
    stride = width + 1
    if len(raw) != stride * height:
        raise ValueError(f"{path}: the PNG data do not match its size")
    out = np.zeros((height, width), np.uint8)
    prev = np.zeros(width, np.int32)
    rows = np.frombuffer(raw, np.uint8).reshape(height, stride)
    for y in range(height):
        kind, line = rows[y, 0], rows[y, 1:].astype(np.int32)
        if kind == 0:
            cur = line
        elif kind == 1:
            cur = np.cumsum(line) & 255
        elif kind == 2:
            cur = (line + prev) & 255
        elif kind in (3, 4):  # these depend on the pixel to the left: one at a time
            cur = np.zeros(width, np.int32)
            left = 0
            for x in range(width):
                up, upleft = int(prev[x]), int(prev[x - 1]) if x else 0
                if kind == 3:
                    pred = (left + up) // 2
                else:
                    p = left + up - upleft
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                    pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                left = (int(line[x]) + pred) & 255
                cur[x] = left
        else:
            raise ValueError(f"{path}: unknown PNG filter {kind}")
        out[y] = cur
        prev = cur
    return out


def _read_png(data: bytes, path: Path) -> Image:
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError(f"{path}: no PNG header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 0 or interlace != 0:
        raise ValueError(f"{path}: only 8-bit grey, non-interlaced PNG files are read")
    return _unfilter(zlib.decompress(b"".join(idat)), width, height, path)


def read_pgm_or_png(data: bytes, path: Path) -> Optional[Image]:
    """The pixels of an 8-bit grey binary PGM or PNG file; None for a file of another kind."""
    if data[:2] == b"P5":
        return _read_pgm(data, path)
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return _read_png(data, path)
    return None
