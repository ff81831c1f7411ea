"""Images of the wrong kind are refused before the library reads them; strided ones are copied."""
import numpy as np
import pytest

METHODS = ["quality", "iso_template", "ansi_template", "bmp", "finger_image_record", "wsq"]

BAD_IMAGES = [
    ("list", [[0] * 316] * 354, TypeError),
    ("bytes", bytes(316 * 354), TypeError),
    ("float32", np.zeros((354, 316), np.float32), TypeError),
    ("int16", np.zeros((354, 316), np.int16), TypeError),
    ("width and height swapped", np.zeros((316, 354), np.uint8), ValueError),
    ("one column short", np.zeros((354, 315), np.uint8), ValueError),
    ("flat", np.zeros(354 * 316, np.uint8), ValueError),
    ("three channels", np.zeros((354, 316, 3), np.uint8), ValueError),
]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("why, image, error", BAD_IMAGES, ids=[b[0] for b in BAD_IMAGES])
def test_bad_images_are_refused(sensor, method, why, image, error):
    with pytest.raises(error):
        getattr(sensor, method)(image)


def test_a_plain_image_is_taken(sensor):
    # The other half of the checks: a right-sized array from elsewhere works.
    image = np.full((354, 316), 255, np.uint8)
    assert len(sensor.bmp(image)) == 354 * 316 + 1078
    assert len(sensor.wsq(image[:, :])) > 0


@pytest.mark.parametrize("method", ["iso_template", "bmp", "finger_image_record"])
def test_strided_arrays_are_copied_not_refused(captured, method):
    image = np.ascontiguousarray(captured.image)
    wide = np.zeros((354, 632), np.uint8)
    wide[:, ::2] = image
    views = [wide[:, ::2], np.asfortranarray(image), np.ascontiguousarray(image.T).T]
    sensor = captured.sensor
    expected = getattr(sensor, method)(image)
    for view in views:
        assert not view.flags.c_contiguous
        assert getattr(sensor, method)(view) == expected
