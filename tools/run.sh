#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it.
#   tools/run.sh          the monitor, listening for a real router
#   tools/run.sh --demo   the monitor fed by a simulated router on loopback,
#                         so that charts and panels fill without a router
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=false
if [ "${1:-}" = "--demo" ]; then
    demo=true
    shift
fi
"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=OFF
monitor=$top/build/app/tobrix-monitor
$demo || exec "$monitor" "$@"

# The simulator sends one report a second to 127.0.0.1:26585 until the
# monitor closes; its one-line summary then tells what it sent.
"$top/build/tools/simulator/tobrix-simulator" &
simulator=$!
trap 'kill "$simulator" 2>/dev/null && wait "$simulator" || true' EXIT
"$monitor" "$@"
