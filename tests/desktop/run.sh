#!/usr/bin/env bash
# Looks at the monitor from outside, with the clients a desktop uses:
#   run.sh atspi   MONITOR SIMULATOR   a screen reader's view through AT-SPI
#                                      (pyatspi, under Xvfb)
#   run.sh xprop   MONITOR SIMULATOR   the window's icon and class as a dock
#                                      reads them (xprop, under Xvfb)
#   run.sh wayland MONITOR SIMULATOR   weston's headless backend alone, then
#                                      with an X display beside it
#   run.sh orca    MONITOR SIMULATOR   what the Orca screen reader speaks to
#                                      a person using the keyboard (Orca with
#                                      a speech-dispatcher of its own,
#                                      openbox, xdotool, under Xvfb)
#   run.sh tooltip MONITOR SIMULATOR TST_TOBXMAINWIN
#                                      the window's own test of the Wayland
#                                      tooltip, run under weston
# Each runs in a D-Bus session, a runtime folder and on displays of its own,
# and waits for what the clients report rather than for fixed times. Every
# process it starts must be gone when it ends, pass or fail: one still
# running then is named, ended and fails the check. A missing tool skips
# the check (exit 77), unless TOBRIX_DESKTOP_TESTS=required, as
# tools/test.sh sets it after installing them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 monitor=$2 simulator=$3
python=/usr/bin/python3 # Debian's, which has pyatspi

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "desktop: $tool is missing (tools/test.sh installs it)" >&2
            [ "${TOBRIX_DESKTOP_TESTS:-}" = required ] && exit 1
            exit 77
        fi
    done
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# The platform is the monitor's own choice in every run here.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DISPLAY
scratch=$(mktemp -d)
# A runtime folder of this run alone: the sockets that clients find
# through it (speech-dispatcher's, a Wayland compositor's, D-Bus's) are
# this run's, and none of another session on the machine.
export XDG_RUNTIME_DIR=$scratch/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Every process this run starts inherits this mark, even one that leaves
# its parent and its session as a daemon does (speech-dispatcher's
# --spawn), so the run finds what it left behind by it.
mark=TOBRIX_DESKTOP_RUN=$mode-$$-$SRANDOM
export "${mark%%=*}=${mark#*=}"

# Prints "PID COMMAND" for each live process that carries the mark, but
# this shell. Builtins only: a child would carry the mark too.
marked() {
    local entry pid vars
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
        mapfile -d "" -t vars 2>/dev/null <"$entry/environ" || continue
        [[ " ${vars[*]} " == *" $mark "* ]] || continue
        mapfile -d "" -t vars 2>/dev/null <"$entry/cmdline" || continue
        echo "$pid ${vars[*]}"
    done
}

# Ends what this run started itself, then gives the rest 10 s to follow
# (a D-Bus daemon ends when its session does, the accessibility bus when
# the session bus goes). Whatever carries the mark after that was left
# behind: it is named, killed, and the check fails.
finish() {
    local status=$? left=""
    # shellcheck disable=SC2046 # one job id a word
    kill $(jobs -p) 2>/dev/null || true
    wait 2>/dev/null || true
    for _ in $(seq 100); do
        left=$(marked)
        [ -z "$left" ] && break
        sleep 0.1
    done
    if [ -n "$left" ]; then
        echo "FAIL: $mode left these processes running:" >&2
        while read -r pid command; do
            echo "  $pid $command" >&2
            kill -KILL "$pid" 2>/dev/null || true
        done <<<"$left"
        status=1
    else
        echo "$mode: no process left running"
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM INT

# Starts Xvfb on a display number it picks itself (-displayfd), so that
# runs beside each other never share one, and points DISPLAY at it.
start_xvfb() {
    local size=$1
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    for _ in $(seq 150); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    [ -s "$scratch/display" ] || fail "Xvfb did not start: $(tail -n 3 "$scratch/xvfb.log")"
    DISPLAY=:$(head -n 1 "$scratch/display")
    export DISPLAY
}

# Starts weston's headless backend on a socket of its own and points
# WAYLAND_DISPLAY at it.
start_weston() {
    socket=tobrix-wayland-$$
    weston --backend=headless-backend.so --use-pixman --socket="$socket" --idle-time=0 \
        --width=1024 --height=768 >"$scratch/weston.log" 2>&1 &
    for _ in $(seq 150); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston did not start: $(tail -n 3 "$scratch/weston.log")"
    export WAYLAND_DISPLAY=$socket
}

case $mode in
atspi)
    need dbus-run-session Xvfb xdotool "$python"
    "$python" -c 'import pyatspi' 2>/dev/null || need pyatspi
    start_xvfb 1280x1024
    dbus-run-session -- "$python" "$here/atspi_check.py" "$monitor" "$simulator"
    ;;

