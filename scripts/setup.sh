#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
# Idempotent and quiet when everything is there. Needs root or sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libpng-dev umockdev libumockdev-dev
  openjdk-17-jdk-headless junit5
  libsqlite3-dev libtiff-dev
  python3-pytest python3-numpy python3-pip python3-setuptools python3-venv python3-pil
  libboost-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
  python3-wheel maven libmaven-install-plugin-java unzip debootstrap
  python3-distributed
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
