"""Opening the simulated sensor, its facts and settings, and streaming frames."""
import ctypes

import numpy as np
import pytest

import qvd300


@pytest.mark.parametrize("variant, size", [(52, (316, 354)), (33, (276, 335)), (31, (316, 354))])
def test_open_reports_the_sensor(variant, size):
    with qvd300.Sensor(simulated=True, variant=variant) as sensor:
        assert sensor.serial == "0012345678"
        assert sensor.size == size and sensor.shape == (size[1], size[0])
        assert sensor.info == ("TORVEL", "QVD300", 9022)
        assert sensor.connected
    assert sensor.closed
    sensor.close()  # twice is harmless


def test_one_open_sensor_per_build_at_a_time(sensor):
    with pytest.raises(RuntimeError, match="already open"):
        qvd300.Sensor(simulated=True)
    sensor.close()
    with qvd300.Sensor(simulated=True) as again:
        assert again.size == (316, 354)


def test_a_sensor_nobody_holds_is_closed():
    next(qvd300.Sensor(simulated=True).frames())  # sensor and scan dropped at once
    with qvd300.Sensor(simulated=True) as sensor:
        assert sensor.capture().quality > 50


def test_a_closed_sensor_refuses_calls(sensor):
    sensor.close()
    with pytest.raises(ValueError, match="closed"):
        sensor.frames()
    with pytest.raises(ValueError, match="closed"):
        sensor.quality(np.zeros(sensor.shape, np.uint8))


def test_no_sensor_on_usb_is_no_device():
    # The USB build on a machine without the sensor.
    with pytest.raises(qvd300.NoDevice) as caught:
        qvd300.Sensor()
    assert caught.value.code == -1307 and "simulated=True" in str(caught.value)


@pytest.mark.parametrize("kwargs, error", [
    ({"variant": 40}, ValueError),
    ({"variant": "52"}, TypeError),
    ({"finger": np.zeros((300, 300), np.float32)}, TypeError),
    ({"finger": np.zeros((300, 300, 3), np.uint8)}, TypeError),
    ({"finger": "/nonexistent/finger.png"}, FileNotFoundError),
    ({"finger": "finger.png\0other.png"}, ValueError),
    ({"library_dir": "build/lib\0/tmp"}, ValueError),
])
def test_bad_simulated_sensor_settings(kwargs, error):
    with pytest.raises(error):
        qvd300.Sensor(simulated=True, **kwargs)
    with qvd300.Sensor(simulated=True):  # nothing was left open
        pass


def test_rotation(sensor):
    assert sensor.rotation == 0
    sensor.rotation = 180
    assert sensor.rotation == 180
    with pytest.raises(qvd300.InvalidParam) as caught:
        sensor.rotation = 90
    assert caught.value.code == -1101 and isinstance(caught.value, ValueError)
    assert sensor.rotation == 180
    sensor.rotation = 0


def test_frames_are_fresh_arrays_while_the_scan_runs(sensor):
    seen = []
    for image in sensor.frames():
        assert image.dtype == np.uint8 and image.shape == (354, 316) and image.flags.c_contiguous
        assert sensor.scanning
        sensor.quality(image)  # rating works while the library streams
        seen.append(image)
        if len(seen) == 3:
            break
    assert not sensor.scanning
    assert len({id(a) for a in seen}) == 3 and not np.shares_memory(seen[0], seen[1])


def test_leaving_a_frames_loop_by_an_exception_stops_the_scan(sensor):
    with pytest.raises(KeyError):
        for image in sensor.frames():
            raise KeyError("done")
    assert not sensor.scanning
    # The library's own word: a rating outside a scan is "not capturing".
    with pytest.raises(qvd300.NotCapturing) as caught:
        sensor.quality(image)
    assert 1 <= caught.value.result.nfiq <= 5
    # and a new scan starts (a scan still running would be Busy)
    with sensor.frames() as frames:
        next(frames)


def test_one_scan_at_a_time(sensor):
    with sensor.frames() as frames:
        next(frames)
        with pytest.raises(qvd300.Busy) as caught:
            next(sensor.frames())
        assert caught.value.code == -1321
        with pytest.raises(qvd300.Busy):
            sensor.capture()
    assert not sensor.scanning


def test_closing_the_sensor_ends_its_scan():
    sensor = qvd300.Sensor(simulated=True)
    frames = sensor.frames()
    next(frames)
    sensor.close()
    assert not sensor.scanning
    with pytest.raises(StopIteration):
        next(frames)


def test_the_library_writes_frames_straight_into_the_array(sensor):
    # No buffer in between: the pointer GetFrame receives is the array's own memory.
    seen = []

    @ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
    def get_frame(address):
        seen.append(address)
        ctypes.memset(address, 7, 316 * 354)
        return 0

    with sensor.frames() as frames:
        next(frames)
        frames._get_frame = get_frame
        image = next(frames)
    assert seen == [image.__array_interface__["data"][0]] and (image == 7).all()
