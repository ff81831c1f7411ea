"""Templates, bitmaps, records and image files with no sensor: images of any size and resolution."""
import ctypes
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import qvd300
from qvd300 import _native

from conftest import data_file

SETS = [("fvc2002_db1_b", (374, 388)), ("fvc2002_db3_b", (300, 300))]


def engine_template(image, fmt):
    """The engine called directly on the pixels, as the engine's own evaluation does."""
    engine = _native.engine()
    h, w = image.shape
    buf = ctypes.create_string_buffer(1566)
    create = engine.ISO_CreateTemplate if fmt == "iso" else engine.ANSI_CreateTemplate
    assert create(w, h, np.ascontiguousarray(image).ctypes.data, buf) == 0
    length = ctypes.c_int(0)
    get = engine.ISO_GetTemplateParameter if fmt == "iso" else engine.ANSI_GetTemplateParameter
    assert get(buf, 2, ctypes.byref(length)) == 0
    return buf.raw[:length.value]


def tool():
    """The command-line tool of the build whose libraries the tests load, or None."""
    lib = os.environ.get(qvd300.LIBRARY_ENV)
    path = Path(lib).parent / "bin" / "qvd300" if lib else None
    return path if path is not None and path.is_file() else None


def enlarged(image, times):
    return np.repeat(np.repeat(image, times, axis=0), times, axis=1)


@pytest.mark.parametrize("set_name, shape", SETS, ids=[s for s, _ in SETS])
@pytest.mark.parametrize("fmt", ["iso", "ansi"])
def test_templates_of_any_size_are_the_engines_own(set_name, shape, fmt):
    make = qvd300.iso_template if fmt == "iso" else qvd300.ansi_template
    images = {n: qvd300.read_image(data_file("fvc", set_name, n + ".png")) for n in ("101_1", "101_2", "102_1")}
    assert images["101_1"].shape == shape
    made = {n: make(image) for n, image in images.items()}
    for n, image in images.items():
        assert made[n] == engine_template(image, fmt)
        assert qvd300.template_format(made[n]) == fmt
    assert qvd300.match(made["101_1"], made["101_2"]) >= qvd300.THRESHOLD_FMR_1
    assert qvd300.match(made["101_1"], made["102_1"]) < qvd300.THRESHOLD_FMR_0_1
    # The same finger at 1000 ppi is brought to 500 ppi first (taken for a
    # 500-ppi image it would be a finger twice the size).
    big = enlarged(images["101_1"], 2)
    assert qvd300.match(make(big, ppi=1000), made["101_1"]) >= qvd300.THRESHOLD_FMR_0_01


@pytest.mark.parametrize("ppi", [500, 1000, 569])
def test_the_tool_makes_the_same_templates(tmp_path, ppi):
    # The tool reads the file and resamples in C++; the package in Python.
    exe = tool()
    if exe is None:
        pytest.skip("no qvd300 tool beside the libraries")
    image = qvd300.read_image(data_file("fvc", "fvc2002_db3_b", "101_1.png"))
    if ppi != 500:
        image = enlarged(image, 2)
    qvd300.write_image(tmp_path / "in.png", image)
    out = tmp_path / "out.iso"
    run = subprocess.run([str(exe), "convert", "--to", "iso", "--ppi", str(ppi), "--out", str(tmp_path),
                          "--name", "out", str(tmp_path / "in.png")], capture_output=True, text=True, timeout=60)
    if run.returncode != 0 and "unknown option" in run.stderr + run.stdout:
        pytest.skip("this qvd300 tool does not take --ppi")
    assert run.returncode == 0, run.stderr
    assert out.read_bytes() == qvd300.iso_template(image, ppi=ppi)


@pytest.mark.parametrize("suffix, ppi", [(".pgm", None), (".png", None), (".png", 1000), (".bmp", 500),
                                         (".tif", 569), (".tiff", None)])
