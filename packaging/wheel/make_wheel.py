#!/usr/bin/env python3
"""Writes the wheel of the Python package qvd300 with the SDK's libraries inside it.

The package is pure Python over ctypes, so the wheel holds no extension
module; what ties it to a platform are the shared libraries it carries in
qvd300/_lib (the USB and simulated-sensor builds of QVD300Dll, the engine,
qvd300id, qvd300image and the simulated sensor's plug-in), laid out as in an installed
library folder. Its tag is therefore py3-none-<platform>.

    make_wheel.py --package python/qvd300 --libdir STAGE/lib --paths-template python/paths.py.in
                  --version 9.0.22 --out DIR

--libdir is the library folder of an installed tree (`cmake --install`), whose
libraries find each other through $ORIGIN; a build tree's would still point
into the build.
"""
import argparse
import sysconfig
from email import policy
from email.message import EmailMessage
from pathlib import Path

from wheel.wheelfile import WheelFile

NAME = "qvd300"
LIB_FOLDER = "_lib"
# The files the package loads, relative to the library folder.
LIBRARIES = ["libQVD300Dll.so", "libiengine_ansi_iso.so", "libqvd300id.so", "libqvd300image.so",
             "libqvd300sim.so", "qvd300/sim/libQVD300Dll.so", "qvd300/sim/libqvd300tool_sim.so"]
SUMMARY = ("QVD300 fingerprint sensor SDK from Python: capture, records, matching and identification "
           "with NumPy images")


def metadata(version: str) -> bytes:
    m = EmailMessage(policy=policy.default.clone(max_line_length=0))  # no folded lines
    m["Metadata-Version"] = "2.1"
    m["Name"] = NAME
    m["Version"] = version
    m["Summary"] = SUMMARY
    m["License"] = "Proprietary"
    m["Requires-Python"] = ">=3.9"
    m["Requires-Dist"] = "numpy"
    # BMP and TIFF images need Pillow; qvd300.cluster needs Dask's distributed.
    for extra, requirement in (("images", "pillow"), ("cluster", "distributed")):
        m["Provides-Extra"] = extra
        m["Requires-Dist"] = f'{requirement}; extra == "{extra}"'
    for c in ("Programming Language :: Python :: 3", "Operating System :: POSIX :: Linux", "Typing :: Typed"):
        m["Classifier"] = c
    return bytes(m)


def wheel_info(tag: str) -> bytes:
    return (f"Wheel-Version: 1.0\nGenerator: qvd300 make_wheel.py\nRoot-Is-Purelib: false\n"
            f"Tag: {tag}\n").encode()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--package", type=Path, required=True, help="the package folder (python/qvd300)")
    ap.add_argument("--libdir", type=Path, required=True, help="library folder of an installed tree")
    ap.add_argument("--paths-template", type=Path, required=True, help="python/paths.py.in")
    ap.add_argument("--version", required=True)
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--platform", default=sysconfig.get_platform().replace("-", "_").replace(".", "_"))
    args = ap.parse_args()

    missing = [f for f in LIBRARIES if not (args.libdir / f).is_file()]
    if missing:
        raise SystemExit(f"make_wheel.py: not in {args.libdir}: {', '.join(missing)}")
    tag = f"py3-none-{args.platform}"
    args.out.mkdir(parents=True, exist_ok=True)
    path = args.out / f"{NAME}-{args.version}-{tag}.whl"
    dist_info = f"{NAME}-{args.version}.dist-info"
    paths_py = args.paths_template.read_text().replace("@QVD_PYTHON_TO_LIBDIR@", LIB_FOLDER)
    with WheelFile(str(path), "w") as whl:
        for f in sorted(args.package.rglob("*")):
            rel = f.relative_to(args.package)
            if not f.is_file() or "__pycache__" in rel.parts or f.suffix == ".pyc" or rel.as_posix() == "_paths.py":
                continue
            whl.write(str(f), f"{NAME}/{rel.as_posix()}")
        whl.writestr(f"{NAME}/_paths.py", paths_py.encode())
        for lib in LIBRARIES:
            whl.write(str(args.libdir / lib), f"{NAME}/{LIB_FOLDER}/{lib}")
        whl.writestr(f"{dist_info}/METADATA", metadata(args.version))
        whl.writestr(f"{dist_info}/WHEEL", wheel_info(tag))
        whl.writestr(f"{dist_info}/top_level.txt", f"{NAME}\n".encode())
    print(path)


if __name__ == "__main__":
    main()
