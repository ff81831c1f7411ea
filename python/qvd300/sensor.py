"""The sensor: opening and closing it, streaming frames, rating and capturing
fingers, and turning images into records."""
from __future__ import annotations

import ctypes
import math
import os
import time
import weakref
from ctypes import byref, c_int, c_void_p
from dataclasses import dataclass, field
from typing import Callable, Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _native, fingerprints, wsq
from .errors import Busy, NotCapturing, Timeout, check
from .imagefiles import read_image
from .images import Image, check_image
from .templates import ANSI, ISO
from .wsq import check_bitrate

SERIAL_SIZE = 10
INFO_SIZE = 7
TEMPLATE_SIZE = 1566
BMP_HEADER_SIZE = 1078
FIR_HEADER_SIZE = 46
SIMULATED_VARIANTS = (31, 33, 41, 52, 53, 54)

# Result codes the binding itself acts on.
NotCapturing_code = -1114
Timeout_code = -1140
NoDevice_code = -1307
Busy_code = -1321

Finger = Union[None, str, "os.PathLike[str]", Image]
Preview = Callable[[Image], object]


class Size(NamedTuple):
    """Width and height of every image the sensor hands out or takes back."""

    width: int
    height: int


class SensorInfo(NamedTuple):
    """Make and model of the attached sensor, and the SDK's version number."""

    make: str
    model: str
    sdk_version: int


class Quality(NamedTuple):
    """A rating of one image: quality value (0 and up), mean grey level, class 1 (best) to 5."""

    quality: int
    mean: int
    nfiq: int


def _number(value: object, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)


