#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, ASan and UBSan) in
# build-fuzz/ and runs them, each for SECONDS (default 60) from its seed
# corpus fuzz/corpus/TARGET/:
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# TARGET is a file name of fuzz/ without ".cpp" (json, zip_archive, ...).
# Inputs that reach new code are kept in build-fuzz/corpus/TARGET/ (the
# seeds in the repository are only read), so a later run goes on from them.
# A finding is written to build-fuzz/findings/TARGET/ and its path printed;
# the script then fails. To replay one: build-fuzz/fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS must be a whole number above zero, not '$seconds'" >&2
  exit 2
fi

if [ "$target" = "all" ]; then
  targets=()
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
elif [ -f "fuzz/$target.cpp" ] && [ -d "fuzz/corpus/$target" ]; then
  targets=("$target")
else
  echo "fuzz.sh: no fuzz target '$target' (see fuzz/corpus/)" >&2
  exit 2
fi

bash scripts/setup.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DBROOKMESH_FUZZ=ON -DBROOKMESH_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >&2

# Freed memory is not handed back to the system while fuzzing: on a busy
# machine that hand-back (madvise) has stalled one input for over 10 s.
export ASAN_OPTIONS=detect_leaks=1:allocator_release_to_os_interval_ms=-1
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "fuzz.sh: $t for ${seconds}s" >&2
  # -timeout: an input that takes over 60 s is a finding (a hang); a lower
  # bound would fail on a busy machine, where one input has been seen to wait
  # over 10 s in the allocator.
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t" 2>"$build/fuzz_$t.log"; then
    tail -n 60 "$build/fuzz_$t.log" >&2
    for f in "$findings"/*; do [ -e "$f" ] && echo "fuzz.sh: $t: finding $f" >&2; done
    failed+=("$t")
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$build/fuzz_$t.log" | tail -n 2 >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]} (of ${#targets[@]} targets)" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds}s each with no finding" >&2
