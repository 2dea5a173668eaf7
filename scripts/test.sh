#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize the build and the run
# use AddressSanitizer and UndefinedBehaviorSanitizer (in build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."

# Warnings fail the build here, as they do in CI.
dir=build
flags=(-DBROOKMESH_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags+=(-DBROOKMESH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1
  export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

bash scripts/setup.sh
cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
