"""A gallery sharded over Dask worker processes on 127.0.0.1: exact answers, and faults that never shorten one."""
import logging
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import qvd300

distributed = pytest.importorskip(
    "distributed", reason="Dask's distributed scheduler is not installed (apt install python3-distributed)")

from qvd300.cluster import ShardedGallery, ShardsUnavailable, shard_file, shard_of  # noqa: E402

from conftest import DATA_DIR  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bench"))
import synthetic_templates as synth  # noqa: E402

SHARDS = 3


@pytest.fixture(scope="module")
def client():
    """Three worker processes (each restarted by its nanny when killed) and a client, over TCP.

    Leases of the scheduler's semaphores run out after 3 s unrenewed (30 s by default), so that the
    test of a client dying while it holds one is short. A connection to a killed worker is retried
    for the connect timeout (30 s by default) before it counts as failed: 10 s here, so that a
    search that meets a dead worker stays well inside the tests' bounds on a loaded machine."""
    import dask
    with dask.config.set({"distributed.scheduler.locks.lease-timeout": "3s",
                          "distributed.scheduler.locks.lease-validation-interval": "0.5s",
                          "distributed.comm.timeouts.connect": "10s"}), \
            distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  protocol="tcp", dashboard_address=":0", silence_logs=logging.CRITICAL) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def shipped():
    """Gallery and probes from the shipped sets: impressions 1-2 of the FVC images and 1-3 of the
    foreign templates enrolled, the next impression of each finger as its probe."""
    fvc = synth.fvc_templates(DATA_DIR, impressions=(1, 2, 3))
    foreign = synth.shipped_templates(DATA_DIR)
    enrolled = [t for t in fvc if t.impression <= 2] + [t for t in foreign if t.impression <= 3]
    probes = [t for t in fvc if t.impression == 3] + [t for t in foreign if t.impression == 4]
    return enrolled, probes


@pytest.fixture(scope="module")
def synthetic(shipped):
    """3,000 look-alike copies under their own ids beside the shipped gallery."""
    enrolled, probes = shipped
    items = [(t.subject, t.iso, 1 + t.impression % 10) for t in enrolled]
    items += list(synth.copies(enrolled, 3000, seed=25))
    return items, probes


def kill_shard(gallery, index):
    pid, _ = gallery.where(index)
    os.kill(pid, signal.SIGKILL)
    return pid


def one_gallery(items, **settings):
    g = qvd300.Gallery(":memory:", **settings)
    g.enrol_many(items)
    return g


def enrolled_items(enrolled):
    # An id outside ASCII and fingers of one subject spread over positions, so
    # that the order of ties and the best-impression rule are both exercised.
    items = [(t.subject, t.iso, 1 + t.impression % 10) for t in enrolled]
    items.append(("Zoë/é", enrolled[0].iso, 3))
    return items


def test_answers_equal_one_gallery_on_the_shipped_sets(client, shipped, tmp_path):
    enrolled, probes = shipped
    items = enrolled_items(enrolled)
    single = one_gallery(items)
    with ShardedGallery(client, tmp_path / "g", shards=SHARDS) as gallery:
        gallery.enrol_many(items[:-5])
        for subject, template, finger in items[-5:]:
            gallery.enrol(subject, template, finger=finger)
        assert {gallery.shard_of(s) for s, _, _ in items} == set(range(SHARDS))
        for step in ("enrolled", "after removals"):
            assert gallery.fingers() == single.fingers(), step
            assert gallery.subjects() == single.subjects() and len(gallery) == len(single)
            assert gallery.stats[:3] == single.stats[:3]
            for probe in probes:
                # threshold 0 keeps every finger, so ties (many equal low scores) must be ordered alike
                for threshold, limit in ((0, 1000), (0, 7), (qvd300.THRESHOLD_FMR_0_1, 10)):
                    found = gallery.identify(probe.iso, threshold, limit)
                    assert found == single.identify(probe.iso, threshold, limit), (step, probe, threshold, limit)
                    assert not found.partial
                if probe.subject in single:
                    assert gallery.verify(probe.subject, probe.iso) == single.verify(probe.subject, probe.iso)
            for target in (gallery, single):
                if step == "enrolled":
                    target.remove(enrolled[0].subject)
                    target.remove(enrolled[-1].subject, finger=1 + enrolled[-1].impression % 10)
        # answers of the library come back as its own errors
        with pytest.raises(qvd300.NotEnrolled):
            gallery.remove(enrolled[0].subject)
        with pytest.raises(qvd300.NotEnrolled):
            gallery.verify("nobody", probes[0].iso)
        for subject in (enrolled[0].subject, enrolled[5].subject, "nobody"):
            assert (subject in gallery) == (subject in single)
        empty = bytearray(probes[0].iso[:30])
        empty[8:12], empty[27], empty[28:30] = (30).to_bytes(4, "big"), 0, b"\0\0"
        with pytest.raises(qvd300.GalleryError) as caught:  # refused whole, with the item's index
            gallery.enrol_many([("new", probes[0].iso), ("new2", probes[1].iso), ("dave", bytes(empty))])
        assert caught.value.name == "QVD300ID_E_NO_MINUTIAE" and caught.value.index == 2
        assert "new" not in gallery and "new2" not in gallery
        with pytest.raises(ValueError):
            gallery.enrol("", probes[0].iso)


