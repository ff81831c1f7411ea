"""A gallery split into shards, each held open by one Dask worker (see ShardedGallery)."""
from __future__ import annotations

import contextlib
import math
import os
import threading
import time
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import distributed

from ..errors import error_class
from ..gallery import (PREFILTER_FROM, PREFILTER_PERCENT, Candidate, EnrolledFinger, Gallery, GalleryStats,
                       _count, _finger, _subject)
from ..templates import THRESHOLD_FMR_0_1, BytesLike, checked_template
from .shard import Shard, ShardHeld, ShardOpenFailed, ShardRefused, shard_file, shard_of

MAX_SHARDS = 4096


class ShardsUnavailable(RuntimeError):
    """Shards of a sharded gallery did not answer, even after being reopened on another worker.

    Attributes:
        shards: the indexes of the shards that did not answer, sorted.
        causes: for each of them, what went wrong (the worker lost, the
            gallery error that kept its file from opening...).
        in_doubt: True when an enrolment or removal was under way on a worker
            that was lost: it may or may not be in the shard's file.
    """

    def __init__(self, message: str, shards: Sequence[int], causes: Dict[int, BaseException],
                 in_doubt: bool = False) -> None:
        super().__init__(message)
        self.shards: Tuple[int, ...] = tuple(sorted(shards))
        self.causes = dict(causes)
        self.in_doubt = in_doubt


class Candidates(list):  # of Candidate
    """The candidates of a search, best first; a list with two more attributes.

    Attributes:
        partial: True when some shards did not answer (only with `allow_partial`).
        missing: the indexes of those shards.
    """

    partial: bool = False
    missing: Tuple[int, ...] = ()


class _Handle(NamedTuple):
    future: Any  # the Dask future of the shard's actor
    actor: Any
    address: str


class _Lost(Exception):
    """The shard's actor did not answer: its worker is gone or it was closed for a newer one."""


def _unwrap(answer: Tuple[Any, ...]) -> Any:
    if answer[0] == "ok":
        return answer[1]
    if answer[0] == "error":
        _, code, operation, index = answer
        error = error_class(code)(code, operation)
        if index is not None:
            setattr(error, "index", index)
        raise error
    raise _Lost("the shard was closed on its worker")


def _merge_key(c: Candidate) -> Tuple[int, bytes, int]:
    # As one gallery orders them: best score first, then subject id (bytewise), then finger.
    return (-c.score, c.subject.encode("utf-8"), c.finger)


