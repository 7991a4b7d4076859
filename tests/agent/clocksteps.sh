#!/usr/bin/env bash
# The agent itself under a wall clock that the script sets and steps while
# it runs (WALLCLOCK, tests/agent/wallclock.cpp, preloaded; the monotonic
# clock left alone), with a fake /proc and /sys whose counters the script
# moves: the month must survive a start in 1970, steps back and forth
# across a month's end and a state file from a later month; with a billing
# day, the period begins at that day's local midnight, and the same holds
# for it.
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

# Each written whole, by a rename: the agent reads them at any moment, and
# the wall clock's file read while a redirection had emptied it gave the
# machine's own clock (a step of months into the middle of a case).
counter() { echo "$1" >"$net/statistics/rx_bytes.new" && mv "$net/statistics/rx_bytes.new" "$net/statistics/rx_bytes"; }
clock() { date -u -d "$1" +%s >"$work/clock.new" && mv "$work/clock.new" "$work/clock"; }
expectFileIs() { [ "$(sed -n 's/^tobrix-agent state //p' "$state" 2>/dev/null)" = "$1" ]; }
field() { sed -n "s/^$1 //p" "$state" 2>/dev/null; }
fail() { echo "clocksteps: $*" >&2; sed 's/^/clocksteps: agent: /' "$work/err" >&2; exit 1; }
waitFor() { # what, test command...
    local what=$1; shift
    for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
    fail "no $what within 10 s"
}
said() { grep -qF "$1" "$work/err"; }
saved() { [ "$(field rx-counter)" = "$1" ]; }
zone=UTC
start() { # further options...
    : >"$work/err"
    # A sanitizer build wants its runtime first; the clock before it is fine.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    LD_PRELOAD=$lib TOBRIX_WALLCLOCK=$work/clock TZ=$zone \
        "$agent" --root "$work/root" --interface eth9 --to 127.0.0.1:9 --interval 0.1 --save-every 1 \
        --state "$state" "$@" 2>"$work/err" &
    pid=$!
}
stop() { kill "$pid"; wait "$pid" || fail "the agent ended with status $?"; pid=; }
expect() { # rx-month previous-month-total case
    if [ "$(field rx-month)" != "$1" ] || [ "$(field rx-previous)" != "$2" ]; then
        fail "$3: month $(field rx-month), previous $(field rx-previous); expected $1 and $2"
    fi
    echo "clocksteps: $3: ok, month $1, previous $2"
}
period() { [ "$(field month)" = "$1" ]; }
expectFile() { # month previous-month format billing-day case: the labels and the file's format
    local got
    got="$(field month) $(field previous-month) $(sed -n 's/^tobrix-agent state //p' "$state") $(field billing-day)"
    [ "$got" = "$1 $2 $3 $4" ] || fail "$5: month, previous month, format, billing day are $got; expected $1 $2 $3 $4"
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

# The billing day, in Berlin (UTC+1 in winter): 700 bytes in the last
# minute before 00:00 of day N, 300 in the first after it. With the 15th,
# January 15th begins at 23:00 UTC on the 14th; with the 31st, February's
# period begins on its last day, the 28th; with the default day 1 nothing
# begins there. Periods are numbered year * 12 + month - 1: 24324 is the
# one from January 2027, 24325 from February.
zone=Europe/Berlin
while read -r day before after period previous format case; do
    rm -f "$state"*; clock "$before"; counter 0
    if [ "$day" = - ]; then start; else start --billing-day "$day"; fi
    waitFor "first save" saved 0
    counter 700; waitFor "save" saved 700
    clock "$after"
    [ "$period" = "$previous" ] || waitFor "the new period" period "$period"
    counter 1000; waitFor "save" saved 1000
    stop
    if [ "$period" = "$previous" ]; then expect 1000 0 "$case"; else expect 300 700 "$case"; fi
    expectFile "$period" "${previous/#$period/0}" "$format" "${day/#-/}" "$case"
done <<'TABLE'
15 2027-01-14T22:59:00Z 2027-01-14T23:00:30Z 24324 24323 4 the 15th at local midnight
31 2027-02-27T22:59:00Z 2027-02-27T23:00:30Z 24325 24324 4 the 31st in February, on its 28th
-  2027-01-14T22:59:00Z 2027-01-14T23:00:30Z 24324 24324 3 the default day 1 on January 15th
TABLE

# The 15th: stepped back across its midnight while 200 bytes go by, and
# forward again: the period from January 15th keeps them.
rm -f "$state"*; clock "2027-01-14T23:10:00Z"; counter 0
start --billing-day 15; waitFor "first save" saved 0
counter 5000; waitFor "save" saved 5000
clock "2027-01-14T22:50:00Z"
waitFor "word on the clock" said "the clock reads the period from 2026-12-15, before the period from 2027-01-15"
counter 5200; waitFor "save" saved 5200
clock "2027-01-14T23:20:00Z"; waitFor "word that the clock is right again" said "the clock works again"
stop; expect 5200 0 "the 15th: stepped back across its midnight and forward again"
expectFile 24324 0 4 15 "the 15th: stepped back across its midnight and forward again"

# The day changed from 1 to the 15th on January 20th: January's 4000 bytes
# run on into the period from January 15th, which February 1st does not
# end; February 15th does.
rm -f "$state"*; clock "2027-01-20T12:00:00Z"; counter 0
start; waitFor "first save" saved 0
counter 4000; waitFor "save" saved 4000; stop
expectFile 24324 0 3 "" "January with day 1"
start --billing-day 15; waitFor "the new format" expectFileIs 4
counter 4100; waitFor "save" saved 4100
clock "2027-01-31T23:00:30Z"; counter 4200; waitFor "save" saved 4200
clock "2027-02-14T23:00:30Z"; waitFor "the new period" period 24325
counter 4250; waitFor "save" saved 4250
stop; expect 50 4200 "the day changed from 1 to the 15th on January 20th"
expectFile 24325 24324 4 15 "the day changed from 1 to the 15th on January 20th"
