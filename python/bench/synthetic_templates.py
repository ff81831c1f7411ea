"""Templates for the cluster's tests and benchmarks: the data folder's, and synthetic identities made from them.

The engine's ISO templates of the data folder's FVC images (each image
centred on the sensor's image size), the foreign templates shipped beside
them, and copies of those that look like other fingers: turned, moved, with
a fifth to a third of their minutiae dropped and as many random ones added,
every position jittered by up to 4 pixels and every direction by up to 10
degrees (the same recipe as identify/synthetic's `disguise`, here with
NumPy, so that the Python side needs nothing built for it).
"""
from __future__ import annotations

import math
import struct
from pathlib import Path
from typing import Iterator, List, NamedTuple, Tuple

import numpy as np

import qvd300

_MAGIC = b"FMR\0 20\0"
_MAX_MINUTIAE = 255


class Impression(NamedTuple):
    set: str
    finger: int
    impression: int
    iso: bytes

    @property
    def subject(self) -> str:
        return f"{self.set}/{self.finger}"


class Record(NamedTuple):
    """An ISO record of one view: its header values and its minutiae (x, y, angle in 1/256 turns, type, quality)."""

    width: int
    height: int
    x_resolution: int
    y_resolution: int
    quality: int
    minutiae: np.ndarray  # (n, 5) int32


def parse_iso(data: bytes) -> Record:
    if data[:8] != _MAGIC:
        raise ValueError("not an ISO template")
    width, height, xres, yres = struct.unpack(">4H", data[14:22])
    quality, count = data[26], data[27]
    raw = np.frombuffer(data, dtype=np.uint8, count=6 * count, offset=28).reshape(count, 6).astype(np.int32)
    m = np.empty((count, 5), np.int32)
    m[:, 0] = (raw[:, 0] & 0x3F) << 8 | raw[:, 1]
    m[:, 1] = (raw[:, 2] & 0x3F) << 8 | raw[:, 3]
    m[:, 2] = raw[:, 4]
    m[:, 3] = raw[:, 0] >> 6
    m[:, 4] = raw[:, 5]
    return Record(width, height, xres, yres, quality, m)


def disguised_copies(base: Record, count: int, rng: np.random.Generator, max_turn_deg: float = 180.0) -> List[bytes]:
    """`count` copies of a print that look like other fingers (see the module's text), as ISO templates.

    Worked out for all the copies at once: a template's own loop would cost
    far more than the matcher's share of a benchmark's setup.
    """
    n = len(base.minutiae)
    m = base.minutiae
    turn = rng.uniform(-1, 1, (count, 1)) * math.radians(max_turn_deg)
    dx, dy = 40 * rng.uniform(-1, 1, (count, 1)), 40 * rng.uniform(-1, 1, (count, 1))
    drop = 0.2 + 0.13 * rng.uniform(size=(count, 1))
    cx, cy = base.width / 2, base.height / 2
    c, s = np.cos(turn), np.sin(turn)
    x, y = m[:, 0] - cx, m[:, 1] - cy
    # Image y points down and angles turn counter-clockwise as seen, so
    # turning the picture by `turn` adds it to every direction.
    nx = np.round(cx + c * x + s * y + dx + 4 * rng.uniform(-1, 1, (count, n)))
    ny = np.round(cy - s * x + c * y + dy + 4 * rng.uniform(-1, 1, (count, n)))
    na = np.round((m[:, 2] / 256 * 2 * math.pi + turn + rng.uniform(-1, 1, (count, n)) * math.radians(10))
                  / (2 * math.pi) * 256) % 256
    kept = (rng.uniform(size=(count, n)) >= drop) & (nx >= 0) & (ny >= 0) & (nx < base.width) & (ny < base.height)
    moved = np.stack([nx, ny, na, np.broadcast_to(m[:, 3], (count, n)), np.broadcast_to(m[:, 4], (count, n))], -1)
    # As many random minutiae added as the share dropped.
    added = np.round(drop[:, 0] * n).astype(int)
    most = int(added.max(initial=0))
    extra = np.stack([
        np.floor(rng.uniform(size=(count, most)) * (base.width - 1)),
        np.floor(rng.uniform(size=(count, most)) * (base.height - 1)),
        rng.integers(0, 256, (count, most)),
        np.where(rng.uniform(size=(count, most)) < 0.5, 1, 2),
        rng.integers(20, 91, (count, most))], -1)
    rows = np.concatenate([moved, extra], 1).astype(np.int32)
    valid = np.concatenate([kept, np.arange(most) < added[:, None]], 1)
    # Shuffled within each copy, the valid rows first, at most 255 of them.
    order = np.argsort(np.where(valid, rng.uniform(size=valid.shape), 2.0), axis=1, kind="stable")
    rows = np.take_along_axis(rows, order[:, :, None], 1)
    counts = np.minimum(valid.sum(1), _MAX_MINUTIAE)
    flat = rows[np.arange(rows.shape[1]) < counts[:, None]]
    body = np.empty((len(flat), 6), np.uint8)
    body[:, 0] = (flat[:, 3] << 6) | (flat[:, 0] >> 8)
    body[:, 1] = flat[:, 0] & 0xFF
    body[:, 2] = flat[:, 1] >> 8
    body[:, 3] = flat[:, 1] & 0xFF
    body[:, 4] = flat[:, 2]
    body[:, 5] = flat[:, 4]
    blob = body.tobytes()
    out, at = [], 0
    fixed = struct.pack(">4H", base.width, base.height, base.x_resolution, base.y_resolution)
    for k in counts.tolist():
        head = _MAGIC + struct.pack(">IH", 30 + 6 * k, 0) + fixed + bytes((1, 0, 0, 0, base.quality, k))
        out.append(head + blob[at:at + 6 * k] + b"\0\0")
        at += 6 * k
    return out


