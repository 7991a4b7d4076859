#!/usr/bin/env bash
# The agent itself under a wall clock that the script sets and steps while
# it runs (WALLCLOCK, tests/agent/wallclock.cpp, preloaded; the monotonic
# clock left alone), with a fake /proc and /sys whose counters the script
# moves: the month must survive a start in 1970, steps back and forth
# across a month's end and a state file from a later month.
#   tests/agent/clocksteps.sh AGENT WALLCLOCK
# Each step waits for what the agent says or saves, never for a fixed time,
# and gives up after 10 s.
set -euo pipefail
agent=${1:?usage: clocksteps.sh AGENT WALLCLOCK}
lib=${2:?usage: clocksteps.sh AGENT WALLCLOCK}

work=$(mktemp -d)
pid=
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
net=$work/root/sys/class/net/eth9
mkdir -p "$work/root/proc/sys/kernel/random" "$net/statistics"
echo "12345.67 20000.00" >"$work/root/proc/uptime"
echo "5c6d1b2e-0000-4000-8000-000000000001" >"$work/root/proc/sys/kernel/random/boot_id"
echo 0x1003 >"$net/flags"; echo 1 >"$net/carrier"; echo 2 >"$net/ifindex"; echo 0 >"$net/statistics/tx_bytes"
state=$work/eth9.state

counter() { echo "$1" >"$net/statistics/rx_bytes"; }
clock() { date -u -d "$1" +%s >"$work/clock"; }
field() { sed -n "s/^$1 //p" "$state" 2>/dev/null; }
fail() { echo "clocksteps: $*" >&2; sed 's/^/clocksteps: agent: /' "$work/err" >&2; exit 1; }
waitFor() { # what, test command...
    local what=$1; shift
    for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
    fail "no $what within 10 s"
}
said() { grep -qF "$1" "$work/err"; }
saved() { [ "$(field rx-counter)" = "$1" ]; }
start() {
    : >"$work/err"
    # A sanitizer build wants its runtime first; the clock before it is fine.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    LD_PRELOAD=$lib TOBRIX_WALLCLOCK=$work/clock TZ=UTC \
        "$agent" --root "$work/root" --interface eth9 --to 127.0.0.1:9 --interval 0.1 --save-every 1 \
        --state "$state" 2>"$work/err" &
    pid=$!
}
stop() { kill "$pid"; wait "$pid" || fail "the agent ended with status $?"; pid=; }
expect() { # rx-month previous-month-total case
    if [ "$(field rx-month)" != "$1" ] || [ "$(field rx-previous)" != "$2" ]; then
        fail "$3: month $(field rx-month), previous $(field rx-previous); expected $1 and $2"
    fi
    echo "clocksteps: $3: ok, month $1, previous $2"
}

# December's total is 1,002,200,000. The board starts in 1970, carries
# 100,000 bytes, then NTP sets the clock.
rm -f "$state"*; clock "2026-12-10 12:00:00"; counter 1002200000
start; waitFor "first save" saved 1002200000; stop
clock "1970-01-01 00:00:10"; start
waitFor "word on the clock in 1970" said "the clock reads 1970-01, before 2026-12"
counter 1002300000; waitFor "save" saved 1002300000
clock "2026-12-10 13:00:00"; waitFor "word that the clock is right again" said "the clock works again"
stop; expect 1002300000 0 "started in 1970 beside December's total, then set"

# December's 1,003,000,000; the clock steps back into November while
# 200,000 bytes go by, then forward again, and on into January.
rm -f "$state"*; clock "2026-12-31 23:00:00"; counter 1003000000
start; waitFor "first save" saved 1003000000
clock "2026-11-30 23:00:00"; waitFor "word on the clock" said "the clock reads 2026-11, before 2026-12"
counter 1003200000; waitFor "save" saved 1003200000
clock "2026-12-31 23:10:00"; waitFor "word that the clock is right again" said "the clock works again"
stop; expect 1003200000 0 "stepped back into November and forward again"
clock "2027-01-01 00:10:00"; counter 1003700000; start; waitFor "save" saved 1003700000
clock "2026-12-31 23:50:00"; waitFor "word on the clock" said "the clock reads 2026-12, before 2027-01"
counter 1003800000; waitFor "save" saved 1003800000
clock "2027-01-01 00:20:00"; waitFor "word that the clock is right again" said "the clock works again"
stop; expect 600000 1003200000 "in January, stepped back into December and forward again"

# Running in December, the clock steps forward into March (a bad time
# server) while 500 bytes go by, then back into December: the step is taken
# back, and December keeps every byte.
rm -f "$state"*; clock "2026-12-20 12:00:00"; counter 1000
start; waitFor "first save" saved 1000
clock "2027-03-05 12:00:00"; counter 1500; waitFor "save" saved 1500
clock "2026-12-21 12:00:00"; counter 1600; waitFor "save" saved 1600
stop; expect 1600 0 "stepped forward into March by mistake, and back"

# A state file from a later month (saved while the clock was ahead) is kept
# until the clock reaches that month. The host has now been up for 40 days,
# so that its counters tell nothing about the month.
rm -f "$state"*; clock "2027-03-05 12:00:00"; counter 5000000
start; waitFor "first save" saved 5000000; stop
echo "3500000.00 20000.00" >"$work/root/proc/uptime"
clock "2027-02-05 12:00:00"; start
waitFor "word on the clock" said "the clock reads 2027-02, before 2027-03"
counter 5100000; waitFor "save" saved 5100000
stop; expect 5100000 0 "a state file from a later month"
