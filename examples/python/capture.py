#!/usr/bin/env python3
"""Captures one finger and writes every record of it, with a progress line.

    python3 capture.py --out capture-out                 # the sensor on USB
    python3 capture.py --simulated --out capture-out     # the simulated sensor
    python3 capture.py --simulated --finger print.png --out capture-out

Writes finger.pgm, .bmp, .iso, .ansi, .fir (ISO/IEC 19794-4) and .wsq.
"""
import argparse
import sys
import time
from pathlib import Path

import qvd300


def main() -> int:
    parser = argparse.ArgumentParser(description="Capture one finger and write every record of it.")
    parser.add_argument("--out", type=Path, default=Path("capture-out"), help="folder for the files")
    parser.add_argument("--simulated", action="store_true", help="use the simulated sensor")
    parser.add_argument("--finger", help="simulated sensor: grey PGM/PNG image lying on it, or 'none'")
    parser.add_argument("--time-limit", type=float, default=10.0, help="seconds (default 10)")
    parser.add_argument("--min-quality", type=int, default=50, help="quality to beat (default 50)")
    parser.add_argument("--position", type=int, default=0, help="finger position 0 (unknown) to 10")
    parser.add_argument("--bitrate", type=float, default=0.75, help="WSQ bits per pixel (default 0.75)")
    args = parser.parse_args()

    extra = {"finger": args.finger} if args.finger else {}
    try:
        with qvd300.Sensor(simulated=args.simulated, **extra) as sensor:
            print(f"sensor {sensor.serial} ({sensor.info.make} {sensor.info.model}), "
                  f"{sensor.size.width} x {sensor.size.height}; place a finger")
            started, count, shown = time.monotonic(), 0, 0.0

            def progress(image):
                nonlocal count, shown
                count += 1
                now = time.monotonic()
                if now - shown >= 0.1:  # frames come faster than anyone reads
                    shown = now
                    left = max(0.0, args.time_limit - (now - started))
                    print(f"\rframe {count:4d}  mean grey {image.mean():5.1f}  {left:4.1f} s left", end="",
                          flush=True)

            capture = sensor.capture(timeout=args.time_limit, min_quality=args.min_quality, preview=progress)
            print(f"\ncaptured after {count} frames in {time.monotonic() - started:.1f} s: "
                  f"quality {capture.quality}, class {capture.nfiq}")
            args.out.mkdir(parents=True, exist_ok=True)
            qvd300.write_pgm(args.out / "finger.pgm", capture.image)
            files = {
                "finger.bmp": capture.bmp(),
                "finger.iso": capture.iso,
                "finger.ansi": capture.ansi,
                "finger.fir": capture.finger_image_record(args.position),
                "finger.wsq": capture.wsq(args.bitrate),
            }
            for name, data in files.items():
                (args.out / name).write_bytes(data)
            for name in ["finger.pgm", *files]:
                print(f"  {args.out / name}  ({(args.out / name).stat().st_size} bytes)")
    except qvd300.Timeout as e:
        print(f"\n{e}: place the finger flat and still, or raise --time-limit", file=sys.stderr)
        return 1
    except qvd300.Error as e:
        print(f"\n{e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
