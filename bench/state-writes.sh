#!/usr/bin/env bash
# What the agent's state file costs a router's flash: the agent runs for
# SECONDS at each save interval given (one report a second, a fake /proc and
# /sys, the state on this machine's disk), under strace, which counts every
# system call that writes the state: the writes of FILE.tmp and their bytes,
# the fsyncs and the renames. The counts are then scaled to a day. The
# default of 60 s and the hour that suits flash are measured by default.
#   bench/state-writes.sh [SECONDS [SAVE-EVERY]...]   default 600 60 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
intervals=("$@")
[ ${#intervals[@]} -gt 0 ] || intervals=(60 3600)
"$top/tools/setup.sh" strace
dir=$top/build-bench-state
"$top/tools/build.sh" "$dir" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
agent=$dir/agent/tobrix-agent

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
net=$work/root/sys/class/net/eth9
mkdir -p "$work/root/proc/sys/kernel/random" "$net/statistics"
echo "12345.67 20000.00" >"$work/root/proc/uptime"
echo "5c6d1b2e-0000-4000-8000-000000000001" >"$work/root/proc/sys/kernel/random/boot_id"
echo 0x1003 >"$net/flags"; echo 1 >"$net/carrier"; echo 2 >"$net/ifindex"
echo 1000 >"$net/statistics/rx_bytes"; echo 2000 >"$net/statistics/tx_bytes"

echo "state-writes: $seconds s per interval, scaled to 86400 s; the save at exit not counted"
printf '%-12s %8s %8s %10s %8s %8s %12s %12s\n' save-every saves writes bytes fsyncs renames saves/day bytes/day
for every in "${intervals[@]}"; do
    state=$work/eth9-$every.state
    # The first save (at the start, as the month is new to the file) and the
    # one at exit are both counted by strace; the exit's is taken off.
    strace -f -qq -e trace=openat,write,fsync,rename -o "$work/trace-$every" \
        "$agent" --root "$work/root" --interface eth9 --to 127.0.0.1:9 --interval 1 --save-every "$every" \
        --state "$state" 2>/dev/null &
    pid=$!
    sleep "$seconds"
    kill -TERM "$pid"
    wait "$pid" || true
    trace=$work/trace-$every
    # The descriptors that were FILE.tmp, then their writes and fsyncs.
    read -r saves writes bytes fsyncs renames < <(awk -v tmp="$state.tmp" '
        /openat\(/ && index($0, "\"" tmp "\"") { split($0, r, "= "); fd[r[2] + 0] = 1; saves++ }
        /^[0-9]+ +write\(/ { split($0, a, "("); split(a[2], b, ","); if (b[1] in fd) { writes++; split($0, r, "= "); bytes += r[2] } }
        /^[0-9]+ +fsync\(/ { fsyncs++ }
        /^[0-9]+ +rename\(/ { renames++ }
        END { print saves - 1, writes - 1, bytes - bytes / saves, fsyncs - 2, renames - 2 }' "$trace")
    perday() { echo $(( $1 * 86400 / seconds )); }
    printf '%-12s %8s %8s %10s %8s %8s %12s %12s\n' "$every" "$saves" "$writes" "$bytes" "$fsyncs" "$renames" \
        "$(perday "$saves")" "$(perday "$bytes")"
done
