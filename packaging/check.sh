#!/usr/bin/env bash
# Builds every package (packaging/build.sh) and installs each where a user
# would, with the ecosystem's own tool, then uses it:
#   the wheel       pip into a fresh venv of Debian's python3, no environment variable
#   Maven           mvn install:install-file into a throw-away local repository,
#                   and a program compiled against the installed jar
#   Debian          apt install ./*.deb on this machine (root, or sudo), the tool,
#                   a C program built with pkg-config, find_package, Debian's
#                   python3 and the jar on the system class path; purged after
# The Windows zip is checked by scripts/windows.sh. Fails, never skips.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-packages}
packaging/build.sh "$build" >/dev/null
dist=$root/$build/dist
version=$(sed -n 's/^#define QVD300_VERSION_STRING "\(.*\)"/\1/p' "$build/include/qvd300_version.h")
work=$(mktemp -d /tmp/qvd300-packages.XXXXXX)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
debs=(libqvd300 libqvd300-dev qvd300-sim qvd300-tools libqvd300-java python3-qvd300)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "packaging: FAILED: $*" >&2; exit 1; }
step() { echo "packaging: $*"; }
# Nothing of the build or the source tree may help: no variable, another folder.
clean_env=(env -u QVD300_LIBRARY_DIR -u PYTHONPATH -u LD_LIBRARY_PATH -u CLASSPATH)
cd "$work"

