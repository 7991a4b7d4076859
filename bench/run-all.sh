#!/usr/bin/env bash
# Every performance figure of the monitor in one run: the chart frame against
# the floor and the peers (three sizes, four curve shapes, device pixel ratios
# 1, 1.25, 1.5 and 2), the frame's instructions against the floor's
# (callgrind), the per-report hot paths, start-up and memory against a floor
# with the same form (and a minimal Qt program, for information), and the
# idle cost under one report a second at three window sizes and at scales 1.5
# and 2.
# Checks its preconditions first (UDP port 26585 free, the packages), installs
# what the comparison needs (QCustomPlot, Qt Charts, Xvfb, valgrind) with
# apt-get when missing, builds in Release in build-bench/ and writes the
# figures as Markdown tables, with the machine, to the report file. Every step
# says what it does before it starts, and long ones say how far they are.
#
#   bench/run-all.sh [-o REPORT] [-quick]
#
# REPORT defaults to build-bench/perf-report.md. -quick takes fewer rounds,
# a 10 s idle period and one counted frame, for trying the scripts out; the
# figures to quote come from a full run. Needs UDP port 26585 free on
# loopback (no monitor running). Exits with 1 when a target was missed.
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
    frameRounds=4 hotRounds=5 startRounds=4 idleSeconds=10 countFrames=1
else
    frameRounds=15 hotRounds=30 startRounds=20 idleSeconds=60 countFrames=2
fi
speaker=run-all
# shellcheck source=bench/speak.sh
. "$top/bench/speak.sh"

say "checking the preconditions: UDP port 26585 and the packages"
if ! statusPortFree; then
    say "UDP port 26585 is taken (a monitor running?); the window benchmarks need it." \
        "Stop it, or run in a network namespace of its own: unshare -rn $0"
    exit 2
fi
# Benchmark-only dependencies: the peers, a display server without a screen
# and callgrind for the instruction counts. Qt Charts' CMake package needs
# Qt's OpenGL and xkbcommon packages, which qt6-charts-dev does not pull in.
needed=()
for package in libqcustomplot-dev libqcustomplot2.1-qt6 qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev xvfb \
    valgrind iproute2; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || needed+=("$package")
done
if [ ${#needed[@]} -gt 0 ]; then
    say "installing ${needed[*]} (tools/setup.sh, apt-get)"
    quietly "installing" "$(mktemp)" "$top/tools/setup.sh" "${needed[@]}"
fi

mkdir -p "$dir"
say "configuring $dir (Release, benchmarks on)"
quietly "cmake" "$dir/configure.log" cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTOBRIX_BENCH=ON
say "building the benchmarks, the monitor and the simulator (some minutes in a fresh tree)"
quietly "build" "$dir/build.log" cmake --build "$dir" -j2 --target bench_frame bench_hotpaths bench_session \
    bench_form_window bench_minimal_window tobrix_bench_probe tobrix-monitor tobrix-simulator

say "starting Xvfb with a 3840 x 2160 screen"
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
[ -s "$displayFile" ] || { say "Xvfb did not start"; exit 2; }
display=:$(head -n1 "$displayFile")

bench=$dir/bench
load=$(cut -d' ' -f1-3 /proc/loadavg)
out=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$displayFile" "$out"' EXIT
missed=0
# name, what it does, command...: the table goes to $out/name and, row by
# row, to the terminal; the benchmark's own progress lines on stderr pass
# through. Exit status 1 of a benchmark means a missed target.
step() {
    local name=$1 what=$2 status=0
    shift 2
    say "$what"
    # heartbeat speaks up when the benchmark pauses for 8 s (callgrind's
    # counted frames say nothing while they run).
    {
        "$@" 2> >(grep --line-buffered -v -e XDG_RUNTIME_DIR -e propagateSizeHints >&2) | tee "$out/$name" >&2 ||
            status=${PIPESTATUS[0]}
        echo "$status" >"$out/$name.status"
    } 2>&1 | heartbeat "$speaker: $name" >&2
    status=$(cat "$out/$name.status")
    case $status in
        0) ;;
        1) missed=1 ;;
        *) say "$name failed with status $status"; exit 2 ;;
    esac
}

