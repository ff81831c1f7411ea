"""Matching without a sensor, and the checks that keep the engine inside a template."""
import numpy as np
import pytest

import qvd300

from conftest import data_file, no_minutiae_template


def iso(set_name, name):
    return data_file("templates", set_name, name).read_bytes()


def test_same_finger_scores_above_different_fingers_on_foreign_templates():
    # Templates made by another vendor's extractor: our parser and matcher read them.
    for set_name in ("fvc2002_db1_b", "fvc2002_db2_b", "fvc2002_db3_b"):
        probe = iso(set_name, "101_1.iso")
        genuine = [qvd300.match(probe, iso(set_name, f"101_{i}.iso")) for i in (2, 3, 4)]
        impostor = [qvd300.match(probe, iso(set_name, f"102_{i}.iso")) for i in (1, 2, 3, 4)]
        assert min(genuine) >= qvd300.THRESHOLD_FMR_0_01, set_name
        assert max(impostor) < qvd300.THRESHOLD_FMR_1, set_name


def test_format_and_length_come_from_the_header():
    data = iso("fvc2002_db1_b", "101_1.iso")
    assert qvd300.template_format(data) == "iso"
    assert qvd300.declared_length(data) == len(data)
    # bytes beyond the record are allowed and ignored
    assert qvd300.match(data + b"\0" * 10, bytearray(data)) == qvd300.match(data, data)


def bad_inputs():
    data = iso("fvc2002_db1_b", "101_1.iso")
    return [
        ("cut short of its declared length", data[:-1], data, {}, ValueError),
        ("header only", data[:11], data, {}, ValueError),
        ("not a template", b"BM" + bytes(100), data, {}, ValueError),
        ("text", "FMR", data, {}, TypeError),
        ("numpy array", np.frombuffer(data, np.uint8), data, {}, TypeError),
        ("rotation above 180", data, data, {"max_rotation": 181}, ValueError),
        ("negative rotation", data, data, {"max_rotation": -1}, ValueError),
        ("rotation as float", data, data, {"max_rotation": 90.0}, TypeError),
    ]


@pytest.mark.parametrize("why, a, b, kwargs, error", bad_inputs(), ids=[c[0] for c in bad_inputs()])
def test_bad_arguments_are_refused_before_the_engine(why, a, b, kwargs, error):
    with pytest.raises(error):
        qvd300.match(a, b, **kwargs)
    with pytest.raises(error):
        qvd300.match(b, a, **kwargs)


def test_a_template_without_minutiae_is_the_engines_error():
    empty = no_minutiae_template(iso("fvc2002_db1_b", "101_1.iso"))
    with pytest.raises(qvd300.EngineError) as caught:
        qvd300.match(empty, iso("fvc2002_db1_b", "101_1.iso"))
    assert caught.value.code == 1202 and caught.value.name == "IENGINE_E_BAD_TEMPLATE"


def test_iso_and_ansi_are_not_compared(captured):
    with pytest.raises(ValueError, match="ANSI"):
        qvd300.match(captured.iso, captured.ansi)


def test_thresholds_are_the_engines_own():
    import re
    from pathlib import Path

    header = (Path(__file__).resolve().parents[2] / "engine" / "include" / "iengine_ansi_iso.h").read_text()
    for name in ("FMR_1", "FMR_0_1", "FMR_0_01"):
        found = re.search(rf"#define IENGINE_THRESHOLD_{name}\s+(\d+)", header)
        assert found, name
        assert getattr(qvd300, f"THRESHOLD_{name}") == int(found.group(1)), name