def test_answers_equal_one_gallery_among_synthetic_templates(client, synthetic, tmp_path):
    items, probes = synthetic
    single = one_gallery(items, prefilter_percent=100)
    with ShardedGallery(client, tmp_path / "g", shards=4, prefilter_percent=100) as gallery:
        gallery.enrol_many(items)
        assert len(gallery) == len(single)
        for probe in probes[::3]:
            for threshold, limit in ((0, 25), (qvd300.THRESHOLD_FMR_1, 10)):
                assert gallery.identify(probe.iso, threshold, limit) == single.identify(probe.iso, threshold, limit)
        # a second client of the folder uses the same shards, so it sees the same gallery
        with distributed.Client(client.scheduler.address) as other, \
                ShardedGallery(other, tmp_path / "g", shards=4, prefilter_percent=100) as seen:
            assert seen.shard_workers() == gallery.shard_workers()
            assert seen.identify(probes[0].iso, 0, 25) == single.identify(probes[0].iso, 0, 25)
            with pytest.raises(ValueError, match="other settings"):
                ShardedGallery(other, tmp_path / "g", shards=4)


def test_searches_stay_whole_while_workers_are_killed(client, synthetic, tmp_path):
    items, probes = synthetic
    single = one_gallery(items[:2000], prefilter_percent=100)
    expected = {p.iso: single.identify(p.iso, 0, 15) for p in probes[:6]}
    with ShardedGallery(client, tmp_path / "g", shards=SHARDS, threads=1, prefilter_percent=100) as gallery:
        gallery.enrol_many(items[:2000])
        answers, errors = [], []
        stop = threading.Event()

        def search():
            while not stop.is_set():
                for probe, want in expected.items():
                    try:
                        answers.append(gallery.identify(probe, 0, 15) == want)
                    except Exception as e:  # any error is a failure here
                        errors.append(e)
                        return

        searcher = threading.Thread(target=search)
        searcher.start()
        try:
            for shard in (0, 1, 0):
                time.sleep(0.3)
                kill_shard(gallery, shard)
                done, deadline = len(answers), time.monotonic() + 60
                while len(answers) < done + 2 * len(expected) and time.monotonic() < deadline and not errors:
                    time.sleep(0.05)  # until searches have gone on past the loss
        finally:
            stop.set()
            searcher.join()
        assert not errors, errors
        assert answers and all(answers)
        assert len(gallery) == len(single)


def test_what_returned_is_in_the_files_whatever_workers_die(client, shipped, tmp_path):
    enrolled, probes = shipped
    folder = tmp_path / "g"
    with ShardedGallery(client, folder, shards=SHARDS) as gallery:
        gallery.enrol_many(enrolled_items(enrolled)[:10])
        gallery.enrol("late", probes[0].iso, finger=4)
        gallery.remove(enrolled[2].subject)
        want = gallery.fingers()
        for shard in range(SHARDS):
            kill_shard(gallery, shard)
        assert gallery.fingers() == want  # reopened from the files
        on_disk = []
        for shard in range(SHARDS):
            with qvd300.Gallery(shard_file(str(folder), shard, SHARDS), read_only=True, must_exist=True) as g:
                on_disk += g.fingers()
        assert sorted(on_disk, key=lambda f: (f.subject.encode(), f.finger)) == want


