#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when they are all there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libssl-dev openssl
  libminizip-dev zlib1g-dev zip unzip
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libjavascriptcoregtk-4.1-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-wqy-microhei
  libcli11-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2
  e2fsprogs xfsprogs util-linux mount
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
