"""The package installs with pip from the tree and with cmake --install, and
each installed copy finds its libraries."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1]

# Run in a fresh interpreter: opens the simulated sensor of another variant
# (needs the plug-in found beside the library), compares two templates and
# encodes WSQ once the sensor is closed.
CHECK = """
import sys, qvd300
print(qvd300.__file__)
with qvd300.Sensor(simulated=True, variant=33) as sensor:
    capture = sensor.capture()
    assert sensor.size == (276, 335), sensor.size
assert qvd300.match(capture.iso, capture.iso) > 0
assert qvd300.wsq_decode(capture.wsq()).shape == capture.image.shape  # the image library, sensor closed
print("ok")
"""


def setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; the test command sets it")
    return value


def run_check(env, cwd):
    done = subprocess.run([sys.executable, "-c", CHECK], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


@pytest.fixture
def work():
    path = Path(setting("QVD_WORK_DIR"))
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def clean_env():
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QVD300_LIBRARY_DIR")}


def test_pip_installs_offline_from_the_tree(work):
    # A copy, so that the build leaves nothing behind in the source tree.
    tree = work / "src"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("tests", "bench", "build", "*.egg-info",
                                                                 "__pycache__"))
    target = work / "site"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--no-deps", "--disable-pip-version-check", "--target", str(target), str(tree)],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    assert (target / "qvd300" / "py.typed").is_file()
    env = clean_env() | {"PYTHONPATH": str(target), "QVD300_LIBRARY_DIR": setting("QVD300_LIBRARY_DIR")}
    lines = run_check(env, work)
    assert lines[0].startswith(str(target)) and lines[-1] == "ok"


def test_cmake_install_finds_its_libraries_wherever_the_prefix_moves(work):
    prefix = work / "prefix"
    done = subprocess.run([setting("QVD_CMAKE"), "--install", setting("QVD_BUILD_DIR"), "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    moved = work / "moved"
    prefix.rename(moved)
    site = moved / setting("QVD_PYTHON_INSTALL_DIR")
    lines = run_check(clean_env() | {"PYTHONPATH": str(site)}, work)
    assert lines[0].startswith(str(site)) and lines[-1] == "ok"