def test_a_worker_killed_during_an_enrolment_leaves_its_part_all_or_none(client, synthetic, tmp_path):
    items, _ = synthetic
    folder = tmp_path / "g"
    killed = 1
    journal = shard_file(str(folder), killed, SHARDS) + "-journal"  # there while its transaction runs
    with ShardedGallery(client, folder, shards=SHARDS) as gallery:
        gallery.enrol_many(items[:30])
        before = {f.subject for f in gallery.fingers()}
        batch = [("batch-" + s, t) for s, t in synth.copies([synth.Impression("x", 1, 1, items[0][1])], 20000, 3)]
        outcome = []
        enrolling = threading.Thread(target=lambda: outcome.append(_try(gallery.enrol_many, batch)))
        enrolling.start()
        while not os.path.exists(journal) and enrolling.is_alive():
            pass
        assert enrolling.is_alive(), "the enrolment ended before its transaction was seen"
        kill_shard(gallery, killed)
        enrolling.join()
        error = outcome[0]
        if error is not None:  # it may have committed just before the kill
            assert isinstance(error, ShardsUnavailable) and error.shards == (killed,) and error.in_doubt
            assert killed not in error.stored_shards
        now = {f.subject for f in gallery.fingers()}
        assert before <= now
        for shard in range(SHARDS):
            part = {s for s, _ in batch if shard_of(s, SHARDS) == shard}
            stored = part & now
            assert stored in (set(), part), shard
            if error is None or shard != killed:
                assert stored == part
        gallery.enrol("after", items[0][1])
        assert "after" in gallery


