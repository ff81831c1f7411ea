"""Result codes of the SDK as Python exceptions.

Every non-zero result of a library call is raised as a subclass of
:class:`Error` that carries the code, its symbolic name and the explanation
that the SDK's README gives for it.
"""
from __future__ import annotations

from pathlib import Path
from typing import Dict, NamedTuple, Sequence, Tuple, Type


class ResultInfo(NamedTuple):
    """The symbolic name and the explanation of one result code."""

    name: str
    explanation: str


class Error(Exception):
    """A library call returned a non-zero result code (the base of every error of the package).

    Attributes:
        code: the result code the library returned.
        name: its symbolic name, for example ``QVD300_E_NO_DEVICE``.
        explanation: what the code means.
        operation: what the binding was doing when the call failed.
        advice: what to do about it ("" when there is nothing to advise).
    """

    def __init__(self, code: int, operation: str = "", hint: str = "") -> None:
        info = describe(code)
        self.code: int = code
        self.name: str = info.name
        self.explanation: str = info.explanation
        self.operation: str = operation
        self.advice: str = hint or _ADVICE.get(code, "")
        text = f"{info.name} ({code}): {info.explanation}"
        if operation:
            text = f"{operation}: {text}"
        if self.advice:
            text = f"{text}; {self.advice}"
        super().__init__(text)

    def __str__(self) -> str:  # also for the subclasses that derive from KeyError
        return str(self.args[0]) if self.args else ""


class InvalidParam(Error, ValueError):
    """An argument lies outside its allowed values (rotation, match rotation)."""


class NotCapturing(Error):
    """The quality was computed, but no scan is running.

    Attributes:
        result: the rating that was computed all the same.
    """

    result: object = None


class NoMemory(Error):
    """A buffer or the USB device object could not be made."""


class NullBuffer(Error):
    """The serial-number buffer was null."""


class Internal(Error):
    """An unexpected failure inside the library, or a frame build took over a second."""


class NotSupported(Error):
    """The sensor cannot do that (live-finger detection)."""


class BadTemplate(Error):
    """The template made is shorter than 90 bytes: too few minutiae."""


class Timeout(Error, TimeoutError):
    """No frame was good enough before the capture's time limit ran out."""


class UnsupportedDevice(Error):
    """A listed USB device carries ids the library does not accept."""


class NoDevice(Error):
    """No accepted sensor, the sensor was lost, or its firmware is unknown."""


class NotInitialised(Error):
    """The library is not initialised: no sensor is open."""


class BadConfig(Error):
    """The sensor's configuration record is invalid."""


class Busy(Error):
    """A capture is starting, running or stopping."""


class EngineError(Error):
    """The template engine refused (codes 1200 to 1204)."""


class WsqError(Error):
    """The WSQ encoder failed (small negative codes), or the decoder refused the data (-1601 to -1606)."""


class LibraryNotFound(Error, OSError):
    """A library of the SDK is not where the binding looked for it, or does not load.

    Attributes:
        library: the file looked for, for example ``libiengine_ansi_iso.so``.
        tried: the folders it was looked for in, first first.
    """

    def __init__(self, message: str, library: str = "", tried: Sequence[Path] = ()) -> None:
        self.code = 0
        self.name = "QVD300_LIBRARY_NOT_FOUND"
        self.explanation = message
        self.operation = "load the SDK"
        self.advice = ""
        self.library: str = library
        self.tried: Tuple[Path, ...] = tuple(tried)
        Exception.__init__(self, message)


class GalleryError(Error):
    """The identification library refused (codes -1501 to -1514).

    Attributes:
        index: after Gallery.enrol_many, the item refused (-1: the whole batch).
    """

    index: int = -1


class NotEnrolled(GalleryError, KeyError):
    """No such subject in the gallery, or no such finger of it."""


class GalleryReadOnly(GalleryError):
    """The gallery was opened read-only or its file cannot be written."""


class GalleryLocked(GalleryError):
    """Another process holds the gallery file locked."""


