#!/usr/bin/env bash
# Looks at the monitor from outside, with the clients a desktop uses:
#   run.sh atspi   MONITOR SIMULATOR   a screen reader's view through AT-SPI
#                                      (pyatspi, under Xvfb)
#   run.sh xprop   MONITOR SIMULATOR   the window's icon and class as a dock
#                                      reads them (xprop, under Xvfb)
#   run.sh wayland MONITOR SIMULATOR   weston's headless backend alone, then
#                                      with an X display beside it
#   run.sh orca    MONITOR SIMULATOR   what the Orca screen reader speaks to
#                                      a person using the keyboard (Orca,
#                                      openbox, xdotool, under Xvfb)
#   run.sh tooltip MONITOR SIMULATOR TST_TOBXMAINWIN
#                                      the window's own test of the Wayland
#                                      tooltip, run under weston
# Each runs in a D-Bus session and on displays of its own. A missing tool
# skips the check (exit 77), unless TOBRIX_DESKTOP_TESTS=required, as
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
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT

# Prints the X window id of the monitor's window once it is mapped.
x_window() {
    timeout 15 xdotool search --sync --onlyvisible --name '^tobrix Router Monitor$' | head -n 1
}

# Starts weston's headless backend on a socket of its own and points
# WAYLAND_DISPLAY at it.
start_weston() {
    export XDG_RUNTIME_DIR=$scratch/run
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    socket=tobrix-wayland-$$
    weston --backend=headless-backend.so --use-pixman --socket="$socket" --idle-time=0 \
        --width=1024 --height=768 >"$scratch/weston.log" 2>&1 &
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston did not start: $(tail -n 3 "$scratch/weston.log")"
    export WAYLAND_DISPLAY=$socket
}

case $mode in
atspi)
    need dbus-run-session xvfb-run xdotool "$python"
    "$python" -c 'import pyatspi' 2>/dev/null || need pyatspi
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$python" "$here/atspi_check.py" "$monitor" "$simulator"
    ;;

orca)
    need dbus-run-session xvfb-run xdotool openbox orca "$python"
    "$python" -c 'import pyatspi' 2>/dev/null || need pyatspi
    # TOBRIX_ORCA_CAPTURE keeps Orca's speech log and the table of keys.
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$python" "$here/orca_check.py" "$monitor" "$simulator" ${TOBRIX_ORCA_CAPTURE:+"$TOBRIX_ORCA_CAPTURE"}
    ;;

xprop)
    need xvfb-run xprop xdotool
    # shellcheck disable=SC2016 # expanded by the inner shell
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
        "$1" & m=$!
        w=$(timeout 15 xdotool search --sync --onlyvisible --name "^tobrix Router Monitor\$" | head -n 1)
        [ -n "$w" ] && xprop -id "$w" WM_CLASS _NET_WM_ICON > "$2/xprop.txt"
        kill $m' sh "$monitor" "$scratch"
    [ -s "$scratch/xprop.txt" ] || fail "the monitor's window never appeared under Xvfb"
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
    need weston dbus-run-session xvfb-run xdotool xev "$python"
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
    # window, place and size through two toggles.
    # shellcheck disable=SC2016 # expanded by the inner shell
    dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1" & m=$!
        w=$(timeout 15 xdotool search --sync --onlyvisible --name "^tobrix Router Monitor\$" | head -n 1)
        [ -n "$w" ] || { echo "FAIL: no X window beside Wayland"; kill $m; exit 1; }
        xdotool windowmove --sync "$w" 40 60
        before=$(xdotool getwindowgeometry "$w")
        xev -id "$w" -event structure >"$4/xev.txt" & x=$!
        sleep 0.3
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
