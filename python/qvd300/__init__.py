"""qvd300: the QVD300 fingerprint sensor SDK from Python.

A thin layer over the SDK's C libraries (loaded with ctypes); images are
NumPy uint8 arrays of shape (height, width)::

    import qvd300
    with qvd300.Sensor(simulated=True) as sensor:
        capture = sensor.capture(timeout=10.0, min_quality=50)
    print(capture.quality, qvd300.match(capture.iso, capture.iso))

Images from files need no sensor::

    image, ppi = qvd300.read_image("finger.tif", with_ppi=True)
    print(qvd300.match(qvd300.iso_template(image, ppi or 500), capture.iso))

Every non-zero result code of the library is raised as a subclass of
:class:`qvd300.Error`; wrong types, sizes and ranges raise TypeError or
ValueError before the library is called.
"""
from ._native import LIBRARY_ENV
from .errors import (BadConfig, BadTemplate, Busy, EngineError, Error, GalleryError, GalleryLocked,
                     GalleryReadOnly, Internal, InvalidParam, LibraryNotFound, NoDevice, NoMemory, NotEnrolled,
                     NotCapturing, NotInitialised, NotSupported, NullBuffer, ResultInfo, Timeout,
                     UnsupportedDevice, WsqError, describe)
from .fingerprints import ansi_template, bmp, finger_image_record, iso_template
from .gallery import Candidate, EnrolledFinger, Gallery, GalleryStats
from .imagefiles import read_image, write_image, write_pgm
from .sensor import Capture, FrameStream, Quality, Sensor, SensorInfo, Size
from .templates import (THRESHOLD_FMR_0_01, THRESHOLD_FMR_0_1, THRESHOLD_FMR_1, declared_length, match,
                        template_format)
from .wsq import wsq_decode, wsq_encode

__version__ = "9.0.22"

__all__ = [
    "BadConfig", "BadTemplate", "Busy", "Candidate", "Capture", "EngineError", "EnrolledFinger", "Error",
    "FrameStream", "Gallery", "GalleryError", "GalleryLocked", "GalleryReadOnly", "GalleryStats", "Internal",
    "InvalidParam", "NotEnrolled", "LIBRARY_ENV", "LibraryNotFound", "NoDevice", "NoMemory", "NotCapturing", "NotInitialised",
    "NotSupported", "NullBuffer", "Quality", "ResultInfo", "Sensor", "SensorInfo", "Size", "THRESHOLD_FMR_0_01",
    "THRESHOLD_FMR_0_1", "THRESHOLD_FMR_1", "Timeout", "UnsupportedDevice", "WsqError", "declared_length",
    "describe", "match", "read_image", "template_format", "write_pgm",
    "ansi_template", "bmp", "finger_image_record", "iso_template", "write_image", "wsq_decode", "wsq_encode",
]
