#!/usr/bin/env bash
# Builds the chart benchmarks in a Release build (build-bench/) and prints
# their figures. Extra arguments go to the benchmark, e.g. -median 5.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-bench
speaker=run-plot-bench
# shellcheck source=bench/speak.sh
. "$top/bench/speak.sh"
say "configuring and building bench_plot in $dir (Release)"
mkdir -p "$dir"
quietly "cmake" "$dir/configure-plot.log" cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTOBRIX_BENCH=ON
quietly "build" "$dir/build-plot.log" cmake --build "$dir" -j2 --target bench_plot
say "running bench_plot"
status=0
QT_QPA_PLATFORM=offscreen "$dir/bench/bench_plot" "$@" 2>&1 | grep --line-buffered -E '^RESULT|per iteration|^FAIL|^Totals' |
    heartbeat "$speaker: bench_plot" || status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ]; then say "done; figures above (no targets)"; else say "FAILED: bench_plot ended with status $status"; fi
exit "$status"
