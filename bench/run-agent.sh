#!/usr/bin/env bash
# The status agent's running cost beside two tools that watch the same
# counters: nload (a live terminal view, refreshed once a second) and vnstat's
# daemon vnstatd (Debian's default settings: a look every 5 s, the database
# written every 5 min). All three watch loopback, start together, and are
# measured over the same 60 s: CPU time from the scheduler's own account
# (/proc/PID/schedstat, nanoseconds) and the peak resident memory (VmHWM).
# A second agent reports every 5 s, vnstatd's own pace, for a comparison at
# the same number of looks.
# The agent sends one report a second to 127.0.0.1:26585, where this script
# reads them, so it runs in a network namespace of its own.
#   bench/run-agent.sh [SECONDS]     default 60
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=$top/build-bench-agent

if [ "${TOBRIX_IN_NAMESPACE:-}" != 1 ]; then
    # nload and vnstat are for this comparison only.
    "$top/tools/setup.sh" nload vnstat util-linux iproute2 python3
    # The agent alone, as it would be built for a router: no Qt.
    cmake -S "$top" -B "$dir" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j2 >/dev/null
    echo "machine: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), Linux $(uname -r)"
    echo "commit: $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "versions: nload $(dpkg-query -W -f='${Version}' nload), vnstat $(dpkg-query -W -f='${Version}' vnstat)"
    export TOBRIX_IN_NAMESPACE=1
    if unshare -rn true 2>/dev/null; then
        exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
    fi
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A monitor's socket, so that the reports are taken rather than refused.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 26585))
n = 0
while True:
    d = s.recv(2048)
    n += 1
    if len(d) != 149:
        sys.exit("a datagram of %d bytes" % len(d))
    open(sys.argv[1], "w").write(str(n))
' "$work/received" &
pids+=($!)

mkdir -p "$work/vnstat"
cat >"$work/vnstat.conf" <<CONF
DatabaseDir "$work/vnstat"
Interface "lo"
CONF
# vnstatd leaves loopback out when it fills a new database by itself.
vnstatd --initdb --config "$work/vnstat.conf" >/dev/null
vnstat --config "$work/vnstat.conf" --add -i lo --force >/dev/null
vnstatd -n --config "$work/vnstat.conf" >"$work/vnstatd.log" 2>&1 &
vnstatd=$!
pids+=($vnstatd)

# nload draws into a terminal; script gives it one and throws the picture away.
TERM=xterm script -qfc "nload -t 1000 -m lo" /dev/null >/dev/null 2>&1 </dev/null &
terminal=$!
pids+=($terminal)

LOGNAME=bench "$dir/agent/tobrix-agent" --interface lo --state "$work/lo.state" &
agent=$!
pids+=($agent)
LOGNAME=bench "$dir/agent/tobrix-agent" --interface lo --state "$work/lo-5s.state" --interval 5 &
agent5s=$!
pids+=($agent5s)

sleep 2
# nload runs below script, directly or under its shell.
nload=$(pgrep -x -P "$terminal" nload || pgrep -x -P "$(pgrep -P "$terminal" | head -n 1)" nload || true)
[ -n "$nload" ] || { echo "nload did not start" >&2; exit 1; }

cpu() { # nanoseconds on a CPU, all threads
    local total=0 t
    for t in /proc/"$1"/task/*/schedstat; do total=$((total + $(cut -d' ' -f1 "$t"))); done
    echo "$total"
}
peak() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }

declare -A start
for name in agent agent5s nload vnstatd; do start[$name]=$(cpu "${!name}"); done
begin=$(date +%s%N)
sleep "$seconds"
elapsed=$(( $(date +%s%N) - begin ))

printf '%-10s %14s %18s %16s\n' program "CPU in ${seconds} s" "share of one core" "peak RSS"
for name in agent agent5s nload vnstatd; do
    used=$(( $(cpu "${!name}") - ${start[$name]} ))
    awk -v n="$name" -v u="$used" -v e="$elapsed" -v k="$(peak "${!name}")" \
        'BEGIN { printf "%-10s %11.2f ms %16.4f %% %12.2f MiB\n", n, u / 1e6, 100 * u / e, k / 1024 }'
done
echo "agent: one report a second; agent5s: one every 5 s"
echo "reports received from both agents: $(cat "$work/received" 2>/dev/null || echo 0)"
