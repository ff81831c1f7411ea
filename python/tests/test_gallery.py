"""Enrolment, identification and verification through the gallery library."""
import threading
import time

import pytest

import qvd300

from conftest import data_file, no_minutiae_template


def iso(name, set_name="fvc2002_db1_b"):
    return data_file("templates", set_name, name + ".iso").read_bytes()


def test_round_trip_through_the_file(tmp_path):
    path = tmp_path / "people.db"
    with qvd300.Gallery(path) as gallery:
        gallery.enrol("alice", iso("101_1"), finger=2)
        gallery.enrol("alice", iso("101_2"), finger=2)
        gallery.enrol("bob", iso("102_1"))
        gallery.enrol("Zoë", iso("101_1", "fvc2002_db3_b"), finger=7)
        assert len(gallery) == 3

    with qvd300.Gallery(path, read_only=True, must_exist=True) as gallery:
        assert gallery.fingers() == [("Zoë", 7, 1), ("alice", 2, 2), ("bob", 0, 1)]
        assert gallery.subjects() == ["Zoë", "alice", "bob"] and "bob" in gallery and "carol" not in gallery
        found = gallery.identify(iso("101_3"))
        assert [(c.subject, c.finger) for c in found] == [("alice", 2)]
        # the best of the finger's impressions counts, scored as one-to-one matching scores it
        assert found[0].score == max(qvd300.match(iso("101_3"), iso(n)) for n in ("101_1", "101_2"))
        assert gallery.identify(iso("102_2"))[0].subject == "bob"
        everyone = gallery.identify(iso("101_3"), threshold=0, limit=10)
        assert len(everyone) == 3 and everyone == sorted(everyone, key=lambda c: -c.score)
        assert len(gallery.identify(iso("101_3"), threshold=0, limit=2)) == 2
        verified = gallery.verify("alice", iso("101_4"))
        assert verified.finger == 2 and verified.score >= qvd300.THRESHOLD_FMR_0_1
        assert gallery.verify("bob", iso("101_4")).score < qvd300.THRESHOLD_FMR_1
        with pytest.raises(qvd300.GalleryReadOnly):
            gallery.enrol("carol", iso("102_3"))

    with qvd300.Gallery(path) as gallery:
        gallery.remove("alice", finger=2)
        with pytest.raises(qvd300.NotEnrolled) as caught:
            gallery.remove("alice")
        assert isinstance(caught.value, KeyError) and caught.value.code == -1505
        with pytest.raises(qvd300.NotEnrolled):
            gallery.verify("alice", iso("101_4"))
        assert gallery.identify(iso("101_3")) == []
        assert gallery.stats[:3] == (2, 2, 2)


def test_captures_are_identified(fingers):
    with qvd300.Gallery(":memory:") as gallery:
        gallery.enrol("alice", fingers["101_1"].iso, finger=1)
        gallery.enrol("bob", fingers["102_1"].ansi, finger=1)  # formats may be mixed
        probe = fingers["101_2"]
        for template in (probe.iso, probe.ansi):
            assert [c[:2] for c in gallery.identify(template)] == [("alice", 1)]
            assert gallery.verify("alice", template).score >= qvd300.THRESHOLD_FMR_0_1


def test_batch_enrolment_stores_all_or_none(tmp_path):
    with qvd300.Gallery(tmp_path / "g.db") as gallery:
        gallery.enrol_many([("alice", iso("101_1"), 2), ("alice", iso("101_2"), 2), ("bob", iso("102_1"))])
        assert gallery.fingers() == [("alice", 2, 2), ("bob", 0, 1)]
        # The library refuses the third (no minutiae): nothing of the batch is stored.
        empty = no_minutiae_template(iso("101_1"))
        with pytest.raises(qvd300.GalleryError) as caught:
            gallery.enrol_many([("carol", iso("102_2")), ("carol", iso("102_3")), ("dave", empty)])
        assert caught.value.name == "QVD300ID_E_NO_MINUTIAE" and caught.value.index == 2
        # Refused here before the library is called, with the item named.
        with pytest.raises(ValueError, match="item 1"):
            gallery.enrol_many([("carol", iso("102_2")), ("", iso("102_3"))])
        gallery.enrol_many([])
        assert gallery.subjects() == ["alice", "bob"]


