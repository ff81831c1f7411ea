"""Fixtures: the repository's test data and sensors on the simulated build."""
from __future__ import annotations

import os
from pathlib import Path
from typing import Dict, Iterator

import pytest

import qvd300

# The test command names it; run by hand from the tree, the same folder.
DATA_DIR = Path(os.environ.get("QVD_TEST_DATA_DIR", Path(__file__).resolve().parents[2] / "tests" / "data"))


def data_file(*parts: str) -> Path:
    """A file of the test data; fails (never skips) with the path when it is missing."""
    path = DATA_DIR.joinpath(*parts)
    if not path.is_file():
        pytest.fail(f"test data missing: {path}")
    return path


def no_minutiae_template(template: bytes) -> bytes:
    """An ISO template cut to its header and one view that holds no minutia."""
    data = bytearray(template[:30])
    data[8:12] = (30).to_bytes(4, "big")  # record length: header, one view header, no minutiae
    data[27] = 0  # minutiae count of the view
    data[28:30] = b"\0\0"  # no extended data
    return bytes(data)


def fvc_image(name: str) -> Path:
    return data_file("fvc", "fvc2002_db1_b", name)


@pytest.fixture
def sensor() -> Iterator[qvd300.Sensor]:
    with qvd300.Sensor(simulated=True) as s:
        yield s


@pytest.fixture(scope="module")
def captured() -> Iterator[qvd300.Capture]:
    """One capture of a real finger (FVC 101_1) on the simulated sensor, left open for its records."""
    with qvd300.Sensor(simulated=True, finger=fvc_image("101_1.png")) as s:
        yield s.capture(timeout=10.0, min_quality=50)


@pytest.fixture(scope="session")
def fingers() -> Dict[str, qvd300.Capture]:
    """Captures of FVC 101_1, 101_2 (same finger) and 102_1 (another) on the simulated sensor, closed again."""
    captures = {}
    for name in ("101_1", "101_2", "102_1"):
        with qvd300.Sensor(simulated=True, finger=fvc_image(name + ".png")) as s:
            captures[name] = s.capture()
    return captures
