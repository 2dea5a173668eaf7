#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them, and prints every figure of
# bench/README.md beside its anchor measured in the same run, as a ratio,
# with the load average (1 min) when each benchmark binary started and ended.
#
#   bench/run.sh [traffic] [download] [unzip] [startup] [timers] [storage]    (default: all six)
#   bench/run.sh soak [MINUTES]    (the app over a long life; 30 minutes by default)
#
# The build goes to build-bench/ (BENCH_BUILD_DIR overrides it); the raw
# results stay in a temporary folder whose name is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_BUILD_DIR:-build-bench}
groups=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    export BROOKMESH_SOAK_SECONDS=$(python3 -c "print(round($arg * 60))")
  else
    groups+=("$arg")
  fi
done
[ ${#groups[@]} -gt 0 ] || groups=(traffic download unzip startup timers storage)

binaryFor() {
  case "$1" in
    traffic) echo bench_utils_traffic ;;
    download) echo bench_update_download ;;
    unzip) echo bench_update_unzip ;;
    startup) echo bench_app_startup ;;
    timers) echo bench_runloop_timers ;;
    storage) echo bench_script_storage ;;
    soak) echo bench_app_soak ;;
    *) echo "unknown group: $1 (traffic, download, unzip, startup, timers, storage, soak)" >&2; exit 2 ;;
  esac
}

targets=()
for group in "${groups[@]}"; do targets+=("$(binaryFor "$group")"); done

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROOKMESH_BENCH=ON "${launcher[@]}" > /dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-3}" --target "${targets[@]}" > /dev/null

results=$(mktemp -d /tmp/brookmesh-bench-results-XXXXXX)
loadNow() { cut -d' ' -f1 /proc/loadavg; }
for group in "${groups[@]}"; do
  binary=$(binaryFor "$group")
  echo "running $binary (load $(loadNow))" >&2
  before=$(loadNow)
  "$dir/$binary" --benchmark_out="$results/$group.json" --benchmark_out_format=json > "$results/$group.txt"
  echo "$before $(loadNow)" > "$results/$group.load"
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
python3 -B "$(dirname "$0")/report.py" "$results" "${groups[@]}"
echo "raw results: $results" >&2