# Code, name, explanation (the README's table) and class of the library's own codes.
_SDK_CODES: Dict[int, Tuple[str, str, Type[Error]]] = {
    -1101: ("QVD300_E_INVALID_PARAM", "rotation not 0 or 180; match rotation outside 0..180", InvalidParam),
    -1114: ("QVD300_E_NOT_CAPTURING", "the quality was computed, but no scan is running", NotCapturing),
    -1120: ("QVD300_E_NO_MEMORY", "a buffer or the USB device object could not be made", NoMemory),
    -1121: ("QVD300_E_NULL_BUFFER", "the serial-number buffer is null", NullBuffer),
    -1122: ("QVD300_E_INTERNAL", "unexpected failure, or the frame builder took over 1000 ms", Internal),
    -1134: ("QVD300_E_NOT_SUPPORTED", "live-finger detection is not available", NotSupported),
    -1135: ("QVD300_E_BAD_TEMPLATE", "the template made is shorter than 90 bytes", BadTemplate),
    -1140: ("QVD300_E_TIMEOUT", "the auto-capture time limit ran out", Timeout),
    -1142: ("QVD300_E_UNSUPPORTED_DEVICE", "a listed USB device carries ids the library does not accept",
            UnsupportedDevice),
    -1307: ("QVD300_E_NO_DEVICE", "no accepted sensor, sensor lost, or unknown firmware", NoDevice),
    -1309: ("QVD300_E_NOT_INITIALISED", "QVD300Init has not succeeded", NotInitialised),
    -1314: ("QVD300_E_BAD_CONFIG", "the sensor's configuration record is invalid", BadConfig),
    -1321: ("QVD300_E_BUSY", "a capture is starting, running or stopping", Busy),
}

# The template engine's codes, as iengine_ansi_iso.h describes them.
_ENGINE_CODES: Dict[int, Tuple[str, str]] = {
    1200: ("IENGINE_E_NOT_IMPLEMENTED", "the operation is not available in this build"),
    1201: ("IENGINE_E_BAD_ARGUMENT", "null pointer or a size out of range"),
    1202: ("IENGINE_E_BAD_TEMPLATE", "a template that does not parse or holds no minutiae"),
    1203: ("IENGINE_E_NO_MEMORY", "the engine ran out of memory"),
    1204: ("IENGINE_E_BAD_PARAMETER", "unknown template parameter number"),
}

# The identification library's codes, as qvd300id.h describes them.
_GALLERY_CODES: Dict[int, Tuple[str, str, Type[Error]]] = {
    -1501: ("QVD300ID_E_ARGUMENT", "an argument is out of range", GalleryError),
    -1502: ("QVD300ID_E_BAD_TEMPLATE", "the template does not parse, or is shorter than its header declares",
            GalleryError),
    -1503: ("QVD300ID_E_NO_MINUTIAE", "the template parses but holds no minutia: nothing to match", GalleryError),
    -1504: ("QVD300ID_E_BAD_ID", "subject id empty, longer than 255 bytes or not valid UTF-8", GalleryError),
    -1505: ("QVD300ID_E_NOT_FOUND", "no such subject, or no such finger of it", NotEnrolled),
    -1506: ("QVD300ID_E_NOT_GALLERY", "the file is not a gallery", GalleryError),
    -1507: ("QVD300ID_E_VERSION", "the gallery declares a schema version this library does not know", GalleryError),
    -1508: ("QVD300ID_E_READ_ONLY", "the gallery was opened read-only or its file cannot be written",
            GalleryReadOnly),
    -1509: ("QVD300ID_E_LOCKED", "another process holds the gallery file locked", GalleryLocked),
    -1510: ("QVD300ID_E_FULL", "the disk, or the gallery's size limit, is full", GalleryError),
    -1511: ("QVD300ID_E_IO", "the file cannot be opened, read or written, or it is damaged", GalleryError),
    -1512: ("QVD300ID_E_CORRUPT", "a stored template does not parse: the file was changed by someone else",
            GalleryError),
    -1513: ("QVD300ID_E_NO_MEMORY", "the identification library ran out of memory", GalleryError),
    -1514: ("QVD300ID_E_INTERNAL", "unexpected failure in the identification library", GalleryError),
    -1515: ("QVD300ID_E_RECOVERY", "a writer stopped mid-change and this process cannot write the gallery's file "
            "and folder to roll the change back", GalleryError),
}