step frame "the chart frame: 3 sizes x 4 shapes x 4 ratios, 4 contenders taking turns, $frameRounds rounds each" \
    env QT_QPA_PLATFORM=offscreen "$bench/bench_frame" -rounds "$frameRounds" -frames 2 -budget 10

# The frame's instructions against the floor's, per cell, under callgrind:
# each cell's counted frames go to a dump of their own, named after it.
step count "the frame's instructions against the floor's under callgrind (frames counted per cell and contender: $countFrames)" \
    env QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    "$bench/bench_frame" -count "$countFrames"
# One row per cell from the dumps, in the order they were written (the
# table's); each names its cell and contender in its trigger line. Exits
# with 1 when a cell misses its target.
countTable() {
    echo "| Chart frame, instructions a frame (callgrind, all threads) | ratio | shape | tobrix Plotter, millions" \
        "| floor, millions | tobrix / floor (target <= 1.05) |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "$out"/callgrind.out.* | awk -F. '{ print $NF, $0 }' | sort -n | cut -d' ' -f2- | while read -r f; do
        awk -v frames="$countFrames" '
            /^desc: Trigger: Client Request: frame / { split($0, w, " "); size = w[6]; ratio = w[8]; shape = w[9]; who = w[10] }
            /^summary: / { printf "%s %s %s %s %.3f\n", size, ratio, shape, who, $2 / frames / 1e6 }' "$f"
    done | awk '
        $4 == "tobrix" { key = $1 " " $2 " " $3; ours[key] = $5; order[++n] = key; split($1, s, "x"); cell[key] = s[1] " × " s[2] " | " $2 " | " $3 }
        $4 == "floor" { floor[$1 " " $2 " " $3] = $5 }
        END {
            for (i = 1; i <= n; ++i) {
                k = order[i]; r = ours[k] / floor[k]
                printf "| %s | %.2f | %.2f | %.3f %s |\n", cell[k], ours[k], floor[k], r, r <= 1.05 ? "met" : "MISSED"
                if (r > 1.05) missed = 1
            }
            exit missed
        }'
}
countTable >"$out/count.md" || missed=1
cat "$out/count.md" >&2

step hotpaths "the hot paths of one report, $hotRounds rounds" \
    env QT_QPA_PLATFORM=offscreen "$bench/bench_hotpaths" -rounds "$hotRounds"
step startup "start-up and memory of the monitor, the form floor and a minimal window, $startRounds rounds" \
    env -u QT_QPA_PLATFORM DISPLAY="$display" "$bench/bench_session" startup "$bench/libtobrix_bench_probe.so" \
    "$startRounds" "$dir/app/tobrix-monitor" "$bench/bench_form_window" "$bench/bench_minimal_window"
step idle "idle cost under one report a second: 5 windows of $idleSeconds s each" \
    env -u QT_QPA_PLATFORM DISPLAY="$display" "$bench/bench_session" idle "$bench/libtobrix_bench_probe.so" \
    "$idleSeconds" "$dir/app/tobrix-monitor" "$dir/tools/simulator/tobrix-simulator"

say "writing $report"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
qt=$(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || echo unknown)
{
    echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, $(uname -sr), Qt $qt; $(date -u '+%Y-%m-%d %H:%M UTC');" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (at the start: $load);" \
        "the run took $(( ($(date +%s) - speakStart) / 60 )) min."
    echo "Command: bench/run-all.sh$([ "$quick" = 1 ] && echo ' -quick')"
    for name in frame count.md startup idle hotpaths; do
        echo
        cat "$out/$name"
    done
} >"$report"
cat "$report"
say "done; $([ "$missed" = 1 ] && echo 'some target was missed' || echo 'every target met')"
exit "$missed"
