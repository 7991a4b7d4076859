#!/usr/bin/env bash
# Every performance figure of the monitor in one run: the chart frame against
# the floor and the peers (three sizes, four curve shapes), the per-report
# hot paths, start-up and memory against a floor with the same form (and a
# minimal Qt program, for information), and the idle cost under one report a
# second at three window sizes.
# Installs what the comparison needs (QCustomPlot, Qt Charts, Xvfb) with
# apt-get when missing, builds in Release in build-bench/ and writes the
# figures as Markdown tables, with the machine, to the report file.
#
#   bench/run-all.sh [-o REPORT] [-quick]
#
# REPORT defaults to build-bench/perf-report.md. -quick takes fewer rounds
# and a 10 s idle period, for trying the scripts out; the figures to quote
# come from a full run. Needs UDP port 26585 free on loopback (no monitor
# running). Exits with 1 when a target was missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-bench
report=$dir/perf-report.md
quick=0
while [ $# -gt 0 ]; do
    case $1 in
        -o) report=$2; shift 2 ;;
        -quick) quick=1; shift ;;
        *) echo "usage: $0 [-o REPORT] [-quick]" >&2; exit 2 ;;
    esac
done
if [ "$quick" = 1 ]; then
    frameRounds=6 hotRounds=5 startRounds=4 idleSeconds=10
else
    frameRounds=30 hotRounds=30 startRounds=20 idleSeconds=60
fi

# Benchmark-only dependencies: the peers and a display server without a
# screen. Qt Charts' CMake package needs Qt's OpenGL and xkbcommon packages,
# which qt6-charts-dev does not pull in.
needed=()
for package in libqcustomplot-dev libqcustomplot2.1-qt6 qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev xvfb; do
    dpkg -s "$package" >/dev/null 2>&1 || needed+=("$package")
done
if [ ${#needed[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${needed[@]}" >/dev/null
fi

cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOBRIX_BENCH=ON >/dev/null
cmake --build "$dir" -j2 --target bench_frame bench_hotpaths bench_session bench_form_window \
    bench_minimal_window tobrix_bench_probe tobrix-monitor tobrix-simulator >/dev/null

if ss -Hulne 'sport = :26585' 2>/dev/null | grep -q .; then
    echo "UDP port 26585 is taken (a monitor running?); the window benchmarks need it." >&2
    exit 2
fi

# Xvfb picks a free display and says which on the descriptor it is given.
# Its screen holds the largest window of the idle benchmark.
displayFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$displayFile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$displayFile"' EXIT
for _ in $(seq 100); do
    [ -s "$displayFile" ] && break
    sleep 0.1
done
[ -s "$displayFile" ] || { echo "Xvfb did not start" >&2; exit 2; }
display=:$(head -n1 "$displayFile")

bench=$dir/bench
load=$(cut -d' ' -f1-3 /proc/loadavg)
out=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$displayFile" "$out"' EXIT
missed=0
step() {  # name, command...: exit status 1 of a benchmark means a missed target
    local name=$1 status=0
    shift
    "$@" >"$out/$name" 2>"$out/$name.err" || status=$?
    grep -v -e XDG_RUNTIME_DIR -e propagateSizeHints "$out/$name.err" >&2 || true
    case $status in
        0) ;;
        1) missed=1 ;;
        *) echo "$name failed with status $status" >&2; exit 2 ;;
    esac
}

step frame env QT_QPA_PLATFORM=offscreen "$bench/bench_frame" -rounds "$frameRounds" -frames 2
step hotpaths env QT_QPA_PLATFORM=offscreen "$bench/bench_hotpaths" -rounds "$hotRounds"
step startup env -u QT_QPA_PLATFORM DISPLAY="$display" "$bench/bench_session" startup "$bench/libtobrix_bench_probe.so" \
    "$startRounds" "$dir/app/tobrix-monitor" "$bench/bench_form_window" "$bench/bench_minimal_window"
step idle env -u QT_QPA_PLATFORM DISPLAY="$display" "$bench/bench_session" idle "$bench/libtobrix_bench_probe.so" \
    "$idleSeconds" "$dir/app/tobrix-monitor" "$dir/tools/simulator/tobrix-simulator"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
qt=$(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || echo unknown)
{
    echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, $(uname -sr), Qt $qt; $(date -u '+%Y-%m-%d %H:%M UTC');" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (at the start: $load)."
    echo "Command: bench/run-all.sh$([ "$quick" = 1 ] && echo ' -quick')"
    for name in frame startup idle hotpaths; do
        echo
        cat "$out/$name"
    done
} >"$report"
cat "$report"
exit "$missed"
