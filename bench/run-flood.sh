#!/usr/bin/env bash
# Builds the flood benchmark in a Release build (build-flood/) and floods the
# real main window with the router simulator on loopback: a million datagrams,
# a tenth of them malformed. Prints what the window handled, the longest gap
# in its event loop, its resident memory and whether the panels end on the
# last well-formed report; exits non-zero if a check fails.
#   bench/run-flood.sh                  offscreen platform
#   bench/run-flood.sh --xvfb           under Xvfb (xvfb-run), on the xcb platform
#   bench/run-flood.sh -- --count 2000000 --plain   arguments for bench_flood
#                                       (bench_flood --help lists them)
# Where unprivileged user namespaces are allowed, the run gets a network
# namespace of its own, so that nothing else on the machine shares its UDP
# port 26585 or its loopback. Otherwise it uses the machine's loopback, and
# the port must be free: stop any running monitor first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-flood
speaker=run-flood
# shellcheck source=bench/speak.sh
. "$top/bench/speak.sh"
xvfb=false
if [ "${1:-}" = "--xvfb" ]; then
    xvfb=true
    shift
fi
if [ "${1:-}" = "--" ]; then
    shift
fi

say "checking the preconditions: UDP port 26585, the packages"
namespace=false
if unshare -rn true 2>/dev/null; then
    namespace=true
elif ! statusPortFree; then
    say "UDP port 26585 is taken (a monitor running?) and no network namespace can be made; stop it first"
    exit 2
fi
packages=(qt6-base-dev libqcustomplot-dev libqcustomplot2.1-qt6 qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev)
$xvfb && packages+=(xvfb)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]} (tools/setup.sh)"
    quietly "installing" "$(mktemp)" "$top/tools/setup.sh" "${missing[@]}"
fi

say "configuring and building bench_flood in $dir (Release)"
mkdir -p "$dir"
quietly "cmake" "$dir/configure.log" cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTOBRIX_BENCH=ON
quietly "build" "$dir/build.log" cmake --build "$dir" -j2 --target bench_flood

echo "machine: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "commit: $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)"

run=("$dir/bench/flood/bench_flood" "$@")
if $xvfb; then
    echo "platform: xcb under Xvfb"
    run=(env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "${run[@]}")
else
    echo "platform: offscreen"
    run=(env QT_QPA_PLATFORM=offscreen "${run[@]}")
fi

# The offscreen platform's note about size hints says nothing about the flood.
filter() { grep --line-buffered -v -e 'does not support propagateSizeHints' -e 'XDG_RUNTIME_DIR not set' || true; }
say "flooding the window; progress every 5 s"
if $namespace; then
    echo "network: a namespace of its own (loopback only)"
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}" 2>&1 | filter || status=$?
else
    echo "network: the machine's loopback"
    "${run[@]}" 2>&1 | filter || status=$?
fi
case ${status:-0} in
    0) say "done; every check passed" ;;
    1) say "done; a check FAILED (the lines above say which)" ;;
    *) say "FAILED: bench_flood stopped with status $status before its checks (its message above)" ;;
esac
exit "${status:-0}"
