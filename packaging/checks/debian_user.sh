#!/bin/sh
# What a user does with the Debian packages, run inside a clean Debian 12
# root (or on the machine itself): apt install ./*.deb, then the tool, the
# service, a C program built with pkg-config on the simulated sensor, Debian's
# python3 and the jar on the system class path. Installs the compiler,
# pkg-config and a Java runtime for the last two when they are missing.
# Usage: debian_user.sh VERSION DIR   (DIR holds debs/, identify.c and VersionCheck.class)
set -eu
version=$1
dir=$2
fail() { echo "packaging: FAILED: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$dir"/debs/*.deb >"$dir/apt.log" 2>&1 ||
  { cat "$dir/apt.log" >&2; fail "apt install ./*.deb"; }
missing=""
command -v cc >/dev/null || missing="$missing gcc libc6-dev"
command -v pkg-config >/dev/null || missing="$missing pkg-config"
command -v java >/dev/null || missing="$missing default-jre-headless"
if [ -n "$missing" ]; then
  apt-get install -y -qq --no-install-recommends $missing >"$dir/apt-tools.log" 2>&1 ||
    { cat "$dir/apt-tools.log" >&2; fail "apt install$missing"; }
fi
cd "$dir"
multiarch=$(gcc -print-multiarch)
simdir=/usr/lib/$multiarch/qvd300/sim
unset QVD300_LIBRARY_DIR PYTHONPATH LD_LIBRARY_PATH CLASSPATH

[ -f /usr/lib/udev/rules.d/70-qvd300.rules ] || fail "the udev rule is not in /usr/lib/udev/rules.d"
qvd300 --version | grep -qx "qvd300 $version" || fail "qvd300 --version does not print $version"
qvd300 capture --sensor sim --out capture >capture.log 2>&1 || { cat capture.log >&2; fail "qvd300 capture --sensor sim"; }
[ -s capture/finger.iso ] && [ -s capture/finger.wsq ] || fail "qvd300 capture wrote no template or WSQ"
qvd300-serve --help >/dev/null || fail "qvd300-serve --help"

[ "$(pkg-config --modversion qvd300id)" = "$version" ] || fail "qvd300id.pc is not version $version"
# shellcheck disable=SC2046
cc -Wall -Werror identify.c -o identify $(pkg-config --cflags --libs qvd300 qvd300id) || fail "a C program built with pkg-config"
LD_LIBRARY_PATH=$simdir ./identify || fail "the pkg-config program on the simulated sensor"

where=$(cd / && /usr/bin/python3 -c '
import sys, qvd300
assert qvd300.__version__ == sys.argv[1], qvd300.__version__
with qvd300.Sensor(simulated=True, variant=33) as sensor:
    capture = sensor.capture()
g = qvd300.Gallery(":memory:")
g.enrol("alice", capture.iso, finger=2)
assert [c.subject for c in g.identify(capture.iso)] == ["alice"]
print(qvd300.__file__)' "$version") || fail "import qvd300 in Debian's python3"
case "$where" in /usr/lib/python3/dist-packages/*) ;; *) fail "python3 imported qvd300 from $where" ;; esac

java -cp /usr/share/java/QVD300.jar:. VersionCheck "$version" capture/finger.iso ||
  fail "the jar on the system class path with the natives on the default java.library.path"
echo "packaging: the Debian packages installed and worked"
