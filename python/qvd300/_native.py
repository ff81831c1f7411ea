"""Finding and loading the SDK's shared libraries, and their C prototypes.

The libraries are looked for, in this order: in the folder the caller names
(or the environment variable QVD300_LIBRARY_DIR names); beside the package
when `cmake --install` put it there; in the build tree of a source checkout
(build/lib); in the usual system folders; and last by the system's own
library search. The simulated-sensor build of QVD300Dll has the same file
name as the USB one and lies in a folder of its own: qvd300/sim below the
library folder when installed, sim/ beside lib/ in a build tree.
"""
from __future__ import annotations

import ctypes
import os
import sys
import sysconfig
import threading
import weakref
from ctypes import POINTER, c_float, c_int, c_void_p
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

from . import _paths
from .errors import LibraryNotFound

LIBRARY_ENV = "QVD300_LIBRARY_DIR"
SDK_FILE = "libQVD300Dll.so"
ENGINE_FILE = "libiengine_ansi_iso.so"
SIM_PLUGIN_FILE = "libqvd300tool_sim.so"
IDENTIFY_FILE = "libqvd300id.so"
IMAGE_FILE = "libqvd300image.so"

PathLike = Union[str, "os.PathLike[str]"]
_PACKAGE_DIR = Path(__file__).resolve().parent


def _system_dirs() -> List[Path]:
    dirs = [Path("/usr/local/lib")]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        dirs += [Path("/usr/local/lib") / multiarch, Path("/usr/lib") / multiarch]
    return dirs + [Path("/usr/lib")]


def _named_dir(value: object, what: str) -> Path:
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{what} must be a path, not {type(value).__name__}")
    text = os.fspath(value)
    if (isinstance(text, str) and "\0" in text) or (isinstance(text, bytes) and b"\0" in text):
        raise ValueError(f"{what} holds a NUL character")
    return Path(os.fsdecode(text))


def _explicit_dir(library_dir: Optional[PathLike]) -> Optional[Tuple[Path, str]]:
    """The one folder the caller named (argument or environment), with how it was named."""
    if library_dir is not None:
        return _named_dir(library_dir, "library_dir"), "library_dir="
    if os.environ.get(LIBRARY_ENV):
        return _named_dir(os.environ[LIBRARY_ENV], LIBRARY_ENV), LIBRARY_ENV
    return None


def library_dirs(library_dir: Optional[PathLike] = None) -> List[Path]:
    """The folders searched for libQVD300Dll.so, the engine and the other libraries, first first."""
    named = _explicit_dir(library_dir)
    if named is not None:
        return [named[0]]
    dirs = []
    if _paths.LIBRARY_DIR is not None:
        dirs.append((_PACKAGE_DIR / _paths.LIBRARY_DIR).resolve())
    dirs.append(_PACKAGE_DIR.parent.parent / "build" / "lib")
    return dirs + _system_dirs()


def _sim_dirs(lib_dir: Path) -> List[Path]:
    return [lib_dir / "qvd300" / "sim", lib_dir.parent / "sim"]


def _find(dirs: Sequence[Path], file: str) -> Optional[Path]:
    for d in dirs:
        if (d / file).is_file():
            return d / file
    return None


_ALL_FILES = (SDK_FILE, ENGINE_FILE, IDENTIFY_FILE, IMAGE_FILE)


def _not_found(what: str, file: str, looked: Sequence[Path], library_dir: Optional[PathLike] = None) -> LibraryNotFound:
    places = ", ".join(str(p) for p in looked)
    named = _explicit_dir(library_dir)
    if named is not None:
        folder, how = named
        present = [f for f in _ALL_FILES if (folder / f).is_file()]
        if present:
            # A folder with some of the libraries: say which one is missing.
            return LibraryNotFound(f"{what} is missing from {folder} (named by {how}), which holds "
                                   f"{', '.join(present)}; copy {file} there too, or name the folder that "
                                   f"holds all of the SDK's libraries", file, looked)
        return LibraryNotFound(f"{what} not found: {folder} (named by {how}) holds none of the SDK's "
                               f"libraries; name the folder that holds {SDK_FILE} and {ENGINE_FILE} "
                               f"(build/lib in a build tree, <prefix>/lib when installed)", file, looked)
    return LibraryNotFound(f"{what} not found (looked in {places}, then the system's library path); build the "
                           f"SDK or install it, or name its library folder with library_dir= or {LIBRARY_ENV} "
                           f"(build/lib in a build tree, <prefix>/lib when installed)", file, looked)


def _open(path: Union[Path, str]) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(str(path))
    except OSError as e:
        raise LibraryNotFound(f"cannot load {path}: {e}", Path(str(path)).name) from e


def _prototype(lib: ctypes.CDLL, name: str, *argtypes: object) -> None:
    fn = getattr(lib, name)
    fn.argtypes = list(argtypes)
    fn.restype = c_int


_IntP = POINTER(c_int)


class _SimSensor(ctypes.Structure):
    _fields_ = [("variant", c_int), ("finger", c_void_p), ("width", c_int), ("height", c_int)]


