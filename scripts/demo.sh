#!/usr/bin/env bash
# Sets up the machine, builds, captures one finger from the simulated sensor
# into a folder and lists what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${1:-capture-out}
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target qvd300_capture_example
mkdir -p "$out"
build/bin/qvd300_capture_example "$out"
ls -l "$out"
