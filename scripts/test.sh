#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize the build and the run
# use AddressSanitizer and UndefinedBehaviorSanitizer (in build-sanitize/).
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set how many compilers
# and tests run at once (default: as many as there are cores). Each skipped
# test is listed after the run with the reason it gave.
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
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
status=0
# A test's time limit is many times the longest test's time on a quiet
# machine (about 75 s sanitized), so that a busy machine does not fail it.
ctest --test-dir "$dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 1200 || status=$?

# ctest names a skipped test but not why: the reason is in the test's own
# output (GoogleTest's "Skipped" line and the message after it), which
# ctest keeps in its log.
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3 }
  /: Skipped$/ { reason = ""; taking = 1; next }
  taking && /^\[  SKIPPED \]/ { print "skipped: " test ": " reason; taking = 0; next }
  taking && NF { reason = reason (reason == "" ? "" : " ") $0 }
' "$dir/Testing/Temporary/LastTest.log" >&2 || true
exit $status
