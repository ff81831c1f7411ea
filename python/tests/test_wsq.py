"""WSQ without a sensor: qvd300.wsq_encode and wsq_decode through the image library."""
import numpy as np
import pytest

import qvd300
from conftest import data_file
from test_records import wsq_frame_size


def nist_comment(codestream):
    """The name/value lines of the NIST comment that follows the start of image."""
    assert codestream[2:4] == b"\xff\xa8"
    length = int.from_bytes(codestream[4:6], "big")
    text = codestream[6:4 + length].decode("ascii")
    return dict(line.split(" ", 1) for line in text.split("\n"))


def fvc(set_name):
    return qvd300.read_image(data_file("fvc", set_name, "101_1.png"))


# 81 x 81 is the least the encoder takes; 203 wide is no multiple of 8 (the
# decomposition halves it unevenly five times).
IMAGES = {
    "81x81": lambda: fvc("fvc2002_db3_b")[100:181, 100:181],
    "300x300": lambda: fvc("fvc2002_db3_b"),
    "388x374": lambda: fvc("fvc2002_db1_b"),
    "203x150": lambda: fvc("fvc2002_db1_b")[100:250, 90:293],
}


@pytest.mark.parametrize("name", list(IMAGES))
@pytest.mark.parametrize("bitrate, ppi, tolerance", [(0.75, 500, 8.0), (2.25, 1000, 5.0), (0.3, 250, 20.0)])
def test_encoded_images_decode_close_to_themselves(name, bitrate, ppi, tolerance):
    image = IMAGES[name]()  # a slice: strided, copied by the call
    h, w = image.shape
    data = qvd300.wsq_encode(image, bitrate, ppi)
    assert data[:2] == b"\xff\xa0" and data[-2:] == b"\xff\xa1"
    assert wsq_frame_size(data) == (w, h)
    comment = nist_comment(data)
    assert (comment["PIX_WIDTH"], comment["PIX_HEIGHT"], comment["PPI"]) == (str(w), str(h), str(ppi))
    assert comment["WSQ_BITRATE"] == f"{bitrate:f}"
    back, declared = qvd300.wsq_decode(data, with_ppi=True)
    assert back.shape == (h, w) and back.dtype == np.uint8 and back.flags.writeable
    assert declared == ppi
    assert np.abs(back.astype(int) - image).mean() < tolerance
    assert np.array_equal(qvd300.wsq_decode(bytearray(data)), back)


def test_the_resolution_changes_only_the_comment():
    image = IMAGES["300x300"]()
    at_500, at_1000 = qvd300.wsq_encode(image), qvd300.wsq_encode(image, ppi=1000)
    assert len(at_1000) == len(at_500) + 1
    assert np.array_equal(qvd300.wsq_decode(at_500), qvd300.wsq_decode(at_1000))


def test_a_published_codestream_decodes_to_its_reference_pixels():
    data = data_file("wsq", "nist-fp-1.wsq").read_bytes()
    image, ppi = qvd300.wsq_decode(data, with_ppi=True)
    reference = qvd300.read_image(data_file("wsq", "nist-fp-1.decoded.pgm"))
    assert image.shape == reference.shape
    assert np.abs(image.astype(int) - reference).max() <= 1
    assert ppi in (500, None)


GREY = np.full((100, 100), 128, np.uint8)


@pytest.mark.parametrize("args, kwargs, error", [
    ((np.full((80, 100), 128, np.uint8),), {}, ValueError),
    ((np.full((100, 80), 128, np.uint8),), {}, ValueError),
    ((np.full((81, 32768), 128, np.uint8),), {}, ValueError),
    ((GREY, 0.009), {}, ValueError),
    ((GREY, 8.01), {}, ValueError),
    ((GREY, float("nan")), {}, ValueError),
    ((GREY, "0.75"), {}, TypeError),
    ((GREY, 0.75, 249), {}, ValueError),
    ((GREY, 0.75, 2001), {}, ValueError),
    ((GREY, 0.75, 500.0), {}, TypeError),
    ((GREY.astype(np.uint16),), {}, TypeError),
    ((GREY.tobytes(),), {}, TypeError),
], ids=["short", "narrow", "too wide", "rate low", "rate high", "rate nan", "rate text", "ppi low", "ppi high",
        "ppi float", "16-bit", "bytes"])
def test_arguments_are_checked_before_the_library_is_looked_for(tmp_path, args, kwargs, error):
    # An empty library folder: a call that got as far as the library would
    # raise LibraryNotFound instead.
    with pytest.raises(error):
        qvd300.wsq_encode(*args, library_dir=tmp_path, **kwargs)


@pytest.mark.parametrize("cut, code", [
    (None, -1602),  # a PNG file
    (0, -1601),
    (50, -1601),  # inside the NIST comment
    (0.5, -1606),  # inside the coded data: the frame is larger than the data
])
def test_what_is_not_whole_wsq_is_refused_with_advice(cut, code):
    whole = qvd300.wsq_encode(IMAGES["300x300"]())
    if cut is None:
        data = b"\x89PNG\r\n\x1a\n" + bytes(40)
    else:
        data = whole[:int(cut * len(whole)) if isinstance(cut, float) else cut]
    with pytest.raises(qvd300.WsqError) as caught:
        qvd300.wsq_decode(data)
    assert caught.value.code == code and caught.value.advice
    with pytest.raises(TypeError):
        qvd300.wsq_decode("not bytes")


@pytest.mark.parametrize("code, name, cls", [
    (-1515, "QVD300ID_E_RECOVERY", qvd300.GalleryError),
    (-1602, "QVD300IMG_E_WSQ_MARKER", qvd300.WsqError),
])
def test_new_codes_have_names_and_advice(code, name, cls):
    with pytest.raises(cls) as caught:
        qvd300.errors.check(code, "do it")
    assert caught.value.name == name and caught.value.advice
