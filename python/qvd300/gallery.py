"""A gallery of enrolled fingers for one-to-many identification (library qvd300id)."""
from __future__ import annotations

import ctypes
import os
import threading
from ctypes import POINTER, Structure, byref, c_char, c_char_p, c_int, c_longlong, c_void_p
from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Tuple, Union

from . import _native
from .errors import check, error_class
from .templates import THRESHOLD_FMR_0_01, THRESHOLD_FMR_0_1, BytesLike, checked_template

MAX_ID_BYTES = 255
MAX_FINGER = 10
# The pre-filter of large galleries, as qvd300id.h sets it by default: in
# galleries of PREFILTER_FROM templates or more, the matcher runs on the
# PREFILTER_PERCENT of them that look most like the probe.
PREFILTER_PERCENT = 30
PREFILTER_FROM = 10000
_OPEN_READ_ONLY = 1
_OPEN_MUST_EXIST = 2
_E_RECOVERY = -1515

GalleryPath = Union[str, "os.PathLike[str]"]


class Candidate(NamedTuple):
    """A finger of the gallery and the score of its best impression against the probe."""

    subject: str
    finger: int
    score: int


class EnrolledFinger(NamedTuple):
    """One enrolled finger and how many impressions of it are stored."""

    subject: str
    finger: int
    templates: int


class GalleryStats(NamedTuple):
    """Counts and sizes of an open gallery."""

    subjects: int
    fingers: int
    templates: int
    threads: int
    memory_bytes: int
    schema_version: int


class _Finger(Structure):
    _fields_ = [("subject", c_char * (MAX_ID_BYTES + 1)), ("finger", c_int), ("templates", c_int)]


class _Candidate(Structure):
    _fields_ = [("subject", c_char * (MAX_ID_BYTES + 1)), ("finger", c_int), ("score", c_int)]


class _Enrolment(Structure):
    _fields_ = [("subject", c_char_p), ("finger", c_int), ("tmpl", c_char_p), ("size", c_int)]


class _Stats(Structure):
    _fields_ = [("subjects", c_int), ("fingers", c_int), ("templates", c_int), ("threads", c_int),
                ("memoryBytes", c_longlong), ("schemaVersion", c_int)]


_IntP = POINTER(c_int)


def _prototypes(lib: ctypes.CDLL) -> None:
    def proto(name: str, *args: object) -> None:
        fn = getattr(lib, name)
        fn.argtypes = list(args)
        fn.restype = c_int

    proto("QVD300ID_Open", c_char_p, c_int, POINTER(c_void_p))
    proto("QVD300ID_Close", c_void_p)
    proto("QVD300ID_SetThreads", c_void_p, c_int)
    proto("QVD300ID_SetMaxRotation", c_void_p, c_int)
    proto("QVD300ID_SetPrefilter", c_void_p, c_int, c_int)
    proto("QVD300ID_Enrol", c_void_p, c_char_p, c_int, c_char_p, c_int)
    proto("QVD300ID_EnrolBatch", c_void_p, POINTER(_Enrolment), c_int, _IntP)
    proto("QVD300ID_RemoveSubject", c_void_p, c_char_p)
    proto("QVD300ID_RemoveFinger", c_void_p, c_char_p, c_int)
    proto("QVD300ID_Count", c_void_p, _IntP, _IntP)
    proto("QVD300ID_GetStats", c_void_p, POINTER(_Stats))
    proto("QVD300ID_List", c_void_p, POINTER(_Finger), c_int, _IntP)
    proto("QVD300ID_Identify", c_void_p, c_char_p, c_int, c_int, POINTER(_Candidate), c_int, _IntP)
    proto("QVD300ID_Verify", c_void_p, c_char_p, c_char_p, c_int, _IntP, _IntP)
    proto("QVD300ID_FindDuplicates", c_void_p, c_char_p, c_int, c_int, c_char_p, POINTER(_Candidate), c_int, _IntP)


