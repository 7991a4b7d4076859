#!/usr/bin/env bash
# What the agent's state file costs a router's flash: the agent runs for
# SECONDS at each save interval given (one report a second, a fake /proc and
# /sys, the state on this machine's disk, in build-bench-state/), under
# strace, which counts every system call that writes the state: the writes
# of FILE.tmp and their bytes, the fsyncs and the renames; /proc/PID/io's
# write_bytes adds what reached the disk. The counts are then scaled to a
# day. The default of 60 s and the hour that suits flash are measured by
# default.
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

# On the disk, not a tmpfs, so that write_bytes sees the blocks.
mkdir -p "$dir"
work=$(mktemp -d -p "$dir")
trap 'rm -rf "$work"' EXIT
net=$work/root/sys/class/net/eth9
mkdir -p "$work/root/proc/sys/kernel/random" "$net/statistics"
echo "12345.67 20000.00" >"$work/root/proc/uptime"
echo "5c6d1b2e-0000-4000-8000-000000000001" >"$work/root/proc/sys/kernel/random/boot_id"
echo 0x1003 >"$net/flags"; echo 1 >"$net/carrier"; echo 2 >"$net/ifindex"
echo 1000 >"$net/statistics/rx_bytes"; echo 2000 >"$net/statistics/tx_bytes"

echo "state-writes: $seconds s per interval, scaled to 86400 s; the saves at start and exit not counted"
printf '%-10s %6s %6s %8s %6s %7s %10s %10s %14s %14s\n' save-every saves writes bytes fsyncs renames saves/day bytes/day disk-bytes disk-bytes/day
for every in "${intervals[@]}"; do
    state=$work/eth9-$every.state
    "$agent" --root "$work/root" --interface eth9 --to 127.0.0.1:9 --interval 1 --save-every "$every" \
        --state "$state" 2>/dev/null &
    pid=$!
    # Watched from its second second on, past the save at the start (the
    # month is new to the file), until it ends; the save at exit is then
    # taken off the counts.
    sleep 1
    disk0=$(awk '/^write_bytes:/ { print $2 }' "/proc/$pid/io")
    strace -f -qq -p "$pid" -e trace=openat,write,fsync,rename -o "$work/trace-$every" &
    tracer=$!
    sleep "$seconds"
    # What reached the disk below the file system for the agent, its
    # journal commits included (flash's view: erase blocks wear by it).
    disk=$(( $(awk '/^write_bytes:/ { print $2 }' "/proc/$pid/io") - disk0 ))
    kill -TERM "$pid"
    wait "$pid" || true
    wait "$tracer" || true
    trace=$work/trace-$every
    # The descriptors that were FILE.tmp, then their writes and fsyncs; each
    # save flushes the file and its folder.
    read -r saves writes bytes fsyncs renames < <(awk -v tmp="$state.tmp" '
        /openat\(/ && index($0, "\"" tmp "\"") { split($0, r, "= "); fd[r[2] + 0] = 1; saves++ }
        /^[0-9]+ +write\(/ { split($0, a, "("); split(a[2], b, ","); if (b[1] in fd) { writes++; split($0, r, "= "); bytes += r[2] } }
        /^[0-9]+ +fsync\(/ { fsyncs++ }
        /^[0-9]+ +rename\(/ { renames++ }
        END { n = saves ? saves : 1; print saves - 1, writes - writes / n, bytes - bytes / n, fsyncs - fsyncs / n, renames - renames / n }' "$trace")
    perday() { echo $(( $1 * 86400 / seconds )); }
    printf '%-10s %6s %6s %8s %6s %7s %10s %10s %14s %14s\n' "$every" "$saves" "$writes" "$bytes" "$fsyncs" \
        "$renames" "$(perday "$saves")" "$(perday "$bytes")" "$disk" "$(perday "$disk")"
done
