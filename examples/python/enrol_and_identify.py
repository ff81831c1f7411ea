#!/usr/bin/env python3
"""Enrols fingers into a gallery file and identifies a finger against it.

    python3 enrol_and_identify.py enrol alice --position 2   # capture alice's right index finger
    python3 enrol_and_identify.py identify                   # capture a finger: who is it?
    python3 enrol_and_identify.py list

With --simulated the simulated sensor stands in; --image names the grey
PGM/PNG picture lying on it, so several people can be told apart:

    python3 enrol_and_identify.py enrol alice --simulated --image 101_1.png
    python3 enrol_and_identify.py identify --simulated --image 101_2.png
"""
import argparse
import sys

import qvd300


def capture(args: argparse.Namespace) -> qvd300.Capture:
    extra = {"finger": args.image} if args.image else {}
    with qvd300.Sensor(simulated=args.simulated, **extra) as sensor:
        print("place a finger on the sensor ...", flush=True)
        return sensor.capture(timeout=args.time_limit)


def main() -> int:
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--gallery", default="gallery.db", help="gallery file (default gallery.db)")
    common.add_argument("--simulated", action="store_true", help="use the simulated sensor")
    common.add_argument("--image", help="simulated sensor: grey PGM/PNG picture lying on it")
    common.add_argument("--time-limit", type=float, default=10.0, help="capture time limit in seconds")
    parser = argparse.ArgumentParser(description="Enrol fingers into a gallery and identify them.")
    commands = parser.add_subparsers(dest="command", required=True)
    enrol = commands.add_parser("enrol", parents=[common], help="capture a finger and store it under a subject id")
    enrol.add_argument("subject")
    enrol.add_argument("--position", type=int, default=0, help="finger position 0 (unknown) to 10")
    commands.add_parser("identify", parents=[common], help="capture a finger and search the gallery for it")
    commands.add_parser("list", parents=[common], help="list the enrolled fingers")
    args = parser.parse_args()
    if args.image and not args.simulated:
        parser.error("--image needs --simulated")

    try:
        with qvd300.Gallery(args.gallery) as gallery:
            if args.command == "list":
                for f in gallery.fingers():
                    print(f"{f.subject}  finger {f.finger}  {f.templates} impression(s)")
                return 0
            taken = capture(args)
            if args.command == "enrol":
                gallery.enrol(args.subject, taken.iso, finger=args.position)
                print(f"enrolled {args.subject} (quality {taken.quality}); the gallery holds {len(gallery)} subjects")
                return 0
            found = gallery.identify(taken.iso, threshold=qvd300.THRESHOLD_FMR_0_1)
            if not found:
                print("no enrolled finger matches")
                return 2
            for c in found:
                print(f"{c.subject}  finger {c.finger}  score {c.score}")
            return 0
    except qvd300.Error as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
