#!/usr/bin/env bash
# Builds every package of the SDK from one build configured for the prefix
# /usr (no tests, no benchmarks) and gathers them in <build>/dist:
#   deb/    the Debian packages (CPack)
#   wheel/  the Python wheel with the libraries it loads
#   maven/  the jar, -sources.jar, -javadoc.jar and pom in Maven's naming
# The Windows zip comes from scripts/windows.sh (build-mingw/dist).
# Usage: [JOBS=N] packaging/build.sh [BUILD_DIR]   (default build-packages)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-packages}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQVD_BUILD_TESTS=OFF -DQVD_BUILD_BENCH=OFF >"$build/package-configure.log" 2>&1 ||
  { cat "$build/package-configure.log" >&2; echo "packaging: FAILED: configure" >&2; exit 1; }
log=$build/package-build.log
if ! cmake --build "$build" -j "$jobs" >"$log" 2>&1 ||
   ! cmake --build "$build" --target qvd300_wheel qvd300_maven >>"$log" 2>&1 ||
   ! (cd "$build" && cpack -G DEB) >>"$log" 2>&1; then
  grep -E -B2 -A20 "^FAILED: |CMake Error|CPack Error" "$log" | head -80 >&2
  echo "packaging: FAILED: see $log" >&2
  exit 1
fi

dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/deb" "$dist/wheel" "$dist/maven"
cp "$build"/packages/*.deb "$dist/deb/"
cp "$build"/python/dist/*.whl "$dist/wheel/"
cp "$build"/java/maven/* "$dist/maven/"
find "$dist" -type f | sort
