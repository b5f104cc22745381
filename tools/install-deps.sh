#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need; fast when
# they are all present already. Run as root.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ libgtest-dev googletest clang clang-format
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  mingw-w64-tools wine wine64 fonts-wine xvfb imagemagick
  xdotool libclang-rt-14-dev python3 python3-pytest python3-pefile
  nlohmann-json3-dev libcli11-dev libssl-dev python3-jsonschema)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if ((EUID != 0)); then
  echo "install-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
