"""The records made from one capture of a real finger on the simulated sensor."""
import struct

import numpy as np
import pytest

import qvd300


def nfiq_class(quality):
    return 5 if quality < 40 else 4 if quality < 50 else 3 if quality < 60 else 2 if quality < 80 else 1


def test_capture_takes_the_first_frame_above_the_minimum(captured):
    assert captured.image.dtype == np.uint8 and captured.image.shape == (354, 316)
    assert not captured.image.flags.writeable
    assert captured.quality > 50
    assert captured.nfiq == nfiq_class(captured.quality)


def test_the_templates_parse_and_match_themselves(captured):
    for data, fmt in ((captured.iso, "iso"), (captured.ansi, "ansi")):
        assert qvd300.template_format(data) == fmt
        assert qvd300.declared_length(data) == len(data) >= 90
        assert qvd300.match(data, data) >= qvd300.THRESHOLD_FMR_0_01


def test_bitmap(captured):
    bmp = captured.bmp()
    h, w = captured.image.shape
    assert bmp[:2] == b"BM" and len(bmp) == w * h + 1078
    size, offset = struct.unpack_from("<I4xI", bmp, 2)
    width, height, planes, bits = struct.unpack_from("<iiHH", bmp, 18)
    assert (size, offset, width, height, planes, bits) == (len(bmp), 1078, w, h, 1, 8)
    rows = np.frombuffer(bmp, np.uint8, offset=1078).reshape(h, w)
    assert np.array_equal(rows[::-1], captured.image)  # bottom row first


@pytest.mark.parametrize("position", [0, 3, 10])
def test_finger_image_record(captured, position):
    record = captured.finger_image_record(position)
    h, w = captured.image.shape
    assert len(record) == 46 + w * h
    assert record[:8] == b"FIR\x00010\x00"
    assert int.from_bytes(record[8:14], "big") == len(record)
    assert int.from_bytes(record[32:36], "big") == 14 + w * h
    assert record[36] == position
    assert struct.unpack(">HH", record[41:45]) == (w, h)
    assert np.array_equal(np.frombuffer(record, np.uint8, offset=46).reshape(h, w), captured.image)


def wsq_frame_size(codestream):
    """(width, height) from the frame header (SOF, FF A2) of a WSQ codestream."""
    at = 2
    while codestream[at:at + 2] != b"\xff\xa2":
        at += 2 + int.from_bytes(codestream[at + 2:at + 4], "big")
    height, width = struct.unpack_from(">HH", codestream, at + 6)
    return width, height


def test_wsq(captured):
    small, large = captured.wsq(0.75), captured.wsq(2.25)
    for data in (small, large):
        assert data[:2] == b"\xff\xa0" and data[-2:] == b"\xff\xa1"
        assert wsq_frame_size(data) == (316, 354)
    assert len(small) < len(large) < 316 * 354


@pytest.mark.parametrize("call, error, code", [
    (lambda c: c.wsq(-1.0), ValueError, None),
    (lambda c: c.wsq(float("nan")), ValueError, None),
    (lambda c: c.wsq(8.01), ValueError, None),
    (lambda c: c.wsq("0.75"), TypeError, None),
    (lambda c: c.finger_image_record(11), ValueError, None),
    (lambda c: c.finger_image_record(-1), ValueError, None),
    (lambda c: c.finger_image_record(1.0), TypeError, None),
])
def test_bad_record_arguments(captured, call, error, code):
    with pytest.raises(error) as caught:
        call(captured)
    if code is not None:
        assert caught.value.code == code


