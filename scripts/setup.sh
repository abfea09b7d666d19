#!/usr/bin/env bash
# Installs everything the build and the test suite need on a fresh Debian machine.
set -euo pipefail
packages=(
  build-essential cmake g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libfmt-dev nlohmann-json3-dev libyaml-dev libcurl4-openssl-dev libmicrohttpd-dev
  clang libclang-rt-14-dev clang-format
  python3 python3-yaml
  util-linux iproute2 procps gzip binutils faketime
  openssl curl redfishtool
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
