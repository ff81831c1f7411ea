"""Reading and writing grey fingerprint images: PGM, PNG, BMP and TIFF.

PGM and PNG need nothing beyond the standard library; BMP and TIFF go through
Pillow (Debian's python3-pil), which is imported only for them. Images are
uint8 arrays of shape (height, width); files of another kind than 8-bit grey
(colour, 16-bit) are refused rather than converted, since a converted print
would not be the one that was scanned.
"""
from __future__ import annotations

import os
import struct
import zlib
from pathlib import Path
from typing import Any, Optional, Tuple, Union

import numpy as np

from .images import Image, grey_image, read_pgm_or_png

PathLike = Union[str, "os.PathLike[str]"]
FORMATS = {".pgm": "PGM", ".png": "PNG", ".bmp": "BMP", ".tif": "TIFF", ".tiff": "TIFF"}
_INCH = 0.0254  # metres


def _path(path: object, what: str = "path") -> Path:
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"{what} must be a str or a path, not {type(path).__name__}")
    text = os.fspath(path)
    if "\0" in os.fsdecode(text):
        raise ValueError(f"{what} holds a NUL character")
    return Path(os.fsdecode(text))


def _pillow() -> Any:
    try:
        from PIL import Image as PILImage  # imported here: PGM and PNG do without it
    except ImportError as e:
        raise ImportError("BMP and TIFF images need Pillow: apt-get install python3-pil") from e
    return PILImage


def _png_ppi(data: bytes) -> Optional[int]:
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"pHYs" and length == 9:
            x, _, unit = struct.unpack(">IIB", data[pos + 8:pos + 17])
            return round(x * _INCH) if unit == 1 and x > 0 else None
        if kind in (b"IDAT", b"IEND"):
            return None
        pos += 12 + length
    return None


def _read_with_pillow(path: Path) -> Tuple[Image, Optional[int]]:
    pil = _pillow()
    with pil.open(path) as img:
        if img.mode == "P":
            palette = img.getpalette()[:768]
            rgb = np.array(palette, np.uint8).reshape(-1, 3)
            if not (np.all(rgb[:, 0] == rgb[:, 1]) and np.all(rgb[:, 1] == rgb[:, 2])):
                raise ValueError(f"{path}: a colour image; only 8-bit grey images are read")
            pixels = rgb[np.asarray(img), 0]
        elif img.mode in ("L", "1"):
            pixels = np.asarray(img.convert("L"), np.uint8)
        else:
            raise ValueError(f"{path}: a {img.mode} image; only 8-bit grey images are read")
        ppi = _tiff_ppi(img) if img.format == "TIFF" else _dpi(img.info.get("dpi"))
    return np.ascontiguousarray(pixels), ppi


def _dpi(dpi: Any) -> Optional[int]:
    return round(float(dpi[0])) if dpi and float(dpi[0]) > 0 else None


def _tiff_ppi(img: Any) -> Optional[int]:
    # Read from the tags: Pillow reports 1 dpi for a file without any.
    tags = img.tag_v2
    if 282 not in tags:  # XResolution
        return None
    unit = tags.get(296, 2)  # ResolutionUnit: 1 none, 2 inch (the default), 3 centimetre
    value = float(tags[282])
    if unit == 2:
        return _dpi((value,))
    if unit == 3:
        return _dpi((value * 2.54,))
    return None


def read_image(path: PathLike, *, with_ppi: bool = False) -> Any:
    """Reads an 8-bit grey PGM, PNG, BMP or TIFF file as a uint8 array of shape (height, width).

    With ``with_ppi=True`` it returns ``(image, ppi)``: the resolution the file
    records (PNG pHYs, BMP, TIFF), or None when it records none (PGM never
    does). The kind of file is told from its contents, not its name.

    Raises:
        ValueError: not one of these kinds, damaged, or not 8-bit grey.
        ImportError: a BMP or TIFF file without Pillow installed.
    """
    p = _path(path)
    data = p.read_bytes()
    pixels = read_pgm_or_png(data, p)
    if pixels is not None:
        ppi = _png_ppi(data) if data[:4] == b"\x89PNG" else None
    elif data[:2] == b"BM" or data[:4] in (b"II*\0", b"MM\0*"):
        pixels, ppi = _read_with_pillow(p)
    else:
        raise ValueError(f"{p}: not a PGM, PNG, BMP or TIFF image")
    return (pixels, ppi) if with_ppi else pixels


def _png(image: Image, ppi: Optional[int]) -> bytes:
    h, w = image.shape

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = np.hstack([np.zeros((h, 1), np.uint8), image]).tobytes()  # filter 0 on every row
    phys = chunk(b"pHYs", struct.pack(">IIB", round(ppi / _INCH), round(ppi / _INCH), 1)) if ppi else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + phys +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def write_image(path: PathLike, image: Image, ppi: Optional[int] = None) -> None:
    """Writes a uint8 array of shape (height, width) as PGM, PNG, BMP or TIFF, by the file's suffix.

    `ppi` is recorded where the format has room for it (PNG, BMP, TIFF); PGM
    has none. A BMP is an 8-bit grey bitmap with a palette, as the SDK's own.

    Raises:
        ValueError: an unknown suffix, or a ppi that is not a positive int.
        ImportError: BMP or TIFF without Pillow installed.
    """
    p = _path(path)
    image = grey_image(image)
    kind = FORMATS.get(p.suffix.lower())
    if kind is None:
        raise ValueError(f"{p}: unknown image suffix; use one of {', '.join(FORMATS)}")
    if ppi is not None and (isinstance(ppi, bool) or not isinstance(ppi, int) or ppi <= 0):
        raise ValueError(f"ppi must be a positive int or None, not {ppi!r}")
    h, w = image.shape
    if kind == "PGM":
        p.write_bytes(b"P5\n%d %d\n255\n" % (w, h) + image.tobytes())
    elif kind == "PNG":
        p.write_bytes(_png(image, ppi))
    else:
        pil = _pillow()
        img = pil.fromarray(image, "L")
        options = {"dpi": (ppi, ppi)} if ppi else {}
        img.save(p, format=kind, **options)


def write_pgm(path: PathLike, image: Image) -> None:
    """Writes a uint8 array of shape (height, width) as a binary PGM file."""
    if not isinstance(image, np.ndarray) or image.dtype != np.uint8 or image.ndim != 2:
        raise TypeError("image must be a 2-dimensional numpy.ndarray of uint8")
    h, w = image.shape
    _path(path).write_bytes(b"P5\n%d %d\n255\n" % (w, h) + np.ascontiguousarray(image).tobytes())
