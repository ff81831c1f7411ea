#!/usr/bin/env bash
# Sets up the machine, builds the qvd300 tool, captures one finger from the
# simulated sensor into a folder and lists what it wrote.
# Usage: scripts/demo.sh [folder [more qvd300 capture options]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${1:-capture-out}
shift || true
# JOBS=N sets the build's parallelism (default: the core count).
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset default >/dev/null
echo "demo: building the qvd300 tool (log in build/demo-build.log)" >&2
if ! cmake --build --preset default -j "$jobs" --target qvd300 >build/demo-build.log 2>&1; then
  tail -n 40 build/demo-build.log >&2
  exit 1
fi
build/bin/qvd300 capture --sensor sim --out "$out" "$@"
ls -l "$out"
