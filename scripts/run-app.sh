#!/usr/bin/env bash
# Sets up, builds and starts the app on a device root (default: a fresh
# temporary one). Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-$(mktemp -d /tmp/brookmesh-device.XXXXXX)}"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build >/dev/null
echo "device root: $root" >&2
exec ./build/brookmesh --root "$root"