def test_image_files_round_trip(tmp_path, suffix, ppi):
    image = np.random.default_rng(3).integers(0, 256, (45, 61), dtype=np.uint8)
    path = tmp_path / ("a" + suffix)
    qvd300.write_image(path, image[:, :], ppi=ppi)
    back, found = qvd300.read_image(path, with_ppi=True)
    assert back.dtype == np.uint8 and np.array_equal(back, image)
    assert found == (ppi if suffix != ".pgm" else None)


def test_the_sdks_bitmap_reads_back(tmp_path):
    image = qvd300.read_image(data_file("fvc", "fvc2002_db1_b", "101_1.png"))
    bmp = qvd300.bmp(image[:, :387])  # a width that is no multiple of 4: padded rows
    (tmp_path / "f.bmp").write_bytes(bmp)
    assert np.array_equal(qvd300.read_image(tmp_path / "f.bmp"), image[:, :387])


def test_finger_image_record_of_any_size():
    image = np.arange(20 * 30, dtype=np.uint32).astype(np.uint8).reshape(20, 30)
    record = qvd300.finger_image_record(image.T, position=7, ppi=1000)  # strided: copied
    assert record[:8] == b"FIR\x00010\x00" and len(record) == 46 + 600
    assert int.from_bytes(record[20:22], "big") == 1000 and record[36] == 7
    assert (int.from_bytes(record[41:43], "big"), int.from_bytes(record[43:45], "big")) == (20, 30)
    assert record[46:] == np.ascontiguousarray(image.T).tobytes()


@pytest.mark.parametrize("call, error", [
    (lambda im: qvd300.iso_template(im, ppi=249), ValueError),
    (lambda im: qvd300.iso_template(im, ppi=2001), ValueError),
    (lambda im: qvd300.iso_template(im, ppi=500.0), TypeError),
    (lambda im: qvd300.iso_template(im[:15, :15]), ValueError),        # below the engine's 16 a side
    (lambda im: qvd300.iso_template(np.zeros((1100, 1100), np.uint8), ppi=250), ValueError),  # 2200 x 2200 at 500
    (lambda im: qvd300.iso_template(np.full((300, 300), 255, np.uint8)), qvd300.BadTemplate),  # no finger
    (lambda im: qvd300.ansi_template(im.astype(np.int16)), TypeError),
    (lambda im: qvd300.ansi_template(im[None]), ValueError),
    (lambda im: qvd300.finger_image_record(im, position=11), ValueError),
    (lambda im: qvd300.read_image("a.png\0b"), ValueError),
    (lambda im: qvd300.write_image("a.jpg", im), ValueError),
])
def test_bad_arguments_are_refused_before_the_engine(call, error):
    image = qvd300.read_image(data_file("fvc", "fvc2002_db1_b", "101_1.png"))
    with pytest.raises(error):
        call(image)


def test_colour_and_sixteen_bit_files_are_refused(tmp_path):
    pil = pytest.importorskip("PIL.Image")
    pil.new("RGB", (20, 20), (200, 10, 10)).save(tmp_path / "c.bmp")
    pil.new("I;16", (20, 20)).save(tmp_path / "w.tif")
    for name in ("c.bmp", "w.tif"):
        with pytest.raises(ValueError, match="grey"):
            qvd300.read_image(tmp_path / name)


def test_errors_carry_advice():
    for code in (-1140, -1135, -97, -32, -95, -96, 1202):
        e = qvd300.errors.error_class(code)(code, "try")
        assert e.advice and str(e).endswith(e.advice)


def test_a_library_folder_without_the_engine_names_what_is_missing(tmp_path):
    lib = Path(os.environ[qvd300.LIBRARY_ENV])
    shutil.copy(lib / "libQVD300Dll.so", tmp_path)
    with pytest.raises(qvd300.LibraryNotFound) as caught:
        qvd300.Sensor(library_dir=tmp_path)
    e = caught.value
    assert isinstance(e, qvd300.Error) and isinstance(e, OSError)
    assert e.library == "libiengine_ansi_iso.so" and "libQVD300Dll.so" in str(e) and str(tmp_path) in str(e)
    with pytest.raises(qvd300.LibraryNotFound, match="holds none"):
        qvd300.iso_template(np.zeros((100, 100), np.uint8), library_dir=tmp_path / "empty")