def _subject(subject: object) -> bytes:
    if not isinstance(subject, str):
        raise TypeError(f"subject must be a str, not {type(subject).__name__}")
    if "\0" in subject:  # C would read the id only up to it: another subject
        raise ValueError(f"subject must not hold a NUL character: {subject!r}")
    raw = subject.encode("utf-8")
    if not 1 <= len(raw) <= MAX_ID_BYTES:
        raise ValueError(f"subject must be 1 to {MAX_ID_BYTES} bytes of UTF-8, not {len(raw)}")
    return raw


def _finger(finger: object) -> int:
    if isinstance(finger, bool) or not isinstance(finger, int):
        raise TypeError(f"finger must be an int, not {type(finger).__name__}")
    if not 0 <= finger <= MAX_FINGER:
        raise ValueError(f"finger must lie in 0..{MAX_FINGER} (0: unknown), not {finger}")
    return finger


def _count(value: object, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must lie in {low}..{high}, not {value}")
    return value


class Gallery:
    """Enrolled finger templates in an SQLite file, searched in memory.

    ISO and ANSI templates may be mixed; scores are those of :func:`qvd300.match`.
    Safe to share between threads; :meth:`close` waits for calls under way::

        with qvd300.Gallery("people.db") as gallery:
            gallery.enrol("alice", capture.iso, finger=2)
            best = gallery.identify(probe)  # candidates, best first

    Args:
        path: the gallery file (created empty when missing, unless
            `must_exist`), or ":memory:" for one that lives in memory only.
        read_only: never write; enrol and remove raise GalleryReadOnly.
        must_exist: a missing file is an error instead of a new gallery.
        threads: workers a search uses; 0 for one per core.
        max_rotation: rotation between prints that matching allows, 0..180.
        prefilter_percent: in galleries of at least `prefilter_from`
            templates, the share (1..100) of them, those that look most like
            the probe, that the matcher compares; 100 compares every one.
        prefilter_from: the gallery size from which the pre-filter works.
        library_dir: the folder holding libqvd300id.so.
    """

    def __init__(self, path: GalleryPath, *, read_only: bool = False, must_exist: bool = False,
                 threads: int = 0, max_rotation: int = 180, prefilter_percent: int = PREFILTER_PERCENT,
                 prefilter_from: int = PREFILTER_FROM,
                 library_dir: Optional[_native.PathLike] = None) -> None:
        self._handle: Optional[int] = None
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(f"path must be a str or a path, not {type(path).__name__}")
        threads = _count(threads, "threads", 0, 1024)
        max_rotation = _count(max_rotation, "max_rotation", 0, 180)
        prefilter_percent = _count(prefilter_percent, "prefilter_percent", 1, 100)
        prefilter_from = _count(prefilter_from, "prefilter_from", 0, 2**31 - 1)
        self._lib = _native.identify_library(library_dir, _prototypes)
        self.path: str = os.fspath(path)
        """The gallery file, or ":memory:"."""
        raw_path = os.fsencode(self.path)
        if b"\0" in raw_path:  # C would open the file named up to it
            raise ValueError(f"path must not hold a NUL character: {self.path!r}")
        if not raw_path:
            raise ValueError('path must name a file (or be ":memory:"), not ""')
        flags = (_OPEN_READ_ONLY if read_only else 0) | (_OPEN_MUST_EXIST if must_exist else 0)
        handle = c_void_p(None)
        rc = self._lib.QVD300ID_Open(raw_path, flags, byref(handle))
        check(rc, f"open the gallery {self.path}",
              "a writer stopped mid-change; open the gallery read-write once, where its file and folder can be "
              "written, to roll the change back" if rc == _E_RECOVERY else "")
        self._handle = handle.value
        self._calls = 0
        self._idle = threading.Condition()
        try:
            if threads:
                check(self._lib.QVD300ID_SetThreads(self._handle, threads), "set the gallery's threads")
            if max_rotation != 180:
                check(self._lib.QVD300ID_SetMaxRotation(self._handle, max_rotation), "set the gallery's rotation")
            if (prefilter_percent, prefilter_from) != (PREFILTER_PERCENT, PREFILTER_FROM):
                check(self._lib.QVD300ID_SetPrefilter(self._handle, prefilter_percent, prefilter_from),
                      "set the gallery's pre-filter")
        except BaseException:
            self.close()
            raise

    # The C gallery may be used from several threads at once, but closing it
    # must come last: calls under way hold it open.
    def _call(self, fn: Callable[..., int], *args: object) -> int:
        with self._idle:
            if self._handle is None:
                raise ValueError("the gallery is closed")
            self._calls += 1
            handle = self._handle
        try:
            return fn(handle, *args)
        finally:
            with self._idle:
                self._calls -= 1
                self._idle.notify_all()

    def close(self) -> None:
        """Closes the gallery after the calls under way. Closing twice is harmless."""
        idle = getattr(self, "_idle", None)
        if idle is None:
            return
        with idle:
            handle, self._handle = self._handle, None
            idle.wait_for(lambda: self._calls == 0)
        if handle is not None:
            self._lib.QVD300ID_Close(handle)

    def __enter__(self) -> "Gallery":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self) -> bool:
        """True once the gallery was closed."""
        return self._handle is None

    def __repr__(self) -> str:
        return f"<qvd300.Gallery {self.path!r}{' closed' if self.closed else ''}>"

    def enrol(self, subject: str, template: BytesLike, finger: int = 0) -> None:
        """Stores one impression (an ISO or ANSI template) of a subject's finger (0: unknown, 1..10)."""
        raw, data = _subject(subject), checked_template(template, "template")
        check(self._call(self._lib.QVD300ID_Enrol, raw, _finger(finger), data, len(data)),
              f"enrol {subject!r}")

    def enrol_many(self, items: Iterable[Tuple[Any, ...]]) -> None:
        """Stores many impressions at once, all or none: (subject, template) or (subject, template, finger).

        Far faster than one :meth:`enrol` each when importing. When the
        library refuses, the error's `index` names the item it refused
        (-1: the file refused the whole batch).
        """
        checked = []
        for i, item in enumerate(items):
            if not isinstance(item, tuple) or len(item) not in (2, 3):
                raise TypeError(f"item {i} must be (subject, template) or (subject, template, finger)")
            subject, template, finger = item if len(item) == 3 else (*item, 0)
            try:
                checked.append((_subject(subject), checked_template(template, "template"), _finger(finger)))
            except (TypeError, ValueError) as e:
                raise type(e)(f"item {i}: {e}") from None
        if not checked:
            return
        array = (_Enrolment * len(checked))(*[_Enrolment(s, f, t, len(t)) for s, t, f in checked])
        failed = c_int(-1)
        rc = self._call(self._lib.QVD300ID_EnrolBatch, array, len(checked), byref(failed))
        if rc != 0:
            error = error_class(rc)(rc, f"enrol {len(checked)} templates")
            setattr(error, "index", failed.value)
            raise error

    def remove(self, subject: str, finger: Optional[int] = None) -> None:
        """Removes every template of a subject, or of one finger; NotEnrolled when there is none."""
        raw = _subject(subject)
        if finger is None:
            rc = self._call(self._lib.QVD300ID_RemoveSubject, raw)
        else:
            rc = self._call(self._lib.QVD300ID_RemoveFinger, raw, _finger(finger))
        check(rc, f"remove {subject!r}")

    def identify(self, probe: BytesLike, threshold: int = THRESHOLD_FMR_0_1, limit: int = 10) -> List[Candidate]:
        """The fingers whose best score reaches `threshold`, best first, at most `limit` of them.

        The default threshold is the engine's score for a false match rate
        of 0.1% per comparison (qvd300.THRESHOLD_FMR_0_1); an empty list when
        no finger reaches it.
        """
        data = checked_template(probe, "probe")
        threshold = _count(threshold, "threshold", 0, 2 ** 31 - 1)
        limit = _count(limit, "limit", 1, 1 << 20)
        return self._candidates(lambda out, room, count: self._call(
            self._lib.QVD300ID_Identify, data, len(data), threshold, out, room, count), limit, "identify")

    def find_duplicates(self, template: BytesLike, threshold: int = THRESHOLD_FMR_0_01,
                        exclude: Optional[str] = None) -> List[Candidate]:
        """The subjects other than `exclude` that hold a finger scoring at least `threshold` against the template.

        The duplicate check before an enrolment: one candidate per subject
        (its best finger), best first; an empty list when the finger is new
        to the gallery. The default threshold is the engine's score for a
        false match rate of 0.01% per comparison.
        """
        data = checked_template(template, "template")
        threshold = _count(threshold, "threshold", 0, 2 ** 31 - 1)
        skip = None if exclude is None else _subject(exclude)
        return self._candidates(lambda out, room, count: self._call(
            self._lib.QVD300ID_FindDuplicates, data, len(data), threshold, skip, out, room, count),
            1 << 20, "find duplicates")

    def _templates(self) -> int:
        templates = c_int(0)
        check(self._call(self._lib.QVD300ID_Count, None, byref(templates)), "count the gallery")
        return templates.value

    # Room for what can be returned, not for the limit asked: there are never
    # more candidates than templates. A full answer short of the limit is
    # asked again when templates were enrolled meanwhile.
    def _candidates(self, fn: Callable[[Any, int, Any], int], limit: int, operation: str) -> List[Candidate]:
        while True:
            templates = self._templates()
            room = max(1, min(limit, templates))
            out = (_Candidate * room)()
            count = c_int(0)
            check(fn(out, room, byref(count)), operation)
            if count.value < room or room == limit or self._templates() <= templates:
                return [Candidate(c.subject.decode("utf-8"), c.finger, c.score) for c in out[:count.value]]

    def verify(self, subject: str, probe: BytesLike) -> Candidate:
        """The best score of the probe against every template of one subject, and its finger."""
        raw, data = _subject(subject), checked_template(probe, "probe")
        score, finger = c_int(0), c_int(0)
        check(self._call(self._lib.QVD300ID_Verify, raw, data, len(data), byref(score), byref(finger)),
              f"verify {subject!r}")
        return Candidate(subject, finger.value, score.value)

    def fingers(self) -> List[EnrolledFinger]:
        """Every enrolled finger, sorted by subject (bytewise) then finger."""
        while True:
            total = c_int(0)
            check(self._call(self._lib.QVD300ID_List, None, 0, byref(total)), "list the gallery")
            capacity = total.value
            out = (_Finger * max(capacity, 1))()
            check(self._call(self._lib.QVD300ID_List, out, capacity, byref(total)), "list the gallery")
            if total.value <= capacity:  # else an enrolment came in between
                return [EnrolledFinger(f.subject.decode("utf-8"), f.finger, f.templates)
                        for f in out[:total.value]]

    def subjects(self) -> List[str]:
        """The enrolled subjects, sorted."""
        return sorted({f.subject for f in self.fingers()}, key=lambda s: s.encode("utf-8"))

    def __contains__(self, subject: object) -> bool:
        return isinstance(subject, str) and subject in self.subjects()

    def __len__(self) -> int:
        """The number of enrolled subjects."""
        subjects = c_int(0)
        check(self._call(self._lib.QVD300ID_Count, byref(subjects), None), "count the gallery")
        return subjects.value

    @property
    def stats(self) -> GalleryStats:
        """Subjects, fingers, templates, search threads, memory held and schema version."""
        s = _Stats()
        check(self._call(self._lib.QVD300ID_GetStats, byref(s)), "read the gallery's figures")
        return GalleryStats(s.subjects, s.fingers, s.templates, s.threads, s.memoryBytes, s.schemaVersion)
