#!/usr/bin/env bash
# Sets up, builds and starts the app on a device root (default: a fresh
# temporary one). Ctrl-C ends it; Ctrl-Z sends it to the background and
# `fg` brings it back. The first argument is the root, unless it is a URL
# (it has a scheme: Brookmesh://hello) or an option (--launch-notification
# FILE): those, and the arguments after the root, go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
root=""
if [ $# -gt 0 ] && [[ "$1" != -* ]] && ! [[ "$1" =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]]; then
  root=$1
  shift
fi
root="${root:-$(mktemp -d /tmp/brookmesh-device.XXXXXX)}"
bash scripts/setup.sh
# The build's progress goes to standard error: a first build takes minutes.
echo "building build/brookmesh (the first build takes several minutes)" >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target brookmesh >&2
echo "device root: $root" >&2
exec ./build/brookmesh --root "$root" "$@"