def _integer(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return int(value)


def _address(image: Image) -> int:
    return int(image.__array_interface__["data"][0])


class Sensor:
    """One fingerprint sensor, open from construction to :meth:`close`.

    Use it as a context manager::

        with qvd300.Sensor(simulated=True) as sensor:
            capture = sensor.capture()

    The library serves one sensor per process, so only one Sensor of a build
    (USB or simulated) may be open at a time. The library does not serialise
    calls either: use a Sensor from one thread at a time.

    Args:
        simulated: use the simulated-sensor build of the library instead of
            the sensor on USB.
        library_dir: the folder that holds libQVD300Dll.so and the engine
            (see qvd300._native for where it is looked for otherwise).
        variant: simulated sensor only: 31, 33, 41, 52, 53 or 54.
        finger: simulated sensor only: what lies on it. None for the built-in
            synthetic fingerprint, "none" for no finger, a uint8 array of
            shape (height, width), or the path of an 8-bit grey PGM, PNG,
            BMP or TIFF file.

    Raises:
        NoDevice: no sensor found; other :class:`Error` subclasses when the
            library cannot open it.
    """

    def __init__(self, simulated: bool = False, *, library_dir: Optional[_native.PathLike] = None,
                 variant: int = 52, finger: Finger = None) -> None:
        self._native: Optional[_native.Native] = None
        # Where the image library is looked for, as the sensor's library was.
        self._library_dir = library_dir
        # The running stream, weakly: a loop left by break or an exception
        # drops the last reference to its stream, which then stops the scan.
        self._stream_ref: Optional["weakref.ref[FrameStream]"] = None
        picture = self._simulated_finger(simulated, variant, finger)
        native = _native.load(simulated, library_dir)
        with native.lock:
            if native.owner is not None and native.owner() is not None:
                raise RuntimeError(f"a Sensor on {native.path} is already open in this process; close it first")
            if simulated:
                native.plug_simulated(variant, picture)
            buf = ctypes.create_string_buffer(SERIAL_SIZE)
            hint = ("the simulated bus holds no sensor of that variant" if simulated else
                    "connect a sensor (and check the udev rule), or use Sensor(simulated=True)")
            rc = native.lib.QVD300Init(buf)
            if rc != 0:
                native.lib.QVD300Uninit()
                check(rc, "open the sensor", hint if rc == NoDevice_code else "")
            width, height = native.lib.QVD300GetWidth(), native.lib.QVD300GetHeight()
            if width <= 0 or height <= 0:
                native.lib.QVD300Uninit()
                check(width if width <= 0 else height, "read the image size")
            native.owner = weakref.ref(self)  # a sensor nobody holds is closed when collected
        self._native = native
        self.simulated: bool = simulated
        """True for the simulated sensor."""
        self.serial: str = buf.raw.decode("ascii", "replace")
        """The sensor's 10-character serial number."""
        self.size: Size = Size(width, height)
        """Width and height of the images; arrays have shape (height, width)."""

    @staticmethod
    def _simulated_finger(simulated: bool, variant: int, finger: Finger) -> Optional[Tuple[bytes, int, int]]:
        if not simulated:
            if finger is not None or variant != 52:
                raise ValueError("variant and finger apply only to Sensor(simulated=True)")
            return None
        if _integer(variant, "variant") not in SIMULATED_VARIANTS:
            raise ValueError(f"variant must be one of {SIMULATED_VARIANTS}, not {variant}")
        if finger is None:
            return None
        if isinstance(finger, str) and finger == "none":
            return (bytes([255]) * 300 * 300, 300, 300)
        if isinstance(finger, (str, os.PathLike)):
            finger = read_image(finger)
        if not isinstance(finger, np.ndarray) or finger.ndim != 2:
            raise TypeError("finger must be None, 'none', a path or a 2-dimensional uint8 array")
        image = check_image(finger, finger.shape, "finger")
        return (image.tobytes(), image.shape[1], image.shape[0])

    # Opening and closing -------------------------------------------------

    def __enter__(self) -> "Sensor":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Stops a running scan and closes the sensor (QVD300Uninit). Closing twice is harmless."""
        native, self._native = self._native, None
        if native is None:
            return
        with native.lock:
            owner = native.owner() if native.owner is not None else None
            if owner is not None and owner is not self:
                return  # collected late: the library is another Sensor's by now
            stream = self._running_stream()
            if stream is not None:
                stream._abandon()
            native.lib.QVD300Uninit()
            native.owner = None

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self) -> bool:
        """True once the sensor was closed."""
        return self._native is None

    def _lib(self) -> ctypes.CDLL:
        if self._native is None:
            raise ValueError("the sensor is closed")
        return self._native.lib

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"serial {self.serial!r}, {self.size.width} x {self.size.height}"
        return f"<qvd300.Sensor {'simulated' if self.simulated else 'USB'}, {state}>"

    # Facts and settings --------------------------------------------------

    @property
    def shape(self) -> Tuple[int, int]:
        """(height, width): the shape of every image array."""
        return (self.size.height, self.size.width)

    @property
    def info(self) -> SensorInfo:
        """Make and model of the sensor and the SDK version; NoDevice when it is gone."""
        lib = self._lib()
        make, model = ctypes.create_string_buffer(16), ctypes.create_string_buffer(16)
        check(lib.QVD300GetInfo(make, model), "read the sensor's make and model")
        return SensorInfo(make.value.decode("ascii", "replace"), model.value.decode("ascii", "replace"),
                          lib.QVD300GetSDKVersion())

    @property
    def connected(self) -> bool:
        """Whether an accepted sensor is attached now."""
        return bool(self._lib().QVD300DeviceConnected() == 0)

    @property
    def rotation(self) -> int:
        """0 or 180: the turn applied to every image built from now on."""
        self._lib()
        assert self._native is not None
        return self._native.rotation

    @rotation.setter
    def rotation(self, angle: int) -> None:
        lib = self._lib()
        angle = _integer(angle, "rotation")
        check(lib.QVD300RotateImage(angle), f"set the rotation to {angle}")
        assert self._native is not None
        self._native.rotation = angle

    def _running_stream(self) -> Optional["FrameStream"]:
        return self._stream_ref() if self._stream_ref is not None else None

    @property
    def scanning(self) -> bool:
        """Whether a scan (a :meth:`frames` stream) is running."""
        return self._running_stream() is not None

    # Frames, rating and capture -------------------------------------------

    def frames(self) -> "FrameStream":
        """An iterator of images while a scan runs.

        The scan starts with the first image asked for (StartXcan, which takes
        about 0.6 s) and stops when the loop ends, breaks or is left by an
        exception, or when the stream is closed. Each image is a new uint8
        array of shape (height, width) that the library wrote directly::

            for image in sensor.frames():
                if sensor.quality(image).quality > 60:
                    break
        """
        self._lib()
        return FrameStream(self)

    def quality(self, image: Image) -> Quality:
        """Rates an image against the one rated before it (QVD300GetQuality).

        Raises NotCapturing, with the rating in its `result`, when no scan
        runs: the rating is meaningful only between frames of one scan.
        """
        lib = self._lib()
        image = check_image(image, self.shape)
        q, mean, nfiq = c_int(0), c_int(0), c_int(0)
        rc = lib.QVD300GetQuality(_address(image), byref(q), byref(mean), byref(nfiq))
        result = Quality(q.value, mean.value, nfiq.value)
        if rc == NotCapturing_code:
            error = NotCapturing(rc, "rate the image")
            error.result = result
            raise error
        check(rc, "rate the image")
        return result

    def capture(self, timeout: float = 10.0, min_quality: int = 50,
                preview: Optional[Preview] = None) -> "Capture":
        """Scans until a frame's quality exceeds `min_quality`, then makes both templates.

        Args:
            timeout: seconds, counted from before the scan starts (which takes
                about 0.6 s); at least one frame is always taken and rated.
            min_quality: the quality a frame must exceed, 0 to 100.
            preview: called with each frame (a read-only uint8 array) before
                it is rated. An exception it raises stops the scan and is
                raised from here.

        Raises:
            Timeout: no frame was good enough in time (also when the frame
                that beat `min_quality` came after the limit).
            BadTemplate: the accepted frame gave a template shorter than 90 bytes.
            Busy: a :meth:`frames` stream is running.
            TypeError, ValueError: at once, before the scan starts, for a
                timeout that is not a finite number of seconds from 0 or a
                min_quality outside 0..100.
        """
        limit = _number(timeout, "timeout")
        if not limit >= 0 or math.isinf(limit):
            raise ValueError(f"timeout must be a finite number of seconds, 0 or more, not {timeout}")
        least = _integer(min_quality, "min_quality")
        if not 0 <= least <= 100:
            raise ValueError(f"min_quality must lie in 0..100, not {least}")
        if preview is not None and not callable(preview):
            raise TypeError("preview must be callable")
        lib = self._lib()
        start = time.monotonic()
        q, mean, nfiq = c_int(0), c_int(0), c_int(0)
        with self.frames() as stream:
            for image in stream:
                if preview is not None:
                    view = image.view()
                    view.flags.writeable = False
                    preview(view)
                # Only a lost sensor or a closed library is an error here; a
                # failed engine score still rates the frame.
                rc = lib.QVD300GetQuality(_address(image), byref(q), byref(mean), byref(nfiq))
                if rc < 0 and rc != NotCapturing_code:
                    check(rc, "rate a frame")
                if time.monotonic() - start > limit:
                    raise Timeout(Timeout_code, f"capture within {limit:g} s")
                if q.value > least:
                    break
        frame = image
        frame.flags.writeable = False
        return Capture(self, frame, q.value, nfiq.value, self.iso_template(frame), self.ansi_template(frame))

    # Records ---------------------------------------------------------------

    def _template(self, image: Image, fmt: str) -> bytes:
        lib = self._lib()
        image = check_image(image, self.shape)
        buf = ctypes.create_string_buffer(TEMPLATE_SIZE)
        size = c_int(0)
        extract = lib.QVD300ExtractISOTemplate if fmt == ISO else lib.QVD300ExtractANSITemplate
        check(extract(_address(image), buf, byref(size)), f"make the {fmt.upper()} template")
        return buf.raw[:size.value]

    def iso_template(self, image: Image) -> bytes:
        """ISO/IEC 19794-2 minutiae template of an image of the sensor's size."""
        return self._template(image, ISO)

    def ansi_template(self, image: Image) -> bytes:
        """ANSI INCITS 378 minutiae template of an image of the sensor's size."""
        return self._template(image, ANSI)

    def bmp(self, image: Image) -> bytes:
        """The image as an 8-bit grey Windows bitmap file."""
        lib = self._lib()
        image = check_image(image, self.shape)
        width, height = self.size
        buf = ctypes.create_string_buffer(width * height + BMP_HEADER_SIZE)
        check(lib.QVD300ConvertRawToBmp(_address(image), buf, height, width), "make the bitmap")
        return buf.raw

    def finger_image_record(self, image: Image, position: int = 0) -> bytes:
        """ISO/IEC 19794-4:2005 finger image record; `position` 0 (unknown) to 10."""
        lib = self._lib()
        image = check_image(image, self.shape)
        position = fingerprints.finger_position(position)
        width, height = self.size
        buf = ctypes.create_string_buffer(width * height + FIR_HEADER_SIZE)
        length = c_int(0)
        check(lib.QVD300ExtractISOImage(_address(image), buf, byref(length), position),
              "make the finger image record")
        return buf.raw[:length.value]

    def wsq(self, image: Image, bitrate: float = 0.75) -> bytes:
        """WSQ codestream of the image at `bitrate` bits per pixel (0.01 to 8; 0.75 is usual).

        Raises:
            TypeError, ValueError: a bit rate that is not a number in 0.01..8.
            WsqError: the encoder failed (-97, -32, -33: lower the bit rate).
        """
        lib = self._lib()
        image = check_image(image, self.shape)
        rate = check_bitrate(bitrate)
        data, length = c_void_p(None), c_int(0)
        check(lib.QVD300ExtractWSQImage(_address(image), byref(data), byref(length), rate),
              f"encode WSQ at {rate:g} bits per pixel")
        address = data.value
        assert address is not None  # written on success
        try:
            return ctypes.string_at(address, length.value)
        finally:
            _native.c_free(address)


class FrameStream(Iterator[Image]):
    """Frames of one scan; see :meth:`Sensor.frames`. Also a context manager."""

    def __init__(self, sensor: Sensor) -> None:
        self._sensor = sensor
        self._state = "new"  # new, running, stopped

    def _start(self) -> None:
        sensor = self._sensor
        lib = sensor._lib()
        if sensor._running_stream() is not None:
            raise Busy(Busy_code, "start a scan")
        check(lib.QVD300StartXcan(), "start the scan")
        sensor._stream_ref = weakref.ref(self)
        self._state = "running"
        self._lib = lib
        self._shape = sensor.shape
        self._get_frame = lib.QVD300GetFrame

    def __enter__(self) -> "FrameStream":
        if self._state == "new":
            self._start()
        return self

    def __exit__(self, kind: object, value: object, tb: object) -> None:
        if kind is None:
            self.close()
        else:
            self._stop(raising=False)  # the exception in flight says more

    def __iter__(self) -> "FrameStream":
        return self

    def __next__(self) -> Image:
        if self._state != "running":
            if self._state == "stopped":
                raise StopIteration
            self._start()
        # Zeroed: a frame skipped because an earlier build still runs is left unwritten.
        image = np.zeros(self._shape, np.uint8)
        rc = self._get_frame(image.__array_interface__["data"][0])
        if rc != 0:
            self._stop(raising=False)
            check(rc, "get a frame")
        return image

    def close(self) -> None:
        """Stops the scan (StopXcan); raises when the sensor was gone after the stop."""
        self._stop(raising=True)

    def _stop(self, raising: bool) -> None:
        if self._state != "running":
            self._state = "stopped"
            return
        self._state = "stopped"
        self._sensor._stream_ref = None
        rc = self._lib.QVD300StopXcan()
        if raising:
            check(rc, "stop the scan")

    def _abandon(self) -> None:
        # The sensor is closing: Uninit stops the scan itself.
        self._state = "stopped"
        self._sensor._stream_ref = None

    def __del__(self) -> None:
        try:
            if self._state == "running" and not self._sensor.closed:
                self._stop(raising=False)
        except Exception:
            pass


@dataclass(frozen=True)
class Capture:
    """One captured finger: the image, its rating and both templates.

    The bitmap, the finger image record and the WSQ codestream are image
    work and are made whenever asked, also after the sensor is closed.
    """

    sensor: Sensor = field(repr=False)
    image: Image = field(repr=False)
    """uint8 array of shape (height, width), read-only."""
    quality: int = 0
    """Quality value of the accepted frame."""
    nfiq: int = 5
    """Quality class of the accepted frame, 1 (best) to 5."""
    iso: bytes = field(default=b"", repr=False)
    """ISO/IEC 19794-2 minutiae template."""
    ansi: bytes = field(default=b"", repr=False)
    """ANSI INCITS 378 minutiae template."""

    def bmp(self) -> bytes:
        """The image as an 8-bit grey Windows bitmap file (needs no open sensor)."""
        return fingerprints.bmp(self.image)

    def finger_image_record(self, position: int = 0) -> bytes:
        """ISO/IEC 19794-4:2005 finger image record; `position` 0 (unknown) to 10 (needs no open sensor)."""
        return fingerprints.finger_image_record(self.image, position)

    def wsq(self, bitrate: float = 0.75) -> bytes:
        """WSQ codestream of the image at `bitrate` bits per pixel (0.01 to 8; 0.75 is usual).

        The same bytes as :meth:`Sensor.wsq` gives for the image, at 500 ppi;
        needs no open sensor (the image library encodes it).
        """
        return wsq.wsq_encode(self.image, bitrate, library_dir=self.sensor._library_dir)
