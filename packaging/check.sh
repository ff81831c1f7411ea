#!/usr/bin/env bash
# Builds every package (packaging/build.sh) and installs each where a user
# would, with the ecosystem's own tool, then uses it:
#   the wheel       pip into a fresh venv of Debian's python3, no environment variable
#   Maven           mvn install:install-file into a throw-away local repository,
#                   and a program compiled against the installed jar
#   Debian          apt install ./*.deb in a clean Debian 12 root made with
#                   debootstrap (as root; else on this machine, purged after),
#                   then packaging/checks/debian_user.sh there: the tool, the
#                   service, a C program built with pkg-config, Debian's python3
#                   and the jar on the system class path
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
mounted=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || true
  fi
  if [ "$mounted" = 1 ]; then
    umount "$clean/proc" && rm -rf --one-file-system "$clean"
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

# What the user has beside the packages: the C program's source and the Java
# program compiled above.
mkdir -p user/debs
cp "$dist"/deb/*.deb user/debs/
cp "$root/packaging/checks/identify.c" "$root/packaging/checks/debian_user.sh" maven-program/VersionCheck.class user/

# A clean Debian 12 root made by debootstrap from the Debian archive; where it
# cannot be made (not root, no archive), this machine, purged afterwards.
clean=$root/$build/clean-root
mirror=${QVD_DEBIAN_MIRROR:-$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)}
mirror=${mirror:-http://deb.debian.org/debian}
# A root left by a run that was killed may still have its /proc mounted.
if mountpoint -q "$clean/proc" 2>/dev/null; then umount "$clean/proc" || true; fi
rm -rf --one-file-system "$clean" 2>/dev/null || true
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null &&
   debootstrap --variant=minbase bookworm "$clean" "$mirror" >debootstrap.log 2>&1; then
  step "Debian: apt install ./*.deb in a clean Debian 12 root ($clean)"
  cp /etc/resolv.conf "$clean/etc/resolv.conf"
  mount -t proc proc "$clean/proc"
  mounted=1
  cp -r user "$clean/tmp/user"
  chroot "$clean" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /tmp/user/debian_user.sh "$version" /tmp/user ||
    fail "the Debian packages in a clean Debian 12 root"
else
  step "Debian: no clean root could be made; apt install ./*.deb on this machine"
  [ -f debootstrap.log ] && tail -3 debootstrap.log >&2
  $sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || true
  installed=1
  $sudo "${clean_env[@]}" sh user/debian_user.sh "$version" "$work/user" || fail "the Debian packages on this machine"
  $sudo apt-get purge -y -qq "${debs[@]}" >/dev/null 2>&1 || fail "apt purge"
  installed=0
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for f in /usr/bin/qvd300 /usr/lib/"$multiarch"/libQVD300Dll.so /usr/share/java/QVD300.jar /usr/lib/python3/dist-packages/qvd300; do
    [ ! -e "$f" ] || fail "$f is left after apt purge"
  done
fi
echo "packaging: every package installed and worked (version $version)"
