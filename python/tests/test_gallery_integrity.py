"""Gallery arguments that C would read otherwise than Python, memory sized by what a call returns, and the duplicate check."""
import sqlite3
import tracemalloc

import pytest

import qvd300

from conftest import data_file


def iso(name, set_name="fvc2002_db1_b"):
    return data_file("templates", set_name, name + ".iso").read_bytes()


# A NUL would end the C string early: the call would act on another name.
NUL_CALLS = [
    ("enrol", lambda g: g.enrol("alice\0mallory", iso("102_1"))),
    ("enrol_many", lambda g: g.enrol_many([("bob", iso("102_1")), ("alice\0x", iso("102_1"))])),
    ("remove", lambda g: g.remove("alice\0bob")),
    ("remove a finger", lambda g: g.remove("alice\0bob", finger=2)),
    ("verify", lambda g: g.verify("alice\0bob", iso("101_2"))),
    ("exclude", lambda g: g.find_duplicates(iso("101_2"), exclude="alice\0bob")),
]


@pytest.mark.parametrize("call", [c[1] for c in NUL_CALLS], ids=[c[0] for c in NUL_CALLS])
def test_a_nul_in_an_id_is_refused_and_changes_nothing(call):
    with qvd300.Gallery(":memory:") as gallery:
        gallery.enrol("alice", iso("101_1"), finger=2)
        with pytest.raises(ValueError, match="NUL"):
            call(gallery)
        assert gallery.fingers() == [("alice", 2, 1)]


def test_paths_are_file_names(tmp_path):
    with pytest.raises(ValueError, match="NUL"):
        qvd300.Gallery(str(tmp_path / "a.db") + "\0junk")
    with pytest.raises(ValueError):
        qvd300.Gallery("")  # would be a throw-away temporary database
    assert list(tmp_path.iterdir()) == []
    # A name SQLite would read as a URI is the file it names.
    name = tmp_path / "file:x.db?mode=memory"
    with qvd300.Gallery(name) as gallery:
        gallery.enrol("alice", iso("101_1"))
    with qvd300.Gallery(name, must_exist=True) as gallery:
        assert gallery.subjects() == ["alice"]


def test_a_file_with_a_view_for_templates_is_no_gallery(tmp_path):
    path = tmp_path / "g.db"
    with qvd300.Gallery(path) as gallery:
        gallery.enrol("alice", iso("101_1"))
    db = sqlite3.connect(path)
    db.executescript("DROP TABLE templates; CREATE VIEW templates (id, subject, finger, data) AS "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 'x', 1, x'00' FROM n;")
    db.close()
    with pytest.raises(qvd300.GalleryError) as caught:
        qvd300.Gallery(path)
    assert caught.value.code == -1506


def test_identify_allocates_for_what_it_can_return():
    with qvd300.Gallery(":memory:") as gallery:
        gallery.enrol("alice", iso("101_1"))
        tracemalloc.start()
        try:
            found = gallery.identify(iso("101_2"), threshold=0, limit=1 << 20)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert [c.subject for c in found] == ["alice"]
        assert peak < 1 << 20  # a buffer for the limit would take 270 MB


def test_find_duplicates_names_the_other_subjects_holding_the_finger():
    with qvd300.Gallery(":memory:") as gallery:
        gallery.enrol_many([("alice", iso("101_1"), 2), ("alice", iso("102_1"), 3), ("bob", iso("101_2"), 1),
                            ("carol", iso("101_1", "fvc2002_db3_b"), 1)])
        probe = iso("101_3")
        found = gallery.find_duplicates(probe)
        assert sorted(c.subject for c in found) == ["alice", "bob"]
        assert found == sorted(found, key=lambda c: -c.score)
        alice = next(c for c in found if c.subject == "alice")
        assert alice.finger == 2 and alice.score == qvd300.match(probe, iso("101_1"))
        assert [c.subject for c in gallery.find_duplicates(probe, exclude="alice")] == ["bob"]
        # One candidate per subject even at threshold 0, where every finger scores.
        everyone = gallery.find_duplicates(probe, threshold=0)
        assert sorted(c.subject for c in everyone) == ["alice", "bob", "carol"]
        assert gallery.find_duplicates(iso("101_1", "fvc2002_db2_b")) == []
        with pytest.raises(ValueError):
            gallery.find_duplicates(probe, threshold=-1)