def _centred(image: np.ndarray, shape: Tuple[int, int]) -> np.ndarray:
    """The image cut or padded with white to `shape`, about its centre."""
    h, w = shape
    canvas = np.full(shape, 255, np.uint8)
    ih, iw = image.shape
    sy, sx = max(0, (ih - h) // 2), max(0, (iw - w) // 2)
    part = image[sy:sy + h, sx:sx + w]
    ty, tx = max(0, (h - ih) // 2), max(0, (w - iw) // 2)
    canvas[ty:ty + part.shape[0], tx:tx + part.shape[1]] = part
    return canvas


def fvc_templates(data_dir: Path, impressions: Tuple[int, ...] = tuple(range(1, 9))) -> List[Impression]:
    """The engine's template of the FVC images under `data_dir`/fvc (those it finds minutiae in)."""
    found = []
    with qvd300.Sensor(simulated=True) as sensor:
        for folder in sorted((Path(data_dir) / "fvc").iterdir()):
            for path in sorted(folder.iterdir()):
                if path.suffix not in (".png", ".pgm", ".tif") or "_" not in path.stem:
                    continue
                finger, impression = (int(p) for p in path.stem.split("_"))
                if impression not in impressions:
                    continue
                try:
                    iso = sensor.iso_template(_centred(qvd300.read_image(path), sensor.shape))
                except qvd300.BadTemplate:
                    continue
                found.append(Impression(folder.name, finger, impression, iso))
    return found


def shipped_templates(data_dir: Path) -> List[Impression]:
    """The foreign templates under `data_dir`/templates (FFF_I.iso)."""
    found = []
    for path in sorted((Path(data_dir) / "templates").glob("*/*.iso")):
        finger, impression = (int(p) for p in path.stem.split("_"))
        found.append(Impression("foreign-" + path.parent.name, finger, impression, path.read_bytes()))
    return found


def copies(sources: List[Impression], count: int, seed: int, start: int = 0) -> Iterator[Tuple[str, bytes]]:
    """`count` disguised copies of the sources in turn, as ("set/finger#n", template), n from `start`."""
    rng = np.random.default_rng(seed)
    bases = [parse_iso(s.iso) for s in sources]
    chunk = 50 * len(sources)
    for first in range(start, start + count, chunk):
        last = min(first + chunk, start + count)
        made = {}
        for k, base in enumerate(bases):
            wanted = [n for n in range(first + (k - first) % len(bases), last, len(bases))]
            made[k] = iter(disguised_copies(base, len(wanted), rng))
        for n in range(first, last):
            k = n % len(sources)
            yield f"{sources[k].subject}#{n}", next(made[k])
