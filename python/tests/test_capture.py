"""Capturing a finger on the simulated sensor: preview, time limit, arguments, sizes."""
import time

import numpy as np
import pytest

import qvd300

from conftest import fvc_image
from test_records import wsq_frame_size


def test_preview_gets_every_frame_before_it_is_rated(sensor):
    frames = []
    capture = sensor.capture(preview=frames.append)
    assert frames and all(f.shape == (354, 316) and f.dtype == np.uint8 for f in frames)
    assert not frames[0].flags.writeable  # the preview cannot change what is rated
    assert np.array_equal(frames[-1], capture.image)
    assert not sensor.scanning


def test_an_exception_in_the_preview_ends_the_capture(sensor):
    class Stop(Exception):
        pass

    def preview(image):
        raise Stop()

    started = time.monotonic()
    with pytest.raises(Stop):
        sensor.capture(timeout=10.0, preview=preview)
    assert time.monotonic() - started < 5.0
    assert not sensor.scanning
    assert sensor.capture().quality > 50  # nothing was left busy


def test_time_limit_runs_out_after_one_frame_at_least():
    with qvd300.Sensor(simulated=True, finger="none") as sensor:
        shown = []
        with pytest.raises(qvd300.Timeout) as caught:
            sensor.capture(timeout=0, preview=shown.append)
        assert caught.value.code == -1140 and isinstance(caught.value, TimeoutError)
        assert len(shown) == 1
        assert not sensor.scanning


@pytest.mark.parametrize("kwargs, error", [
    ({"timeout": -1}, ValueError),
    ({"timeout": float("inf")}, ValueError),
    ({"timeout": "10"}, TypeError),
    ({"timeout": float("nan")}, ValueError),
    ({"min_quality": 50.5}, TypeError),
    ({"min_quality": 101}, ValueError),
    ({"min_quality": -1}, ValueError),
    ({"preview": 3}, TypeError),
])
def test_bad_capture_arguments(sensor, kwargs, error):
    with pytest.raises(error):
        sensor.capture(**kwargs)
    assert not sensor.scanning


def test_a_sensor_without_resizing_gives_images_and_records_of_its_own_size():
    # Variant 33 hands out its image unresized: 276 x 335.
    with qvd300.Sensor(simulated=True, variant=33) as sensor:
        capture = sensor.capture()
        assert capture.image.shape == (335, 276)
        record = capture.finger_image_record()
        assert len(record) == 92506 and int.from_bytes(record[32:36], "big") == 92474
        assert wsq_frame_size(capture.wsq()) == (276, 335)
        assert len(capture.bmp()) == 276 * 335 + 1078


def test_same_finger_matches_and_another_does_not(fingers):
    for fmt in ("iso", "ansi"):
        probe = getattr(fingers["101_1"], fmt)
        assert qvd300.match(probe, getattr(fingers["101_2"], fmt)) >= qvd300.THRESHOLD_FMR_0_01
        assert qvd300.match(probe, getattr(fingers["102_1"], fmt)) < qvd300.THRESHOLD_FMR_1


def test_image_records_outlive_the_sensor():
    rates = (0.75, 2.25)
    with qvd300.Sensor(simulated=True, finger=fvc_image("101_1.png")) as sensor:
        capture = sensor.capture()
        made_open = (sensor.bmp(capture.image), sensor.finger_image_record(capture.image, 4),
                     [sensor.wsq(capture.image, rate) for rate in rates])
    # The sensor library's encoder while open, the image library's after.
    assert (capture.bmp(), capture.finger_image_record(4), [capture.wsq(rate) for rate in rates]) == made_open
