#!/usr/bin/env python3
"""Converts binary 8-bit PGM files into lossless grey PNG files.

Usage: make_png.py SRC_DIR DST_DIR
Each row takes the PNG filter with the smallest sum of absolute values, and
zlib packs at level 9, so the files stay small without any image library.
"""
import struct
import sys
import zlib
from pathlib import Path


def read_pgm(path):
    data = path.read_bytes()
    fields, pos = [], 2
    if data[:2] != b"P5":
        raise ValueError(f"{path}: not a binary PGM")
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    if maxval != 255:
        raise ValueError(f"{path}: only 8-bit PGM")
    pos += 1
    return width, height, data[pos:pos + width * height]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(width, height, px):
    prev = bytes(width)
    for y in range(height):
        row = px[y * width:(y + 1) * width]
        candidates = [
            bytes([0]) + row,
            bytes([1]) + bytes((row[x] - (row[x - 1] if x else 0)) & 255 for x in range(width)),
            bytes([2]) + bytes((row[x] - prev[x]) & 255 for x in range(width)),
            bytes([3]) + bytes((row[x] - (((row[x - 1] if x else 0) + prev[x]) >> 1)) & 255 for x in range(width)),
            bytes([4]) + bytes((row[x] - paeth(row[x - 1] if x else 0, prev[x], prev[x - 1] if x else 0)) & 255
                               for x in range(width)),
        ]
        yield min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1:]))
        prev = row


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, width, height, px):
    raw = b"".join(filtered_rows(width, height, px))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_png.py SRC_DIR DST_DIR (two folders)")
    src, dst = Path(sys.argv[1]), Path(sys.argv[2])
    if not src.is_dir():
        sys.exit(f"make_png.py: {src} is not a folder; give the folder that holds the .pgm files")
    if dst.exists() and not dst.is_dir():
        sys.exit(f"make_png.py: {dst} is not a folder; give the folder the .png files go to")
    dst.mkdir(parents=True, exist_ok=True)
    for pgm in sorted(src.glob("*.pgm")):
        write_png(dst / (pgm.stem + ".png"), *read_pgm(pgm))


if __name__ == "__main__":
    main()