# Every artefact carries the one version.
for f in "$dist"/deb/*.deb; do
  [ "$(dpkg-deb -f "$f" Version)" = "$version" ] || fail "$f is not version $version"
done
ls "$dist"/wheel/qvd300-"$version"-py3-none-*.whl >/dev/null || fail "no wheel of version $version"
for f in qvd300-"$version".jar qvd300-"$version"-sources.jar qvd300-"$version"-javadoc.jar qvd300-"$version".pom; do
  [ -f "$dist/maven/$f" ] || fail "no $f"
done

python_check='
import sys, qvd300
assert qvd300.__version__ == sys.argv[1], qvd300.__version__
with qvd300.Sensor(simulated=True, variant=33) as sensor:
    capture = sensor.capture()
    assert sensor.size == (276, 335), sensor.size
g = qvd300.Gallery(":memory:")
g.enrol("alice", capture.iso, finger=2)
assert [c.subject for c in g.identify(capture.iso)] == ["alice"]
print(qvd300.__file__)
'

step "wheel: pip install into a fresh venv of /usr/bin/python3"
/usr/bin/python3 -m venv --system-site-packages venv
venv/bin/pip install -q --no-index --disable-pip-version-check "$dist"/wheel/*.whl || fail "pip install of the wheel"
where=$("${clean_env[@]}" venv/bin/python -c "$python_check" "$version") || fail "the wheel in a venv"
case "$where" in "$work"/venv/*) ;; *) fail "the venv imported qvd300 from $where" ;; esac
# QVD300_LIBRARY_DIR still overrides the libraries inside the wheel.
if "${clean_env[@]}" QVD300_LIBRARY_DIR="$work/none" venv/bin/python -c "import qvd300; qvd300.Sensor(simulated=True)" 2>err.txt ||
   ! grep -q "$work/none" err.txt; then
  fail "QVD300_LIBRARY_DIR=$work/none was not the folder looked in"
fi

step "Maven: install:install-file into a throw-away local repository"
# Debian's maven package with the plug-ins of Debian's own repository; no network.
cat >settings.xml <<XML
<settings><mirrors><mirror><id>debian</id><mirrorOf>*</mirrorOf><url>file:///usr/share/maven-repo</url></mirror></mirrors></settings>
XML
m="$dist/maven/qvd300-$version"
mvn -B -q -s settings.xml -Dmaven.repo.local="$work/m2" install:install-file -Dfile="$m.jar" -DpomFile="$m.pom" \
  -Dsources="$m-sources.jar" -Djavadoc="$m-javadoc.jar" >mvn.log 2>&1 || { cat mvn.log >&2; fail "mvn install:install-file"; }
repo=$work/m2/com/torvel/qvd300/$version
for f in qvd300-"$version".jar qvd300-"$version"-sources.jar qvd300-"$version"-javadoc.jar qvd300-"$version".pom; do
  [ -f "$repo/$f" ] || fail "not in the local repository: $f"
done
mkdir maven-program
javac -d maven-program -cp "$repo/qvd300-$version.jar" "$root/packaging/checks/VersionCheck.java" || fail "javac against the Maven jar"
# The natives from the packaging build; the jar from the repository.
"${clean_env[@]}" java -Djava.library.path="$root/$build/lib" -cp "$repo/qvd300-$version.jar:maven-program" VersionCheck "$version" ||
  fail "a program against the Maven jar"
# Without the natives the error names the library and the property to set.
if "${clean_env[@]}" java -Djava.library.path="$work/none" -cp "$repo/qvd300-$version.jar:maven-program" VersionCheck "$version" \
     2>err.txt || ! grep -q "libQVD300Dll.so from java.library.path ($work/none).*-Djava.library.path=" err.txt; then
  cat err.txt >&2
  fail "the Java classes do not say which library they missed and what to set"
fi

step "Debian: apt install ./*.deb"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || true
installed=1
cp "$dist"/deb/*.deb .
$sudo apt-get install -y -qq --no-install-recommends ./*.deb >apt.log 2>&1 || { cat apt.log >&2; fail "apt install ./*.deb"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
simdir=/usr/lib/$multiarch/qvd300/sim
[ -f /usr/lib/udev/rules.d/70-qvd300.rules ] || fail "the udev rule is not in /usr/lib/udev/rules.d"
"${clean_env[@]}" /usr/bin/qvd300 --version | grep -qx "qvd300 $version" || fail "qvd300 --version does not print $version"
"${clean_env[@]}" /usr/bin/qvd300 capture --sensor sim --out capture >capture.log 2>&1 || { cat capture.log >&2; fail "qvd300 capture --sensor sim"; }
[ -s capture/finger.iso ] && [ -s capture/finger.wsq ] || fail "qvd300 capture wrote no template or WSQ"
"${clean_env[@]}" /usr/bin/qvd300-serve --help >/dev/null || fail "qvd300-serve --help"

flags=$(pkg-config --cflags --libs qvd300 qvd300id) || fail "pkg-config qvd300 qvd300id"
[ "$(pkg-config --modversion qvd300id)" = "$version" ] || fail "qvd300id.pc is not version $version"
cc -Wall -Werror "$root/packaging/checks/identify.c" -o identify $flags || fail "a C program built with pkg-config"
"${clean_env[@]}" LD_LIBRARY_PATH="$simdir" ./identify || fail "the pkg-config program on the simulated sensor"

cmake -S "$root/examples/installed" -B cmake-program -G Ninja >cmake.log 2>&1 && cmake --build cmake-program >>cmake.log 2>&1 ||
  { cat cmake.log >&2; fail "find_package(QVD300) against /usr"; }
"${clean_env[@]}" LD_LIBRARY_PATH="$simdir" cmake-program/enroll enrolled.iso >/dev/null || fail "the find_package program"

where=$(cd / && "${clean_env[@]}" /usr/bin/python3 -c "$python_check" "$version") || fail "import qvd300 in Debian's python3"
case "$where" in /usr/lib/python3/dist-packages/*) ;; *) fail "python3 imported qvd300 from $where" ;; esac

mkdir system-program
javac -d system-program -cp /usr/share/java/QVD300.jar "$root/packaging/checks/VersionCheck.java" || fail "javac against /usr/share/java/QVD300.jar"
"${clean_env[@]}" java -cp /usr/share/java/QVD300.jar:system-program VersionCheck "$version" capture/finger.iso ||
  fail "the jar on the system class path with the natives on the default java.library.path"

$sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || fail "apt purge"
installed=0
for f in /usr/bin/qvd300 /usr/lib/"$multiarch"/libQVD300Dll.so /usr/share/java/QVD300.jar /usr/lib/python3/dist-packages/qvd300; do
  [ ! -e "$f" ] || fail "$f is left after apt purge"
done
echo "packaging: every package installed and worked (version $version)"