class Native:
    """One loaded build of QVD300Dll (USB or simulated) with its engine.

    The library keeps one state per process, so at most one Sensor may have a
    build open at a time; `lock` and `owner` keep it so.
    """

    def __init__(self, sdk_path: Union[Path, str], engine: ctypes.CDLL, simulated: bool,
                 plugin: Optional[Path]) -> None:
        self.path = str(sdk_path)
        self.simulated = simulated
        self.engine = engine
        self._plugin_path = plugin
        self._plugin: Optional[ctypes.CDLL] = None
        # The plug-in puts the simulated sensor on the simulated bus; it has to
        # be loaded before the library looks at the bus.
        if plugin is not None:
            self._plugin = _open(plugin)
            self._plugin.qvdtool_sim_plug.argtypes = [POINTER(_SimSensor)]
            self._plugin.qvdtool_sim_plug.restype = c_int
        lib = _open(sdk_path)
        self.lib = lib
        for name in ("QVD300Uninit", "QVD300GetSDKVersion", "QVD300GetWidth", "QVD300GetHeight",
                     "QVD300DeviceConnected", "QVD300StartXcan", "QVD300StopXcan", "QVD300IsLive"):
            _prototype(lib, name)
        _prototype(lib, "QVD300Init", c_void_p)
        _prototype(lib, "QVD300ReadSerial", c_void_p)
        _prototype(lib, "QVD300GetInfo", c_void_p, c_void_p)
        _prototype(lib, "QVD300RotateImage", c_int)
        _prototype(lib, "QVD300GetFrame", c_void_p)
        _prototype(lib, "QVD300GetQuality", c_void_p, _IntP, _IntP, _IntP)
        _prototype(lib, "QVD300ExtractISOTemplate", c_void_p, c_void_p, _IntP)
        _prototype(lib, "QVD300ExtractANSITemplate", c_void_p, c_void_p, _IntP)
        _prototype(lib, "QVD300ConvertRawToBmp", c_void_p, c_void_p, c_int, c_int)
        _prototype(lib, "QVD300ExtractISOImage", c_void_p, c_void_p, _IntP, c_int)
        _prototype(lib, "QVD300ExtractWSQImage", c_void_p, POINTER(c_void_p), _IntP, c_float)
        self.lock = threading.Lock()
        self.owner: Optional["weakref.ref[object]"] = None
        # The library has no getter for its rotation setting, which lasts
        # from one Init to the next; this mirrors it (0 at load).
        self.rotation = 0

    def plug_simulated(self, variant: int, finger: Optional[Tuple[bytes, int, int]]) -> None:
        """Puts a fresh simulated sensor of `variant` on the bus, with `finger` (pixels, width, height)."""
        if self._plugin is None:
            if variant == 52 and finger is None:
                return  # the bus starts with this sensor
            raise LibraryNotFound(f"the simulated-sensor plug-in {SIM_PLUGIN_FILE} is missing beside "
                                  f"{self.path}; without it only variant 52 with the synthetic finger works",
                                  SIM_PLUGIN_FILE, [Path(self.path).parent])
        if finger is None:
            spec = _SimSensor(variant, None, 0, 0)
            rc = self._plugin.qvdtool_sim_plug(ctypes.byref(spec))
        else:
            pixels, width, height = finger
            buf = ctypes.create_string_buffer(pixels, len(pixels))
            spec = _SimSensor(variant, ctypes.cast(buf, c_void_p), width, height)
            rc = self._plugin.qvdtool_sim_plug(ctypes.byref(spec))
        if rc != 0:
            raise RuntimeError("the simulated sensor could not be set up")


_loaded: Dict[Tuple[str, bool], Native] = {}
_engines: Dict[str, ctypes.CDLL] = {}
_load_lock = threading.Lock()


def _engine_in(lib_dir: Optional[Path], library_dir: Optional[PathLike] = None) -> ctypes.CDLL:
    if lib_dir is not None and not (lib_dir / ENGINE_FILE).is_file():
        raise _not_found(f"the template engine ({ENGINE_FILE})", ENGINE_FILE, [lib_dir], library_dir)
    path = str(lib_dir / ENGINE_FILE) if lib_dir is not None else ENGINE_FILE
    if path not in _engines:
        try:
            engine = _open(path)
        except LibraryNotFound as e:
            if lib_dir is not None:
                raise
            raise _not_found(f"the template engine ({ENGINE_FILE})", ENGINE_FILE, library_dirs(library_dir),
                             library_dir) from e
        _prototype(engine, "ISO_VerifyMatch", ctypes.c_char_p, ctypes.c_char_p, c_int, _IntP)
        _prototype(engine, "ANSI_VerifyMatch", ctypes.c_char_p, ctypes.c_char_p, c_int, _IntP)
        _prototype(engine, "ISO_CreateTemplate", c_int, c_int, c_void_p, c_void_p)
        _prototype(engine, "ANSI_CreateTemplate", c_int, c_int, c_void_p, c_void_p)
        _prototype(engine, "ISO_GetTemplateParameter", c_void_p, c_int, _IntP)
        _prototype(engine, "ANSI_GetTemplateParameter", c_void_p, c_int, _IntP)
        _prototype(engine, "IEngine_MakeBMP", c_int, c_int, c_void_p, c_void_p, _IntP)
        _engines[path] = engine
    return _engines[path]