# The WSQ encoder has no names of its own; these group its codes by what a
# caller can change, as the command-line tool names them.
_WSQ_NAMES: Dict[int, str] = {
    **dict.fromkeys((-2, -3, -4, -10, -12, -13, -48, -90, -94), "WSQ_E_NO_MEMORY"),
    -11: "WSQ_E_BLOCK_SIZES",
    -32: "WSQ_E_OVERFLOW",
    -33: "WSQ_E_OVERFLOW",
    -82: "WSQ_E_FILTER",
    -83: "WSQ_E_FILTER",
    -86: "WSQ_E_BIN_WIDTH",
    -87: "WSQ_E_BIN_WIDTH",
    -91: "WSQ_E_IMAGE_TOO_LARGE",
    -95: "WSQ_E_IMAGE_SIZE",
    -96: "WSQ_E_BITRATE",
    -97: "WSQ_E_COEFF_RANGE",
    # The image library's decoder: the data are not a codestream it reads.
    -1601: "QVD300IMG_E_WSQ_TRUNCATED",
    -1602: "QVD300IMG_E_WSQ_MARKER",
    -1603: "QVD300IMG_E_WSQ_SEGMENT",
    -1604: "QVD300IMG_E_WSQ_UNSUPPORTED",
    -1605: "QVD300IMG_E_WSQ_HUFFMAN",
    -1606: "QVD300IMG_E_WSQ_SIZE",
}
_WSQ_EXPLANATIONS: Dict[int, str] = {
    -32: "the codestream would outgrow the image",
    -33: "the codestream would outgrow the image",
    -95: "the image is outside 81 to 32767 pixels a side",
    -96: "the bit rate is not a number the encoder can use",
    -97: "a quantized value does not fit 16 bits: the bit rate is too high for the image's detail",
    -1601: "the data end inside a segment or block",
    -1602: "an unexpected or unknown marker: the data are not a WSQ codestream",
    -1603: "a segment's fields are inconsistent",
    -1604: "the codestream uses a WSQ feature this decoder does not handle",
    -1605: "the entropy-coded data cannot be decoded",
    -1606: "the image size is zero, too large, or more than the coded data hold (a file cut short)",
}

# What a caller can do about a code, as the README advises it; raised errors
# carry it unless the call gives advice of its own.
_ADVICE: Dict[int, str] = {
    -1135: "too few minutiae were found: capture again with the finger pressed flat over the whole window, "
           "or raise min_quality",
    -1140: "place a finger on the sensor, or allow more time (timeout=) or a lower min_quality=",
    -1307: "connect a sensor (and check the udev rule), or use Sensor(simulated=True)",
    -1309: "open a Sensor first",
    -1321: "stop the running frames() stream first",
    1202: "the template does not parse or holds no minutiae: make it again from a better image",
    -32: "lower the bit rate",
    -33: "lower the bit rate",
    -95: "encode an image of 81 to 32767 pixels a side",
    -96: "give a bit rate of 0.01 to 8 bits per pixel, near 0.75",
    -97: "lower the bit rate (fingerprints encode at up to about 5 bits per pixel)",
    -1515: "open the gallery once read-write, as a user who can write its file and folder, to roll the "
           "unfinished change back",
    -1601: "the file was cut short: copy or download it again whole",
    -1602: "give the bytes of a .wsq file (images in PNG, PGM, BMP or TIFF are read with read_image)",
    -1603: "the file is damaged: make it again from the image",
    -1605: "the file is damaged: make it again from the image",
    -1606: "the file is damaged or cut short: copy it again whole, or make it again from the image",
}


def describe(code: int) -> ResultInfo:
    """The name and explanation of a result code (also of codes the SDK does not know)."""
    if code == 0:
        return ResultInfo("QVD300_OK", "success")
    if code in _SDK_CODES:
        name, text, _ = _SDK_CODES[code]
        return ResultInfo(name, text)
    if code in _GALLERY_CODES:
        name, text, _ = _GALLERY_CODES[code]
        return ResultInfo(name, text)
    if code in _ENGINE_CODES:
        return ResultInfo(*_ENGINE_CODES[code])
    if code in _WSQ_NAMES:
        return ResultInfo(_WSQ_NAMES[code], _WSQ_EXPLANATIONS.get(code, "the encoder's own failure"))
    return ResultInfo(f"UNKNOWN_{code}", "a result code this binding does not know")


def error_class(code: int) -> Type[Error]:
    """The exception class raised for a result code."""
    if code in _SDK_CODES:
        return _SDK_CODES[code][2]
    if code in _GALLERY_CODES:
        return _GALLERY_CODES[code][2]
    if code in _ENGINE_CODES:
        return EngineError
    if code in _WSQ_NAMES:
        return WsqError
    return Error


def check(code: int, operation: str, hint: str = "") -> None:
    """Raises the matching :class:`Error` for a non-zero result code."""
    if code != 0:
        raise error_class(code)(code, operation, hint)


def sdk_codes() -> Dict[int, ResultInfo]:
    """Every result code of the library itself, with its name and explanation."""
    return {code: ResultInfo(name, text) for code, (name, text, _) in _SDK_CODES.items()}

