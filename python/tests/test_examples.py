"""The Python examples run on the simulated sensor and do what they say."""
import os
import subprocess
import sys
from pathlib import Path

import qvd300

from conftest import fvc_image

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


def run(script, *args, cwd):
    path = EXAMPLES / script
    assert path.is_file(), f"missing {path}"
    # the same package as the tests import
    env = os.environ | {"PYTHONPATH": str(Path(qvd300.__file__).resolve().parents[1])}
    if env.get(qvd300.LIBRARY_ENV):
        env[qvd300.LIBRARY_ENV] = str(Path(env[qvd300.LIBRARY_ENV]).resolve())
    done = subprocess.run([sys.executable, str(path), *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=120, env=env)
    return done.returncode, done.stdout + done.stderr


def test_capture_writes_every_record(tmp_path):
    rc, out = run("capture.py", "--simulated", "--finger", fvc_image("101_1.png"), "--out", "out", "--position", 2,
                  cwd=tmp_path)
    assert rc == 0, out
    assert "frame    1  " in out and "captured after" in out
    folder = tmp_path / "out"
    image = qvd300.read_image(folder / "finger.pgm")
    assert image.shape == (354, 316)
    assert qvd300.template_format((folder / "finger.iso").read_bytes()) == "iso"
    assert qvd300.template_format((folder / "finger.ansi").read_bytes()) == "ansi"
    assert (folder / "finger.bmp").read_bytes()[:2] == b"BM"
    fir = (folder / "finger.fir").read_bytes()
    assert fir[:4] == b"FIR\0" and fir[36] == 2 and fir[46:] == image.tobytes()
    assert (folder / "finger.wsq").read_bytes()[:2] == b"\xff\xa0"


def test_enrol_and_identify(tmp_path):
    script = "enrol_and_identify.py"
    for subject, name in (("alice", "101_1"), ("bob", "102_1")):
        rc, out = run(script, "enrol", subject, "--simulated", "--image", fvc_image(name + ".png"), cwd=tmp_path)
        assert rc == 0 and f"enrolled {subject}" in out, out
    rc, out = run(script, "identify", "--simulated", "--image", fvc_image("101_3.png"), cwd=tmp_path)
    assert rc == 0 and out.splitlines()[-1].startswith("alice  finger 0  score "), out
    rc, out = run(script, "identify", "--simulated", "--image", fvc_image("103_1.png"), cwd=tmp_path)
    assert rc == 2 and "no enrolled finger matches" in out, out
    rc, out = run(script, "list", cwd=tmp_path)
    assert rc == 0 and out.splitlines() == ["alice  finger 0  1 impression(s)", "bob  finger 0  1 impression(s)"]
