#!/usr/bin/env bash
# Installs every Debian package the builds and tests need; quick when all is there.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64-posix wine wine64
  libboost1.81-dev libfmt-dev libstb-dev zlib1g-dev libz-mingw-w64-dev libpng-dev libcurl4-openssl-dev libssl-dev
  iproute2 busybox udhcpc isc-dhcp-client curl procps psmisc xvfb xclip
  tshark python3 openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