class ShardedGallery:
    """A gallery whose subjects are spread over `shards` gallery files, each open on one Dask worker.

    The methods and results are those of :class:`qvd300.Gallery`. A subject
    lives on the shard its id hashes to (:func:`shard_of`), so enrolment,
    verification and removal go to one shard and a search to every shard, whose
    best candidates are merged as one gallery of all the templates orders them::

        client = distributed.Client("tls://scheduler:8786", security=...)
        with ShardedGallery(client, "/shared/people", shards=4) as gallery:
            gallery.enrol("alice", template, finger=2)
            best = gallery.identify(probe)

    Each shard is the file ``shard-III-of-NNN.qvdid`` in `folder`, a path that
    every worker reads and writes (a local folder on one machine, a shared
    file system across machines). Clients that open the same folder share the
    same shard actors (found through the scheduler), so all of them see every
    enrolment. A shard whose worker is lost is opened again from its file on
    another worker, and a search asked again of it once.

    Without the pre-filter (``prefilter_percent=100``) a search returns
    exactly what one gallery of all the templates returns. With it, each shard
    keeps its own best share, and works from ``prefilter_from / shards``
    templates, so that it comes on when the whole gallery reaches
    `prefilter_from`.

    Args:
        client: a synchronous ``distributed.Client``.
        folder: where the shard files lie (created when missing).
        shards: how many shards; the folder's files must be of this split.
        threads, max_rotation, prefilter_percent, prefilter_from: as for
            :class:`qvd300.Gallery`, for each shard. Clients of one folder
            must agree on them.
        open_timeout: seconds to wait for shards to open on their workers.
    """

    def __init__(self, client: "distributed.Client", folder: "str | os.PathLike[str]", shards: int, *,
                 threads: int = 0, max_rotation: int = 180, prefilter_percent: int = PREFILTER_PERCENT,
                 prefilter_from: int = PREFILTER_FROM, open_timeout: float = 120.0) -> None:
        self._handles: List[Optional[_Handle]] = []
        if not isinstance(client, distributed.Client):
            raise TypeError(f"client must be a distributed.Client, not {type(client).__name__}")
        if client.asynchronous:
            raise ValueError("client must be synchronous (asynchronous=False)")
        if not isinstance(folder, (str, os.PathLike)):
            raise TypeError(f"folder must be a str or a path, not {type(folder).__name__}")
        self.shards: int = _count(shards, "shards", 1, MAX_SHARDS)
        """How many shards the gallery is split into."""
        settings = {
            "threads": _count(threads, "threads", 0, 1024),
            "max_rotation": _count(max_rotation, "max_rotation", 0, 180),
            "prefilter_percent": _count(prefilter_percent, "prefilter_percent", 1, 100),
            "prefilter_from": math.ceil(_count(prefilter_from, "prefilter_from", 0, 2**31 - 1) / self.shards),
        }
        self.open_timeout = float(open_timeout)
        self.folder: str = os.path.abspath(os.fspath(folder))
        """The folder of the shard files, as the workers see it."""
        self._client = client
        self._settings = settings
        self._name = f"qvd300.cluster:{self.folder}"
        self._guard = threading.Lock()
        self._semaphore: Optional[distributed.Semaphore] = None
        self._handles = [None] * self.shards
        self._closed = False
        self._attach()

    # ---- where the shards are --------------------------------------------------------------
    # The scheduler keeps each shard's actor under a name of the folder's, so
    # that every client of the folder finds the same one.
    def _registered(self, index: int) -> Optional[Any]:
        """The shard's actor as the scheduler knows it, if it is open."""
        future = self._client.get_dataset(f"{self._name}/{index}", default=None)
        if future is None:
            return None
        try:  # a future this client has just been handed reads "pending" until the scheduler tells it more
            future.result(timeout=self.open_timeout)
        except Exception:
            return None
        return future

    @contextlib.contextmanager
    def _exclusive(self) -> Iterator[None]:
        """Held while shards are opened or replaced, by one client of the folder at a time.

        A semaphore of one lease rather than Dask's Lock: a client that dies
        holding it stops renewing its lease, which then runs out.
        """
        if self._semaphore is None:
            with self._client.as_current():
                self._semaphore = distributed.Semaphore(max_leases=1, name=self._name,
                                                        scheduler_rpc=self._client.scheduler, loop=self._client.loop)
        guard = self._semaphore
        if not guard.acquire(timeout=self.open_timeout):
            raise TimeoutError(f"another client kept the shards of {self.folder} busy for {self.open_timeout:g} s")
        try:
            yield
        finally:
            guard.release()

    def _register(self, index: int, future: Any) -> None:
        self._client.publish_dataset(future, name=f"{self._name}/{index}", override=True)

    def _attach(self) -> None:
        """Adopts the shards other clients opened, opens the rest."""
        with self._exclusive():
            layout = {"shards": self.shards, "settings": self._settings}
            theirs = self._client.get_dataset(f"{self._name}/layout", default=None)
            if theirs is not None and theirs != layout:
                raise ValueError(f"{self.folder} is open with other settings: {theirs}")
            missing = []
            for i in range(self.shards):
                future = self._registered(i)
                if future is not None:
                    self._handles[i] = self._handle_of(future)
                else:
                    missing.append(i)
            failures = self._open(missing, avoid=set())
            if theirs is None and not failures:
                self._client.publish_dataset(layout, name=f"{self._name}/layout", override=True)
        if failures:
            self._handles = [None] * self.shards
            raise self._unavailable(failures, "did not open")

    def _handle_of(self, future: Any) -> _Handle:
        actor = future.result()
        where = self._client.who_has([future]).get(future.key, ())
        return _Handle(future, actor, where[0] if where else "")

    def _placements(self, count: int, avoid: Iterable[str]) -> List[Optional[str]]:
        """Workers for `count` new shards: those holding the fewest of ours first, never one in `avoid`."""
        workers = [w for w in self._client.scheduler_info().get("workers", {}) if w not in set(avoid)]
        if not workers:
            return [None] * count  # wait for a worker to join
        load = {w: 0 for w in workers}
        for h in self._handles:
            if h is not None and h.address in load:
                load[h.address] += 1
        chosen = []
        for _ in range(count):
            w = min(workers, key=lambda a: load[a])
            load[w] += 1
            chosen.append(w)
        return chosen

    def _submit(self, index: int, worker: Optional[str]) -> Any:
        return self._client.submit(
            Shard, self.folder, index, self.shards, self._settings, actor=True, pure=False,
            key=f"qvd300-shard-{index}-{os.urandom(8).hex()}",
            **({} if worker is None else {"workers": [worker], "allow_other_workers": True}))

    def _open(self, indexes: Sequence[int], avoid: Iterable[str]) -> Dict[int, BaseException]:
        """Opens shards on workers and registers them; what failed, by shard. Called under the lock.

        A shard whose worker goes away before it is open (or that was placed
        on a worker the scheduler had not yet seen die) is placed again.
        """
        avoid = set(avoid)
        placed = dict(zip(indexes, self._placements(len(indexes), avoid)))
        futures = {i: self._submit(i, w) for i, w in placed.items()}
        failures: Dict[int, BaseException] = {}
        deadline = time.monotonic() + self.open_timeout
        while futures:
            try:
                distributed.wait(list(futures.values()), timeout=max(0.0, min(1.0, deadline - time.monotonic())))
            except TimeoutError:
                pass
            alive = set(self._client.scheduler_info().get("workers", {}))
            for i, future in list(futures.items()):
                replace = False
                if future.status == "finished":
                    try:
                        handle = self._handle_of(future)
                    except Exception:
                        replace = True
                    else:
                        self._register(i, future)
                        with self._guard:
                            self._handles[i] = handle
                        del futures[i]
                        continue
                elif future.status == "pending":
                    replace = placed[i] is not None and placed[i] not in alive
                    if not replace and time.monotonic() >= deadline:
                        failures[i] = TimeoutError(f"not open after {self.open_timeout:g} s")
                else:  # erred, or lost with its worker
                    error = future.exception() if future.status == "error" else None
                    if isinstance(error, ShardOpenFailed):
                        failures[i] = error_class(error.code)(error.code, f"open {shard_file(self.folder, i, self.shards)}")
                    elif isinstance(error, (ShardRefused, ShardHeld)):
                        failures[i] = error
                    else:  # its worker died while it opened
                        replace = True
                if i in failures:
                    future.cancel()
                    del futures[i]
                elif replace:
                    future.cancel()
                    if time.monotonic() >= deadline:
                        failures[i] = TimeoutError(f"no worker kept it open within {self.open_timeout:g} s")
                        del futures[i]
                        continue
                    if placed[i] is not None:
                        avoid.add(placed[i])
                    placed[i] = self._placements(1, avoid)[0]
                    futures[i] = self._submit(i, placed[i])
        return failures

    def _recover(self, lost: Dict[int, _Handle]) -> Dict[int, BaseException]:
        """Replaces the actors of lost shards, unless another client already did; what failed, by shard."""
        with self._exclusive():
            reopen = []
            for i, old in lost.items():
                current = self._registered(i)
                if current is not None and current.key != old.future.key:
                    with self._guard:
                        self._handles[i] = self._handle_of(current)
                    continue
                if old.future.status == "finished":
                    # Its worker may yet be alive: close it first, so that no
                    # client goes on using a copy that misses later changes.
                    try:
                        old.actor.close().result(timeout=5)
                    except Exception:
                        pass
                reopen.append(i)
            return self._open(reopen, avoid={lost[i].address for i in reopen})

    def _unavailable(self, failures: Dict[int, BaseException], what: str, in_doubt: bool = False) -> ShardsUnavailable:
        names = ", ".join(f"{i} ({os.path.basename(shard_file(self.folder, i, self.shards))}: {failures[i]})"
                          for i in sorted(failures))
        error = ShardsUnavailable(f"shards of {self.folder} {what}: {names}", list(failures), failures, in_doubt)
        first = failures[min(failures)]
        error.__cause__ = first if isinstance(first, BaseException) else None
        return error

    def _handle(self, index: int) -> _Handle:
        """The shard's actor; one known lost before anything is sent is replaced first (nothing in doubt)."""
        with self._guard:
            if self._closed:
                raise ValueError("the gallery is closed")
            handle = self._handles[index]
        if handle is not None and handle.future.status == "finished":
            return handle
        failed = self._reopen_unknown(index) if handle is None else self._recover({index: handle})
        if failed:
            raise self._unavailable(failed, "cannot be opened")
        with self._guard:
            handle = self._handles[index]
        assert handle is not None
        return handle

    def _reopen_unknown(self, index: int) -> Dict[int, BaseException]:
        with self._exclusive():
            current = self._registered(index)
            if current is not None:
                with self._guard:
                    self._handles[index] = self._handle_of(current)
                return {}
            return self._open([index], avoid=set())

    # ---- asking the shards ---------------------------------------------------------------------
    def _ask(self, indexes: Sequence[int], method: str, *args: Any) -> Tuple[Dict[int, Any], Dict[int, _Handle], Dict[int, BaseException]]:
        """Sends one call to several shards at once, then collects: answers, lost handles and their causes."""
        sent = {}
        unopened: Dict[int, BaseException] = {}
        for i in indexes:
            try:
                handle = self._handle(i)
            except ShardsUnavailable as e:
                unopened[i] = e.causes[i]
                continue
            sent[i] = (handle, handle.actor.call(method, *args))
        answers: Dict[int, Any] = {}
        lost: Dict[int, _Handle] = {}
        causes: Dict[int, BaseException] = dict(unopened)
        for i, (handle, pending) in sent.items():
            try:
                answer = pending.result()
                if answer[0] == "closed":
                    raise _Lost("the shard was closed on its worker")
            except Exception as e:  # the worker died, or its actor is gone
                lost[i] = handle
                causes[i] = e
                continue
            answers[i] = answer
        return answers, lost, causes

    def _ask_all(self, indexes: Sequence[int], method: str, *args: Any,
                 allow_partial: bool = False) -> Tuple[Dict[int, Any], Dict[int, BaseException]]:
        """Asks, reopens what was lost and asks those once more; answers and the shards still missing."""
        answers, lost, causes = self._ask(indexes, method, *args)
        missing = {i: e for i, e in causes.items() if i not in lost}
        if lost:
            failed = self._recover(lost)
            missing.update(failed)
            again, _, still = self._ask([i for i in lost if i not in failed], method, *args)
            answers.update(again)
            missing.update(still)
        if missing and not allow_partial:
            raise self._unavailable(missing, "did not answer")
        return {i: _unwrap(a) for i, a in sorted(answers.items())}, missing

    def _send(self, index: int, method: str, *args: Any) -> Tuple[_Handle, Any]:
        handle = self._handle(index)
        return handle, handle.actor.call(method, *args)

    def _finish(self, index: int, sent: Tuple[_Handle, Any], method: str, *args: Any, what: str) -> Any:
        """The answer of one enrolment or removal: never sent again once its worker may have stored it."""
        handle, pending = sent
        try:
            answer = pending.result()
        except Exception as e:
            failed = self._recover({index: handle})
            raise self._unavailable({index: failed.get(index, e)},
                                    f"lost the worker while they would {what}; it may or may not be stored",
                                    in_doubt=True) from e
        if answer[0] == "closed":  # refused before it ran: ask the shard's new actor
            failed = self._recover({index: handle})
            if failed:
                raise self._unavailable(failed, "cannot be opened")
            return self._write(index, method, *args, what=what)
        return _unwrap(answer)

    def _write(self, index: int, method: str, *args: Any, what: str) -> Any:
        return self._finish(index, self._send(index, method, *args), method, *args, what=what)

    # ---- the gallery's methods -----------------------------------------------------------------
    def shard_of(self, subject: str) -> int:
        """The shard that holds `subject`."""
        return shard_of(subject, self.shards)

    def enrol(self, subject: str, template: BytesLike, finger: int = 0) -> None:
        """Stores one impression of a subject's finger on the subject's shard; as Gallery.enrol."""
        _subject(subject)
        data = checked_template(template, "template")
        self._write(self.shard_of(subject), "enrol", subject, data, _finger(finger), what=f"enrol {subject!r}")

    def enrol_many(self, items: Iterable[Tuple[Any, ...]]) -> None:
        """Stores many impressions at once; as Gallery.enrol_many, all or none for what the library checks.

        Every template is checked by the library (in a gallery in memory here)
        before any is sent, so a template it refuses refuses the whole batch
        with its `index`, as one gallery would. Each shard then stores its part
        all or none; should a shard's file refuse (full, locked), the other
        shards keep theirs: the error's `stored_shards` names them.
        """
        items = list(items)
        with Gallery(":memory:") as check:  # the library's own checks and error, with the item's index
            check.enrol_many(items)
        parts: Dict[int, List[Tuple[Any, ...]]] = {}
        for subject, template, *finger in items:
            parts.setdefault(self.shard_of(subject), []).append(
                (subject, checked_template(template, "template"), *finger))
        stored, failures = [], {}
        sent = {}
        for i, part in sorted(parts.items()):  # to every shard at once; each stores its part in one transaction
            try:
                sent[i] = self._send(i, "enrol_many", part)
            except Exception as e:
                failures[i] = e
        for i, pending in sent.items():
            try:
                self._finish(i, pending, "enrol_many", parts[i], what=f"enrol {len(parts[i])} templates")
                stored.append(i)
            except Exception as e:
                failures[i] = e
        if failures:
            first = failures[min(failures)]
            setattr(first, "stored_shards", tuple(stored))
            if hasattr(first, "index"):
                setattr(first, "index", -1)
            raise first

    def remove(self, subject: str, finger: Optional[int] = None) -> None:
        """Removes every template of a subject, or of one finger; NotEnrolled when there is none."""
        _subject(subject)
        args: Tuple[Any, ...] = (subject,) if finger is None else (subject, _finger(finger))
        self._write(self.shard_of(subject), "remove", *args, what=f"remove {subject!r}")

    def identify(self, probe: BytesLike, threshold: int = THRESHOLD_FMR_0_1, limit: int = 10, *,
                 allow_partial: bool = False) -> Candidates:
        """The fingers whose best score reaches `threshold`, best first, at most `limit`; as Gallery.identify.

        Every shard is searched; a shard that cannot answer even once reopened
        raises ShardsUnavailable, unless `allow_partial`, which returns the
        other shards' candidates with ``partial`` True and ``missing`` naming
        the shards left out.
        """
        data = checked_template(probe, "probe")
        threshold = _count(threshold, "threshold", 0, 2 ** 31 - 1)
        limit = _count(limit, "limit", 1, 1 << 20)
        answers, missing = self._ask_all(range(self.shards), "identify", data, threshold, limit,
                                         allow_partial=allow_partial)
        merged = sorted((c for found in answers.values() for c in found), key=_merge_key)
        result = Candidates(Candidate(*c) for c in merged[:limit])
        result.partial = bool(missing)
        result.missing = tuple(sorted(missing))
        return result

    def verify(self, subject: str, probe: BytesLike) -> Candidate:
        """The best score of the probe against every template of one subject, and its finger."""
        _subject(subject)
        data = checked_template(probe, "probe")
        answers, _ = self._ask_all([self.shard_of(subject)], "verify", subject, data)
        return Candidate(*next(iter(answers.values())))

    def fingers(self) -> List[EnrolledFinger]:
        """Every enrolled finger, sorted by subject (bytewise) then finger."""
        answers, _ = self._ask_all(range(self.shards), "fingers")
        found = [EnrolledFinger(*f) for part in answers.values() for f in part]
        return sorted(found, key=lambda f: (f.subject.encode("utf-8"), f.finger))

    def subjects(self) -> List[str]:
        """The enrolled subjects, sorted."""
        return sorted({f.subject for f in self.fingers()}, key=lambda s: s.encode("utf-8"))

    def __contains__(self, subject: object) -> bool:
        if not isinstance(subject, str):
            return False
        index = self.shard_of(subject)
        answers, _ = self._ask_all([index], "fingers")
        return any(f[0] == subject for f in answers[index])

    def __len__(self) -> int:
        """The number of enrolled subjects (a subject lives on one shard)."""
        answers, _ = self._ask_all(range(self.shards), "__len__")
        return sum(answers.values())

    @property
    def stats(self) -> GalleryStats:
        """The shards' counts, search threads and memory added up; their schema version."""
        answers, _ = self._ask_all(range(self.shards), "stats")
        parts = [GalleryStats(*s) for s in answers.values()]
        return GalleryStats(*(sum(p[k] for p in parts) for k in range(5)), parts[0].schema_version)

    def shard_workers(self) -> List[str]:
        """The address of the worker that holds each shard now."""
        return [self._handle(i).address for i in range(self.shards)]

    def where(self, index: int) -> Tuple[int, str]:
        """The process id of the worker that holds shard `index`, and the shard's file there."""
        answer = self._handle(_count(index, "index", 0, self.shards - 1)).actor.where().result()
        return int(answer[0]), str(answer[1])

    # ---- closing -------------------------------------------------------------------------------
    def close(self) -> None:
        """Lets go of the shards; they stay open on their workers for other clients. Closing twice is harmless."""
        with self._guard:
            self._closed = True
            handles, self._handles = self._handles, [None] * len(self._handles)
        for h in handles:
            if h is not None:
                h.future.release()

    def shutdown(self) -> None:
        """Closes every shard on its worker, for every client of the folder, and forgets them."""
        with self._guard:
            if self._closed:
                raise ValueError("the gallery is closed")
        with self._exclusive():
            for i in range(self.shards):
                current = self._registered(i)
                if current is not None:
                    try:
                        current.result().close().result(timeout=30)
                    except Exception:
                        pass
                if self._client.get_dataset(f"{self._name}/{i}", default=None) is not None:
                    self._client.unpublish_dataset(f"{self._name}/{i}")
            if self._client.get_dataset(f"{self._name}/layout", default=None) is not None:
                self._client.unpublish_dataset(f"{self._name}/layout")
        self.close()

    @property
    def closed(self) -> bool:
        """True once the gallery was closed."""
        return self._closed

    def __enter__(self) -> "ShardedGallery":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<qvd300.cluster.ShardedGallery {self.folder!r} shards={self.shards}{' closed' if self._closed else ''}>"
