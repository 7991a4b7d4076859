# Sourced by the tools/ scripts that run for minutes: nothing they run stays
# silent for 10 s, and each ends with one line that says how it went.
# shellcheck shell=bash

# Passes its input through line by line; after 7 s without a line it says
# that LABEL is still at it, with the seconds since it began.
heartbeat() { # label
    local label=$1 start=$SECONDS line partial=""
    while :; do
        if IFS= read -r -t 7 line; then
            printf '%s%s\n' "$partial" "$line"
            partial=""
        elif [ $? -gt 128 ]; then
            # A timed-out read keeps what it had of an unfinished line.
            partial+=$line
            echo "$label: still at it after $((SECONDS - start)) s"
        else
            [ -z "$partial$line" ] || printf '%s%s\n' "$partial" "$line"
            return 0
        fi
    done
}

# Runs a command with its output in LOG, saying so when it starts and every
# 7 s that it is still at it (by the clock: a loaded machine stretches a
# count of sleeps); on failure shows the log's end and returns the
# command's status.
quietly() { # label log command...
    local label=$1 log=$2 status=0 start=$SECONDS
    shift 2
    echo "$label"
    "$@" >"$log" 2>&1 &
    local pid=$! next=$((SECONDS + 7))
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        if [ "$SECONDS" -ge "$next" ]; then
            echo "$label: still at it after $((SECONDS - start)) s"
            next=$((SECONDS + 7))
        fi
    done
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 30 "$log" >&2
        echo "$label: failed with status $status (the whole log: $log)" >&2
    fi
    return "$status"
}

# Says every 7 s that LABEL is still at it, for a stretch of the script's own
# commands that print nothing, until stopTicker; an exit stops it too.
startTicker() { # label
    local label=$1 start=$SECONDS
    while sleep 7; do echo "$label: still at it after $((SECONDS - start)) s"; done &
    tickerPid=$!
}
stopTicker() {
    [ -z "${tickerPid:-}" ] || kill "$tickerPid" 2>/dev/null || true
    tickerPid=""
}

# A script that ends early (a failed command under set -e, an exit with a
# status) still ends with one line: NAME, the status and the step it was in
# ($step, where the script sets one). Its own last line says what held.
verdictOnExit() { # name
    verdictName=$1
    trap 'verdictStatus=$?; stopTicker; [ "$verdictStatus" -eq 0 ] ||
        echo "$verdictName: FAILED with status $verdictStatus${step:+ in $step}" >&2' EXIT
}
