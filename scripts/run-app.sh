#!/usr/bin/env bash
# Sets up, builds and starts the app on a device root (default: a fresh
# temporary one). Ctrl-C ends it; Ctrl-Z sends it to the background and
# `fg` brings it back. Arguments after the root go to the app (a URL, or
# --launch-notification FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-$(mktemp -d /tmp/brookmesh-device.XXXXXX)}"
shift || true
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target brookmesh >/dev/null
echo "device root: $root" >&2
exec ./build/brookmesh --root "$root" "$@"
