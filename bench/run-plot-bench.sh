#!/usr/bin/env bash
# Builds the chart benchmarks in a Release build (build-bench/) and prints
# their figures. Extra arguments go to the benchmark, e.g. -median 5.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-bench
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOBRIX_BENCH=ON >/dev/null
cmake --build "$dir" -j2 --target bench_plot >/dev/null
QT_QPA_PLATFORM=offscreen "$dir/bench/bench_plot" "$@" 2>&1 | grep -E '^RESULT|per iteration|^FAIL|^Totals'
