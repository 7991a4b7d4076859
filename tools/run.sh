#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it.
#   tools/run.sh          the monitor, listening for a real router
#   tools/run.sh --demo   the monitor fed by a simulated router on loopback,
#                         so that charts and panels fill without a router
#   tools/run.sh --local [AGENT OPTIONS]
#                         the monitor fed by tobrix-agent with this machine's
#                         own traffic (default: the default route's interface;
#                         e.g. --interface wlan0)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=monitor
case "${1:-}" in
    --demo) mode=demo; shift ;;
    --local) mode=local; shift ;;
esac
"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=OFF
monitor=$top/build/app/tobrix-monitor

case $mode in
    monitor)
        exec "$monitor" "$@"
        ;;
    demo)
        # The simulator sends one report a second to 127.0.0.1:26585 until
        # the monitor closes; its one-line summary then tells what it sent.
        "$top/build/tools/simulator/tobrix-simulator" &
        feeder=$!
        ;;
    local)
        # One report taken and thrown away first: a bad option, an unknown
        # interface or an unusable state folder ends here with the agent's
        # own message, before any window opens.
        agent=$top/build/agent/tobrix-agent
        "$agent" "$@" --once --interval 0.1 >/dev/null
        "$agent" "$@" &
        feeder=$!
        set --
        ;;
esac
# Closing the monitor stops what feeds it.
trap 'kill "$feeder" 2>/dev/null && wait "$feeder" || true' EXIT
"$monitor" "$@"
