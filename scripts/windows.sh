#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLLs with mingw-w64, runs the test suite
# under wine, checks that the Windows build writes the same bytes as the
# Linux one, and makes and checks the Windows zip (build-mingw/dist).
# Installs mingw-w64, wine and the GoogleTest sources when missing (quiet
# when they are there); fails when wine cannot be had, never skips.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine32:i386; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq >/dev/null
  if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "windows: FAILED: could not install ${missing[*]}; the Windows build cannot be tested" >&2
    exit 1
  fi
fi
if ! command -v wine >/dev/null || ! [ -x /usr/lib/wine/wineserver32 ]; then
  echo "windows: FAILED: no 32-bit wine (wine32:i386); the Windows build cannot be tested" >&2
  exit 1
fi

# The Linux side of the identity test, up to date (after test.sh's build
# there is nothing left to do).
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target qvd_identity_dump >/dev/null

cmake --preset mingw >/dev/null

# One prefix and one wineserver for the whole run, started here with their
# output elsewhere: services that a test's wine started would keep ctest's
# pipe open, and the test waiting, until they exit.
export WINEPREFIX=$root/build-mingw/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1

log=build-mingw/windows-build.log
if ! cmake --build --preset mingw -j "$jobs" >"$log" 2>&1; then
  grep -E -B2 -A20 "^FAILED: " "$log" | grep -v '^: && ' | head -150 >&2
  echo "windows: FAILED: the Windows build" >&2
  exit 1
fi

ctest --preset mingw -j "$jobs"

# The zip a user in the field unpacks, checked by unpacking it and using it under wine.
packaging/windows_zip.sh build-mingw
