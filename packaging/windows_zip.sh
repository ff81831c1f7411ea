#!/usr/bin/env bash
# Makes the zip of the 32-bit Windows build as a user in the field unpacks
# it (see packaging/windows/README.txt.in), then unpacks it elsewhere, builds
# a program against the unpacked headers and import library with mingw-w64
# and runs it, and the tool (with the simulated sensor), under wine.
# Usage: packaging/windows_zip.sh BUILD_DIR   (a configured and built mingw
# build; WINEPREFIX and friends as scripts/windows.sh sets them)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "$1" && pwd)
version=$(sed -n 's/^#define QVD300_VERSION_STRING "\(.*\)"/\1/p' "$build/include/qvd300_version.h")
number=$(sed -n 's/^#define QVD300_VERSION  *\([0-9]*\)$/\1/p' "$build/include/qvd300_version.h")
fail() { echo "windows zip: FAILED: $*" >&2; exit 1; }

stage=$build/zip-stage
name=qvd300-$version-win32
rm -rf "$stage" "$build/dist"
mkdir -p "$build/dist"
for c in runtime development java tools; do
  cmake --install "$build" --strip --prefix "$stage/install" --component "$c" >/dev/null
done
# The simulated sensor in a prefix of its own: its build of QVD300Dll has the
# same file names as the real one.
cmake --install "$build" --strip --prefix "$stage/install-sim" --component simulator >/dev/null
top=$stage/$name
mkdir -p "$top/bin" "$top/lib" "$top/include" "$top/java" "$top/sim"
cp "$stage"/install/bin/QVD300Dll.dll "$stage"/install/bin/iengine_ansi_iso.dll "$stage"/install/bin/qvd300image.dll \
  "$stage"/install/bin/qvd300.exe "$top/bin/"
# sim\ beside bin\ is where qvd300.exe looks for --sensor sim.
cp "$stage"/install-sim/bin/qvd300sim.dll "$stage"/install-sim/lib/qvd300/sim/QVD300Dll.dll \
  "$stage"/install-sim/lib/qvd300/sim/qvd300tool_sim.dll "$top/sim/"
cp "$stage"/install/lib/libQVD300Dll.dll.a "$stage"/install/lib/libiengine_ansi_iso.dll.a \
  "$stage"/install/lib/libqvd300image.dll.a "$build/bin/QVD300Dll.def" "$top/lib/"
cp "$stage"/install/include/*.h "$top/include/"
cp "$stage"/install/share/java/QVD300.jar "$top/java/"
sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@QVD_VERSION_NUMBER@/$number/g" packaging/windows/README.txt.in |
  sed 's/$/\r/' >"$top/README.txt"
zip=$build/dist/$name.zip
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip"

# As the user: unpack somewhere else and use only what came out.
check=$stage/unpacked
mkdir -p "$check"
(cd "$check" && cmake -E tar xf "$zip")
u=$check/$name
for f in bin/QVD300Dll.dll bin/iengine_ansi_iso.dll bin/qvd300image.dll bin/qvd300.exe \
         sim/QVD300Dll.dll sim/qvd300sim.dll sim/qvd300tool_sim.dll lib/libQVD300Dll.dll.a lib/QVD300Dll.def \
         lib/libqvd300image.dll.a include/qvd300.h include/qvd300_version.h include/qvd300image.h java/QVD300.jar \
         README.txt; do
  [ -f "$u/$f" ] || fail "not in the zip: $f"
done
unzip -p "$u/java/QVD300.jar" META-INF/MANIFEST.MF | grep -q "^Implementation-Version: $version" ||
  fail "the jar's manifest does not carry $version"
i686-w64-mingw32-gcc-posix -Wall -Werror "$root/packaging/checks/windows_check.c" -I"$u/include" -L"$u/lib" -lQVD300Dll \
  -o "$u/bin/windows_check.exe" || fail "a program built against the unpacked zip"
(cd "$u/bin" && wine windows_check.exe) || fail "the program against the zip under wine"

# The tool from the unpacked zip, as a user would first try it.
tool() { (cd "$u" && wine bin/qvd300.exe "$@" </dev/null) | tr -d '\r'; }
out=$(tool --version) && [ "$out" = "qvd300 $version" ] || fail "qvd300.exe --version under wine"
tool devices >/dev/null || fail "qvd300.exe devices without a sensor"
tool capture --sensor sim --out capture >/dev/null 2>&1 || fail "qvd300.exe capture --sensor sim"
for f in finger.png finger.iso finger.ansi finger.fir finger.wsq; do
  [ -s "$u/capture/$f" ] || fail "qvd300.exe capture --sensor sim wrote no $f"
done
fvc=$root/tests/data/fvc/fvc2002_db1_b
cp "$fvc/101_1.png" "$fvc/101_2.png" "$u/"
tool convert --to wsq --out converted 101_1.png >/dev/null || fail "qvd300.exe convert --to wsq"
[ -s "$u/converted/101_1.wsq" ] || fail "qvd300.exe convert --to wsq wrote no 101_1.wsq"
out=$(tool match 101_1.png 101_2.png) && grep -q ": match (" <<<"$out" ||
  fail "qvd300.exe match of two impressions of one finger"
