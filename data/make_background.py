#!/usr/bin/env python3
"""Writes background_640x480.raw: the built-in dark calibration frame of the
640 x 480 sensors. Mean about 26, brighter towards the centre (the light guide's
fall-off), a fixed seed of low noise; rows stored bottom row first."""
import math, random, sys

W, H = 640, 480
random.seed(640480)
rows = []
for y in range(H):
    row = bytearray(W)
    for x in range(W):
        dx, dy = (x - W / 2) / (W / 2), (y - H / 2) / (H / 2)
        v = 31.7 - 9.0 * (dx * dx + dy * dy) + 0.6 * (y / H) + random.gauss(0.0, 1.2)
        row[x] = max(0, min(255, int(round(v))))
    rows.append(bytes(row))
out = sys.argv[1] if len(sys.argv) > 1 else "background_640x480.raw"
with open(out, "wb") as f:
    for row in reversed(rows):  # bottom row first, as in a bottom-up bitmap
        f.write(row)
