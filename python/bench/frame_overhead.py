#!/usr/bin/env python3
"""What the binding adds to each GetFrame, on the simulated sensor.

Times, per frame, in microseconds (median of many rounds):
  - the binding's own work: FrameStream.__next__ with the library's GetFrame
    swapped for a C function that returns at once (strlen of the zeroed
    image), against the same C function called bare through ctypes;
  - the real thing: next(frames) against QVD300GetFrame called bare into a
    preallocated array, during one scan.

Usage: frame_overhead.py [--library-dir DIR] [--frames N]
"""
import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import numpy as np  # noqa: E402

import qvd300  # noqa: E402


def per_call(fn, n):
    """Median over 7 rounds of the time per call of fn() in microseconds."""
    rounds = []
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(n):
            fn()
        rounds.append((time.perf_counter() - start) / n * 1e6)
    return statistics.median(rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library-dir", help="folder with libQVD300Dll.so (default: as the package finds it)")
    parser.add_argument("--frames", type=int, default=300, help="frames per round of the real GetFrame")
    args = parser.parse_args()

    libc = ctypes.CDLL(None)
    libc.strlen.argtypes = [ctypes.c_void_p]
    libc.strlen.restype = ctypes.c_int

    with qvd300.Sensor(simulated=True, library_dir=args.library_dir) as sensor:
        get_frame = sensor._native.lib.QVD300GetFrame
        with sensor.frames() as frames:
            next(frames)
            buffer = np.zeros(sensor.shape, np.uint8)
            address = buffer.__array_interface__["data"][0]

            real_bare = per_call(lambda: get_frame(address), args.frames)
            real_binding = per_call(lambda: next(frames), args.frames)

            frames._get_frame = libc.strlen  # returns 0 for the zeroed image: no C work
            stub_binding = per_call(lambda: next(frames), 20000)
            stub_bare = per_call(lambda: libc.strlen(address), 20000)
            frames._get_frame = get_frame

    print(f"image {sensor.size.width} x {sensor.size.height}, Python {sys.version.split()[0]}, "
          f"NumPy {np.__version__}")
    print(f"binding's own work per frame:  {stub_binding:7.2f} us  (bare ctypes call {stub_bare:.2f} us, "
          f"added {stub_binding - stub_bare:.2f} us)")
    print(f"real GetFrame through binding: {real_binding:7.1f} us  (bare {real_bare:.1f} us, "
          f"difference {real_binding - real_bare:+.1f} us)")
    print("copies between the library and the array: none by the binding (GetFrame writes into the array)")


if __name__ == "__main__":
    main()
