#!/usr/bin/env bash
# Installs what is missing, builds the monitor in build/ and starts it.
#   tools/run.sh [MONITOR OPTIONS]
#       the monitor, listening for a real router on UDP port 26585
#   tools/run.sh --demo [MONITOR OPTIONS]
#       the monitor fed by the simulated router on loopback, so that charts
#       and panels fill without a router
#   tools/run.sh --local [AGENT OPTIONS] [-- MONITOR OPTIONS]
#       the monitor fed by tobrix-agent with this machine's own traffic
#       (default: the default route's interface), e.g.
#       tools/run.sh --local --interface wlan0 -- -style Fusion
#       tools/run.sh --local --billing-day 15   ("Abzurechnen" from each 15th)
#   tools/run.sh --upnp [URL] [AGENT OPTIONS] [-- MONITOR OPTIONS]
#       the monitor fed by tobrix-agent with the LAN's Internet gateway's
#       counters, read over UPnP (found by itself, or at its description
#       URL), e.g. tools/run.sh --upnp http://192.168.178.1:49000/igddesc.xml
#   tools/run.sh --help
#       this text; the monitor's own: tools/run.sh -- --help
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=monitor
feed=${1:-}
case "${1:-}" in
    --demo) mode=demo; shift ;;
    --local) mode=local; shift ;;
    --help | -h)
        # The comment above, the usage, without its leading "# ".
        sed -n '2,/^set /{/^set /d; s/^# \{0,1\}//; p}' "$0"
        exit 0
        ;;
    --upnp)
        # The gateway's URL if one follows, else the agent looks for it.
        mode=local
        shift
        case "${1:-}" in
            auto | http://*) gateway=$1; shift ;;
            *) gateway=auto ;;
        esac
        set -- --upnp "$gateway" "$@"
        ;;
esac

# --local: the agent's options up to "--", the monitor's after it. Options
# that would make the agent print and exit, or send its reports away from
# the monitor started here, are refused before anything is built.
agent_options=()
if [ $mode = local ]; then
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        case "$1" in
            --once | --help | -h | --version | --to | --to=*)
                echo "run: ${1%%=*} makes no sense with $feed, which feeds the monitor it starts;" \
                    "run build/agent/tobrix-agent directly for that" >&2
                exit 2
                ;;
        esac
        agent_options+=("$1")
        shift
    done
fi
# Whatever follows "--" is the monitor's; the other modes take it too, alike.
[ "${1:-}" != -- ] || shift

"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=OFF
monitor=$top/build/app/tobrix-monitor

case $mode in
    monitor)
        # --help, --version and a bad option answer without a window: no
        # word about waiting for reports before them.
        case " $* " in
            *" --help "* | *" -h "* | *" --version "* | *" -v "*) exec "$monitor" "$@" ;;
        esac
        echo "run: starting build/app/tobrix-monitor; it waits for reports on UDP port 26585"
        exec "$monitor" "$@"
        ;;
    demo)
        # The simulator sends one report a second to 127.0.0.1:26585 until
        # the monitor closes; its one-line summary then tells what it sent.
        echo "run: starting build/tools/simulator/tobrix-simulator and build/app/tobrix-monitor"
        "$top/build/tools/simulator/tobrix-simulator" &
        feeder=$!
        ;;
    local)
        # One report taken and thrown away first: a bad option, an unknown
        # interface or an unusable state folder ends here with the agent's
        # own message, before any window opens.
        agent=$top/build/agent/tobrix-agent
        # Its message says what was wrong (an unknown interface names the
        # interfaces there are); only an option of the monitor's given
        # before "--" needs a word more.
        if ! message=$("$agent" ${agent_options[@]+"${agent_options[@]}"} --once --interval 0.1 2>&1 >/dev/null); then
            echo "$message" >&2
            case "$message" in
                *"unknown option -"[!-]* | *"unexpected argument "*)
                    echo "run: the monitor's own options go after --, e.g. tools/run.sh --local -- -style Fusion" >&2
                    ;;
            esac
            exit 2
        fi
        echo "run: starting build/agent/tobrix-agent and build/app/tobrix-monitor"
        "$agent" ${agent_options[@]+"${agent_options[@]}"} &
        feeder=$!
        ;;
esac
# Closing the monitor stops what feeds it.
trap 'kill "$feeder" 2>/dev/null && wait "$feeder" || true' EXIT
"$monitor" "$@"