def _try(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return e
    return None


LOCKER = textwrap.dedent("""
    import sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("BEGIN EXCLUSIVE")
    print("locked", flush=True)
    sys.stdin.read()
""")


def test_a_shard_file_another_process_holds_locked(client, shipped, tmp_path):
    enrolled, probes = shipped
    items = enrolled_items(enrolled)
    folder = tmp_path / "g"
    with ShardedGallery(client, folder, shards=SHARDS) as gallery:
        gallery.enrol_many(items)
        locked = 1
        probe = next(p.iso for p in probes if p.subject in gallery and gallery.shard_of(p.subject) == locked)
        whole = gallery.identify(probe, 0, 1000)
        locker = subprocess.Popen([sys.executable, "-c", LOCKER, shard_file(str(folder), locked, SHARDS)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            assert locker.stdout.readline().strip() == "locked"
            # The open shard answers searches from memory; its file refuses the enrolment.
            subject = next(f"x{i}" for i in range(100) if shard_of(f"x{i}", SHARDS) == locked)
            with pytest.raises(qvd300.GalleryLocked):
                gallery.enrol(subject, probe)
            assert gallery.identify(probe, 0, 1000) == whole
            # Its worker lost, the shard cannot open again: no short answer unless asked for.
            kill_shard(gallery, locked)
            with pytest.raises(ShardsUnavailable) as caught:
                gallery.identify(probe, 0, 1000)
            assert caught.value.shards == (locked,) and os.path.basename(shard_file("", locked, SHARDS)) in str(caught.value)
            assert isinstance(caught.value.causes[locked], qvd300.GalleryLocked)
            part = gallery.identify(probe, 0, 1000, allow_partial=True)
            assert part.partial and part.missing == (locked,)
            assert part == [c for c in whole if shard_of(c.subject, SHARDS) != locked]
        finally:
            locker.stdin.close()
            locker.wait()
        found = gallery.identify(probe, 0, 1000)
        assert found == whole and not found.partial


CLIENT = textwrap.dedent("""
    import sys, distributed
    from qvd300.cluster import ShardedGallery
    sys.path.insert(0, sys.argv[3])
    import synthetic_templates as synth
    with distributed.Client(sys.argv[1]) as client, ShardedGallery(client, sys.argv[2], shards=3) as g:
        print("ready", flush=True)
        sys.stdin.readline()
        for subject, template in synth.copies(synth.shipped_templates(sys.argv[4]), 60, seed=7):
            g.enrol("theirs-" + subject, template)
""")


def test_two_clients_enrolling_at_once_keep_both(client, shipped, tmp_path):
    enrolled, _ = shipped
    folder = tmp_path / "g"
    with ShardedGallery(client, folder, shards=SHARDS) as gallery:
        other = subprocess.Popen(
            [sys.executable, "-c", CLIENT, client.scheduler.address, str(folder),
             str(Path(synth.__file__).parent), str(DATA_DIR)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert other.stdout.readline().strip() == "ready"
        other.stdin.write("go\n")
        other.stdin.flush()
        for subject, template in synth.copies(enrolled, 60, seed=8):
            gallery.enrol("ours-" + subject, template)
        assert other.wait(timeout=120) == 0
        subjects = gallery.subjects()
        assert sum(s.startswith("ours-") for s in subjects) == 60
        assert sum(s.startswith("theirs-") for s in subjects) == 60


HOLDER = textwrap.dedent("""
    import os, signal, sys, distributed
    client = distributed.Client(sys.argv[1])
    with client.as_current():
        guard = distributed.Semaphore(max_leases=1, name=sys.argv[2])
    guard.acquire()
    print("holding", flush=True)
    os.kill(os.getpid(), signal.SIGKILL)  # dies without letting go
""")


def test_a_client_dying_while_it_replaces_shards_holds_up_no_other(client, shipped, tmp_path):
    enrolled, probes = shipped
    folder = tmp_path / "g"
    with ShardedGallery(client, folder, shards=SHARDS) as gallery:
        gallery.enrol_many(enrolled_items(enrolled))
        want = gallery.identify(probes[0].iso, 0, 1000)
        # the guard that clients of the folder take to open or replace its shards
        holder = subprocess.run([sys.executable, "-c", HOLDER, client.scheduler.address,
                                 f"qvd300.cluster:{folder}"], capture_output=True, text=True)
        assert holder.stdout == "holding\n"
        kill_shard(gallery, 0)
        started = time.monotonic()
        assert gallery.identify(probes[0].iso, 0, 1000) == want
        assert time.monotonic() - started < 30


def test_folders_and_arguments(client, tmp_path):
    with ShardedGallery(client, tmp_path / "g", shards=2) as gallery:
        assert len(gallery) == 0 and gallery.identify(synth.shipped_templates(DATA_DIR)[0].iso) == []
        with pytest.raises(ValueError, match="other settings"):
            ShardedGallery(client, tmp_path / "g", shards=3)
        gallery.shutdown()
    with pytest.raises(ShardsUnavailable, match="split into 2, not 3"):
        ShardedGallery(client, tmp_path / "g", shards=3)
    with pytest.raises(ValueError):
        ShardedGallery(client, tmp_path / "h", shards=0)
    with pytest.raises(TypeError):
        ShardedGallery("tcp://127.0.0.1:1", tmp_path / "h", shards=2)
    gallery.close()
    with pytest.raises(ValueError, match="closed"):
        len(gallery)
    # shard_of is the same in every process and run, whatever PYTHONHASHSEED says
    code = "from qvd300.cluster import shard_of; print([shard_of(s, 7) for s in ('alice', 'bob', 'Zoë')])"
    runs = {subprocess.run([sys.executable, "-c", code], env={**os.environ, "PYTHONHASHSEED": seed},
                           capture_output=True, text=True, check=True).stdout for seed in ("1", "2")}
    assert runs == {f"{[shard_of(s, 7) for s in ('alice', 'bob', 'Zoë')]}\n"}


def test_the_package_imports_without_dask():
    code = textwrap.dedent("""
        import sys
        sys.modules["distributed"] = None  # as if it were not installed
        import qvd300
        try:
            import qvd300.cluster
        except ImportError as e:
            print("refused:", e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.startswith("refused:") and "python3-distributed" in out
