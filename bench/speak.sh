# Sourced by the bench scripts: each step says what it does before it starts,
# and nothing runs silent for long. Set `speaker` to the script's name first.
# shellcheck shell=bash

speakStart=$(date +%s)
# heartbeat, for steps whose own lines may pause (tools/progress.sh); the
# quietly below, which stops the script on a failure, replaces its quietly.
# shellcheck source=tools/progress.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/progress.sh"

# A line on stderr, with the seconds since the script began.
say() {
    echo "${speaker:-bench} [$(($(date +%s) - speakStart)) s]: $*" >&2
}

# Runs a command that prints much or nothing (a build, apt-get) with its
# output in a log, says so when it starts and every 7 s (by the clock) that it is still at it, with make's
# last percentage when there is one; on failure shows the log's end and
# exits with 2.
quietly() { # label, log, command...
    local label=$1 log=$2 status=0 start=$SECONDS last
    shift 2
    say "  $label"
    "$@" >"$log" 2>&1 &
    local pid=$! next=$((SECONDS + 7))
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        if [ "$SECONDS" -ge "$next" ]; then
            next=$((SECONDS + 7))
            local waited=$((SECONDS - start))
            last=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n1 || true)
            say "  $label: still at it after $waited s${last:+, make at $last}"
        fi
    done
    wait "$pid" || status=$?
    if [ "$status" != 0 ]; then
        tail -n 30 "$log" >&2
        say "$label failed with status $status (the whole log: $log)"
        exit 2
    fi
}

# Sleeps SECONDS, saying every 7 s how far it is.
waitSaying() { # seconds, label
    local left=$1
    while [ "$left" -gt 0 ]; do
        local chunk=$((left < 7 ? left : 7))
        sleep "$chunk"
        left=$((left - chunk))
        [ "$left" -gt 0 ] && say "  $2: $(($1 - left)) of $1 s"
    done
    return 0
}

# Whether UDP port 26585 is free on this machine's loopback.
statusPortFree() {
    ! ss -Hulne 'sport = :26585' 2>/dev/null | grep -q .
}