BAD = [
    ("empty subject", lambda g: g.enrol("", iso("101_1")), ValueError),
    ("subject of 256 bytes", lambda g: g.enrol("é" * 128, iso("101_1")), ValueError),
    ("subject not text", lambda g: g.enrol(b"alice", iso("101_1")), TypeError),
    ("finger 11", lambda g: g.enrol("alice", iso("101_1"), finger=11), ValueError),
    ("template cut short", lambda g: g.enrol("alice", iso("101_1")[:-6]), ValueError),
    ("probe cut short", lambda g: g.identify(iso("101_1")[:40]), ValueError),
    ("no candidates asked", lambda g: g.identify(iso("101_1"), limit=0), ValueError),
    ("negative threshold", lambda g: g.identify(iso("101_1"), threshold=-2), ValueError),
    ("remove finger -1", lambda g: g.remove("alice", finger=-1), ValueError),
]


@pytest.mark.parametrize("why, call, error", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments(why, call, error):
    with qvd300.Gallery(":memory:") as gallery:
        with pytest.raises(error):
            call(gallery)
        assert len(gallery) == 0


def test_prefilter_settings():
    import re
    from pathlib import Path

    header = (Path(__file__).resolve().parents[2] / "identify" / "include" / "qvd300id.h").read_text()
    for name in ("PERCENT", "FROM"):
        found = re.search(rf"#define QVD300ID_PREFILTER_{name}\s+(\d+)", header)
        assert found and getattr(qvd300.gallery, f"PREFILTER_{name}") == int(found.group(1)), name
    for percent, error in ((0, ValueError), (101, ValueError), (True, TypeError)):
        with pytest.raises(error):
            qvd300.Gallery(":memory:", prefilter_percent=percent)
    # Forced on in a tiny gallery, the true finger still comes first, with its score.
    sets = ("fvc2002_db1_b", "fvc2002_db2_b", "fvc2002_db3_b")
    with qvd300.Gallery(":memory:", prefilter_percent=30, prefilter_from=0) as gallery:
        gallery.enrol_many([(f"{s} {f}", iso(f"{f}_1", s)) for s in sets for f in (101, 102)])
        for s in sets:
            found = gallery.identify(iso("102_2", s), threshold=0, limit=10)
            assert len(found) <= 3
            assert found[0].subject == f"{s} 102" and found[0].score == qvd300.match(iso("102_2", s), iso("102_1", s))


def test_files_that_are_no_gallery(tmp_path):
    other = tmp_path / "other.db"
    other.write_bytes(b"not a database" * 100)
    with pytest.raises(qvd300.GalleryError) as caught:
        qvd300.Gallery(other)
    assert caught.value.name == "QVD300ID_E_NOT_GALLERY"
    with pytest.raises(qvd300.GalleryError) as caught:
        qvd300.Gallery(tmp_path / "missing.db", must_exist=True)
    assert caught.value.code == -1511
    assert not (tmp_path / "missing.db").exists()


def test_closing_while_other_threads_search():
    gallery = qvd300.Gallery(":memory:")
    for i in range(1, 5):
        for finger in ("101", "102"):
            gallery.enrol(f"{finger}-{i}", iso(f"{finger}_{i}"))
    probe, errors, done = iso("101_1"), [], []

    def search():
        try:
            while True:
                assert gallery.identify(probe)[0].subject == "101-1"
                done.append(1)
        except ValueError:  # closed under us: refused, never a crash
            pass
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=search) for _ in range(4)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 10
    while len(done) < 100 and time.monotonic() < deadline:  # searches are under way
        time.sleep(0.01)
    gallery.close()
    for t in threads:
        t.join(10)
    assert not errors and done and gallery.closed
