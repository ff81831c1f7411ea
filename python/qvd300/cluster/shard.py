"""The worker side of a sharded gallery: one shard file held open by a Dask actor."""
from __future__ import annotations

import asyncio
import fcntl
import hashlib
import os
import re
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, Tuple

from ..errors import Error
from ..gallery import Gallery

# Calls that the client may make on a shard; anything else is refused.
_METHODS = frozenset({"enrol", "enrol_many", "remove", "identify", "verify", "fingers", "__len__", "stats"})
# Searches of one shard that may run at once; the gallery itself spreads each
# over its own threads.
_CALLS_AT_ONCE = 8

_SHARD_FILE = re.compile(r"shard-(\d+)-of-(\d+)\.qvdid\Z")


def shard_of(subject: str, shards: int) -> int:
    """The shard that holds `subject`: a hash of its UTF-8 bytes that every process and run agrees on."""
    digest = hashlib.blake2b(subject.encode("utf-8"), digest_size=8).digest()
    return int.from_bytes(digest, "big") % shards


def shard_file(folder: str, index: int, shards: int) -> str:
    """The gallery file of one shard in `folder`."""
    return os.path.join(folder, f"shard-{index:03d}-of-{shards:03d}.qvdid")


class ShardOpenFailed(RuntimeError):
    """A shard's gallery did not open on its worker.

    Carries only plain values (code, text), so that it crosses between
    processes whatever the library's own error classes take to build.
    """

    def __init__(self, code: int, text: str) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return self.text


class ShardRefused(RuntimeError):
    """The folder holds the shards of another split."""


class ShardHeld(RuntimeError):
    """Another worker holds the shard open."""


def _hold(path: str, wait: float = 5.0) -> int:
    """An exclusive lock on `path` for as long as this process keeps the returned descriptor.

    Keeps two workers from holding one shard, each with its own copy in
    memory. The system drops it the moment a worker dies; a worker that is
    shutting down gets `wait` seconds to let go.
    """
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() > deadline:
                os.close(fd)
                raise ShardHeld(f"{path} is held by another worker") from None
            time.sleep(0.05)


def _other_counts(folder: str, shards: int) -> Tuple[int, ...]:
    """Shard counts of other splits whose files lie in `folder`."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return ()
    counts = {int(m.group(2)) for m in map(_SHARD_FILE.match, names) if m}
    return tuple(sorted(counts - {shards}))


class Shard:
    """One shard's gallery, opened when the actor starts and kept open until :meth:`close`.

    Every call answers with a tagged tuple instead of raising the library's
    errors, so that the client can tell an answer of the gallery (raised
    again there as the same error class) from a lost worker:
    ("ok", value), ("error", code, operation, index) or ("closed",).
    """

    def __init__(self, folder: str, index: int, shards: int, settings: Dict[str, Any]) -> None:
        others = _other_counts(folder, shards)
        if others:
            raise ShardRefused(f"{folder} holds the shards of a split into {others[0]}, not {shards}")
        os.makedirs(folder, exist_ok=True)
        self.path = shard_file(folder, index, shards)
        self._held = _hold(self.path + ".lock")
        try:
            self._gallery = Gallery(self.path, **settings)
        except BaseException as e:
            os.close(self._held)
            if isinstance(e, Error):
                raise ShardOpenFailed(e.code, str(e)) from None
            raise
        self._pool = ThreadPoolExecutor(max_workers=_CALLS_AT_ONCE, thread_name_prefix=f"shard-{index}")
        self._closed = False

    async def call(self, method: str, *args: Any) -> Tuple[Any, ...]:
        if method not in _METHODS:
            raise ValueError(f"a shard has no call {method!r}")
        if self._closed:
            return ("closed",)
        if method == "stats":  # a property
            def work() -> Any:
                return tuple(self._gallery.stats)
        else:
            fn = getattr(self._gallery, method)

            def work() -> Any:
                return fn(*args)
        loop = asyncio.get_running_loop()
        try:
            value = await loop.run_in_executor(self._pool, work)
        except Exception as e:
            if self._gallery.closed:  # closed under the call: the client asks the shard's next actor
                return ("closed",)
            if isinstance(e, Error):
                return ("error", e.code, e.operation, getattr(e, "index", None))
            raise
        return ("ok", value)

    async def where(self) -> Tuple[int, str]:
        """The worker's process id and the shard's file."""
        return os.getpid(), self.path

    async def close(self) -> bool:
        """Closes the gallery after the calls under way; later calls answer ("closed",)."""
        self._closed = True
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, self._gallery.close)
        self._pool.shutdown(wait=False)
        if self._held >= 0:
            os.close(self._held)
            self._held = -1
        return True