orca)
    need dbus-run-session Xvfb xdotool xprop openbox orca speech-dispatcher "$python" \
        /usr/lib/speech-dispatcher-modules/sd_espeak-ng
    "$python" -c 'import pyatspi' 2>/dev/null || need pyatspi
    "$python" -c 'import speechd' 2>/dev/null || need python3-speechd
    start_xvfb 1280x1024
    # Orca starts only where no other Orca of this user runs, and "orca
    # --replace" kills every other: in a PID namespace of its own the check
    # sees no Orca but its own, and a person's screen reader on this
    # desktop goes on. When its first process ends, the kernel ends every
    # other in it. Root makes one directly, anyone else in a user namespace.
    pidns=()
    for flags in "" -r; do
        # shellcheck disable=SC2086 # no flags or one
        if unshare $flags --pid --fork --mount-proc true 2>/dev/null; then
            read -r -a pidns <<<"unshare $flags --pid --fork --mount-proc"
            break
        fi
    done
    [ ${#pidns[@]} -gt 0 ] \
        || echo "orca: no PID namespace here; another Orca of this user on the machine keeps this one from starting"
    # TOBRIX_ORCA_CAPTURE keeps Orca's speech log and the table of keys.
    "${pidns[@]}" dbus-run-session -- "$python" "$here/orca_check.py" "$monitor" "$simulator" \
        ${TOBRIX_ORCA_CAPTURE:+"$TOBRIX_ORCA_CAPTURE"}
    ;;

xprop)
    need Xvfb xprop xdotool
    start_xvfb 1024x768
    "$monitor" &
    w=$(timeout 15 xdotool search --sync --onlyvisible --name '^tobrix Router Monitor$' | head -n 1)
    [ -n "$w" ] || fail "the monitor's window never appeared under Xvfb"
    xprop -id "$w" WM_CLASS _NET_WM_ICON >"$scratch/xprop.txt"
    id=example.brevalon.TobrixMonitor
    grep -qx "WM_CLASS(STRING) = \"tobrix-monitor\", \"$id\"" "$scratch/xprop.txt" \
        || fail "WM_CLASS is not the desktop entry's id: $(grep WM_CLASS "$scratch/xprop.txt")"
    grep -q "Icon (48 x 48)" "$scratch/xprop.txt" \
        || fail "_NET_WM_ICON holds no 48 x 48 icon: $(grep -m1 _NET_WM_ICON "$scratch/xprop.txt")"
    grep -qx "StartupWMClass=$id" "$here/../../resources/desktop/$id.desktop.in" \
        || fail "the desktop entry's StartupWMClass is not $id"
    echo "xprop: ok ($(grep WM_CLASS "$scratch/xprop.txt"); icon 48 x 48)"
    ;;

wayland)
    need weston dbus-run-session Xvfb xdotool xev "$python"
    start_weston

    # Wayland alone: the window opens there, under the desktop entry's id,
    # and offers no switch that cannot work.
    # shellcheck disable=SC2016 # expanded by the inner shell
    dbus-run-session -- sh -c '
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 WAYLAND_DEBUG=client "$1" 2>"$2/client.log" & m=$!
        "$3" "$4/ontop_check.py" unavailable; status=$?
        kill -0 $m || status=1
        kill $m
        exit $status' sh "$monitor" "$scratch" "$python" "$here" \
        || fail "under Wayland alone (see above)"
    grep -q 'set_app_id("example.brevalon.TobrixMonitor")' "$scratch/client.log" \
        || fail "the Wayland window's app_id is not the desktop entry's id"
    echo "wayland alone: ok (app_id example.brevalon.TobrixMonitor)"

    # With X beside it, as in a GNOME or Plasma session with XWayland: the
    # window goes to X, where it can stay on top, and keeps its native
    # window, place and size through two toggles. xev is listening once it
    # has reported a move made for it, and the window is then moved back.
    start_xvfb 1024x768
    # shellcheck disable=SC2016 # expanded by the inner shell
    dbus-run-session -- sh -c '
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1" & m=$!
        w=$(timeout 15 xdotool search --sync --onlyvisible --name "^tobrix Router Monitor\$" | head -n 1)
        [ -n "$w" ] || { echo "FAIL: no X window beside Wayland"; kill $m; exit 1; }
        xdotool windowmove --sync "$w" 40 60
        xev -id "$w" -event structure >"$4/xev.txt" & x=$!
        for i in $(seq 100); do
            xdotool windowmove --sync "$w" $((41 + i % 2)) 60
            grep -q "ConfigureNotify" "$4/xev.txt" && break
            sleep 0.1
        done
        grep -q "ConfigureNotify" "$4/xev.txt" || { echo "FAIL: xev never reported a move of the window"; kill $x $m; exit 1; }
        xdotool windowmove --sync "$w" 40 60
        before=$(xdotool getwindowgeometry "$w")
        "$2" "$3/ontop_check.py" available; status=$?
        after=$(xdotool getwindowgeometry "$w" 2>/dev/null || echo "window $w is gone")
        kill $x
        [ "$before" = "$after" ] || { echo "FAIL: toggled, the window moved or was made anew:"; echo "$before"; echo "$after"; status=1; }
        # A window manager places a window anew when it is mapped again.
        ! grep -q "UnmapNotify\|DestroyNotify" "$4/xev.txt" || { echo "FAIL: toggled, the window was taken off the screen"; status=1; }
        kill $m
        exit $status' sh "$monitor" "$python" "$here" "$scratch" \
        || fail "with X beside Wayland (see above)"
    echo "wayland with X beside it: ok (X11 chosen, window kept through two toggles)"
    ;;

tooltip)
    need weston
    start_weston
    # At scale 1 and 2: the tooltip's width is in logical pixels either way.
    for scale in 1 2; do
        QT_QPA_PLATFORM=wayland QT_SCALE_FACTOR=$scale "$4" waylandSwitchTooltipWraps >"$scratch/tooltip.txt" 2>&1 \
            || { cat "$scratch/tooltip.txt" >&2; fail "the Wayland tooltip at scale $scale (see above)"; }
        grep -q '^PASS   : TestTOBXMainWin::waylandSwitchTooltipWraps()' "$scratch/tooltip.txt" \
            || { cat "$scratch/tooltip.txt" >&2; fail "the Wayland tooltip test did not run at scale $scale"; }
    done
    echo "tooltip: ok (wraps under weston at scales 1 and 2)"
    ;;

*)
    echo "usage: run.sh atspi|xprop|wayland|orca MONITOR SIMULATOR" >&2
    echo "       run.sh tooltip MONITOR SIMULATOR TST_TOBXMAINWIN" >&2
    exit 2
    ;;
esac