def load(simulated: bool = False, library_dir: Optional[PathLike] = None) -> Native:
    """The USB or the simulated build of QVD300Dll, loaded once per process and folder."""
    dirs = library_dirs(library_dir)
    with _load_lock:
        found = _find(dirs, SDK_FILE)
        named = _explicit_dir(library_dir)
        if found is None and named is not None:
            raise _not_found(f"the SDK ({SDK_FILE})", SDK_FILE, dirs, library_dir)
        lib_dir = found.parent if found is not None else None
        if simulated:
            if lib_dir is None:
                raise _not_found(f"the SDK ({SDK_FILE})", SDK_FILE, dirs, library_dir)
            sim = _find(_sim_dirs(lib_dir), SDK_FILE)
            if sim is None:
                raise LibraryNotFound(
                    f"the simulated-sensor build of {SDK_FILE} not found beside {found} (looked in "
                    f"{', '.join(str(d) for d in _sim_dirs(lib_dir))}); build the SDK with its simulated "
                    f"sensor (build/sim) or install it (<prefix>/lib/qvd300/sim)", SDK_FILE, _sim_dirs(lib_dir))
            sdk_path: Union[Path, str] = sim
            plugin = _find([sim.parent], SIM_PLUGIN_FILE)
        else:
            sdk_path = found if found is not None else SDK_FILE  # the system's search path
            plugin = None
        key = (str(sdk_path), simulated)
        if key not in _loaded:
            engine_lib = _engine_in(lib_dir, library_dir)
            try:
                _loaded[key] = Native(sdk_path, engine_lib, simulated, plugin)
            except LibraryNotFound as e:
                if found is not None:
                    raise
                raise _not_found(f"the SDK ({SDK_FILE})", SDK_FILE, dirs, library_dir) from e
        return _loaded[key]


def engine(library_dir: Optional[PathLike] = None) -> ctypes.CDLL:
    """The template engine library alone (templates, matching and bitmaps need no sensor)."""
    dirs = library_dirs(library_dir)
    with _load_lock:
        found = _find(dirs, ENGINE_FILE)
        if found is None and _explicit_dir(library_dir) is not None:
            raise _not_found(f"the template engine ({ENGINE_FILE})", ENGINE_FILE, dirs, library_dir)
        return _engine_in(found.parent if found is not None else None, library_dir)


_loaded: Dict[str, ctypes.CDLL] = {}


def _load_once(library_dir: Optional[PathLike], file: str, what: str,
               prototypes: Callable[[ctypes.CDLL], None]) -> ctypes.CDLL:
    """A library found as the others are, loaded once per file and given its `prototypes` then.

    Found nowhere, the system's loader has the last word; a `library_dir` that lacks it is an
    error that names it."""
    dirs = library_dirs(library_dir)
    with _load_lock:
        found = _find(dirs, file)
        if found is None and _explicit_dir(library_dir) is not None:
            raise _not_found(f"{what} ({file})", file, dirs, library_dir)
        path = str(found) if found is not None else file
        if path not in _loaded:
            try:
                lib = _open(path)
            except LibraryNotFound as e:
                if found is not None:
                    raise
                raise _not_found(f"{what} ({file})", file, dirs, library_dir) from e
            prototypes(lib)
            _loaded[path] = lib
        return _loaded[path]


def identify_library(library_dir: Optional[PathLike], prototypes: Callable[[ctypes.CDLL], None]) -> ctypes.CDLL:
    """The identification library qvd300id, loaded once per file and given its `prototypes` then."""
    return _load_once(library_dir, IDENTIFY_FILE, "the identification library", prototypes)


def _image_prototypes(lib: ctypes.CDLL) -> None:
    _prototype(lib, "QVD300IMG_EncodeWSQ", c_void_p, c_int, c_int, c_int, c_float, POINTER(c_void_p), _IntP)
    _prototype(lib, "QVD300IMG_DecodeWSQ", ctypes.c_char_p, c_int, POINTER(c_void_p), _IntP, _IntP, _IntP)
    _prototype(lib, "QVD300IMG_Resample", c_void_p, c_int, c_int, c_int, c_int, POINTER(c_void_p), _IntP, _IntP)
    lib.QVD300IMG_Free.argtypes = [c_void_p]
    lib.QVD300IMG_Free.restype = None


def image_library(library_dir: Optional[PathLike] = None) -> ctypes.CDLL:
    """The image library qvd300image (WSQ and resampling without a sensor), loaded once per file."""
    return _load_once(library_dir, IMAGE_FILE, "the image library", _image_prototypes)


_libc: Optional[ctypes.CDLL] = None


def c_free(address: int) -> None:
    """Releases a buffer that the library allocated with the C heap."""
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None) if sys.platform != "win32" else ctypes.cdll.msvcrt
        _libc.free.argtypes = [c_void_p]
        _libc.free.restype = None
    _libc.free(address)
