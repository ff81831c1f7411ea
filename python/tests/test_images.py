"""Reading PGM and PNG files into arrays."""
import struct
import zlib

import numpy as np
import pytest

import qvd300

from conftest import fvc_image


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def png_with_every_filter(pixels):
    """A grey PNG whose row y uses filter y % 5, so that every filter is read back."""
    h, w = pixels.shape
    raw, prev = b"", [0] * w
    for y in range(h):
        row, kind = [int(v) for v in pixels[y]], y % 5
        out = []
        for x in range(w):
            left, up, upleft = (row[x - 1] if x else 0), prev[x], (prev[x - 1] if x else 0)
            pred = [0, left, up, (left + up) // 2, paeth(left, up, upleft)][kind]
            out.append((row[x] - pred) & 255)
        raw += bytes([kind] + out)
        prev = row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_png_filters_and_pgm_round_trip(tmp_path):
    pixels = np.random.default_rng(7).integers(0, 256, (23, 31), dtype=np.uint8)
    (tmp_path / "a.png").write_bytes(png_with_every_filter(pixels))
    image = qvd300.read_image(tmp_path / "a.png")
    assert image.dtype == np.uint8 and np.array_equal(image, pixels)
    qvd300.write_pgm(tmp_path / "a.pgm", image)
    assert np.array_equal(qvd300.read_image(str(tmp_path / "a.pgm")), pixels)


def test_reads_the_fvc_images():
    image = qvd300.read_image(fvc_image("101_1.png"))
    assert image.shape == (374, 388)
    assert 60 < image.mean() < 250  # a print, not noise or blank


@pytest.mark.parametrize("content", [b"GIF89a", b"P2\n2 2\n255\n0 0 0 0", b"P5\n4 4\n255\n" + bytes(3)])
def test_other_files_are_refused(tmp_path, content):
    (tmp_path / "f").write_bytes(content)
    with pytest.raises(ValueError):
        qvd300.read_image(tmp_path / "f")
