#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the local test peers need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev qcoro-qt6-dev
  libexiv2-dev libxml2-dev libraw-dev libturbojpeg0-dev libcurl4-openssl-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  dbus python3-dbus python3-gi gnome-keyring libsecret-tools
  python3-pyftpdlib vsftpd
  libimage-exiftool-perl libvips-tools libjpeg-turbo-progs fonts-dejavu-core
  xvfb xauth
  openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q -o DPkg::Lock::Timeout=300
$SUDO apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=300 "${missing[@]}"
