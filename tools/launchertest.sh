#!/usr/bin/env bash
# The menu entry of an installed monitor against a real Internet gateway:
# Debian's miniupnpd in network namespaces made here, with no route out of
# them:
#
#   isp ---- wan [router] lan ---- eth0 [host]
#
# The build is installed into a scratch prefix (cmake --install), and in
# host, as an unprivileged user with a home of its own, on an Xvfb display
# and in a D-Bus session of its own, tests/desktop/launcher_check.py opens
# that desktop entry the way GLib (GNOME) does and reads the window through
# AT-SPI: with nothing set up the window shows the gateway ("Verbunden",
# its WAN address) within 10 s and one agent runs, gone with the window; a
# second window adds none; with the simulator reporting, or a user unit
# active, or through the action "Nur zuhören", no agent starts and nothing
# is mixed in. Saves the first window as build-launcher/menu.png.
#
#   tools/launchertest.sh     build in build-launcher/, install, run the cases
#
# Needs root (or sudo) for the namespaces; about half a minute after the build.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-launcher
limit=${LAUNCHERTEST_LIMIT:-240}

if [ "${LAUNCHERTEST_INNER:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "launchertest: FAIL: network namespaces need root or sudo" >&2; exit 1; }
        exec sudo --preserve-env=LAUNCHERTEST_LIMIT "$0" "$@"
    fi
    # miniupnpd-nftables: the daemon alone, as in tools/upnptest.sh.
    # imagemagick: import, for the screenshot.
    "$top/tools/setup.sh" miniupnpd-nftables iproute2 util-linux xvfb xdotool dbus-daemon at-spi2-core \
        python3-pyatspi python3-gi imagemagick
    "$top/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    LAUNCHERTEST_INNER=1 exec timeout --kill-after=10 "$limit" "$0" "$@"
fi

# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
work=$(mktemp -d)
ns=launcher$$
gatewayIp=11.22.33.2

# As in tools/upnptest.sh: nsenter rather than "ip netns exec", which
# remounts /sys and fails where / is no mount point.
inside() { # NAMESPACE COMMAND...
    local where=$1
    shift
    nsenter --net="/run/netns/$ns-$where" -- "$@"
}

cleanup() {
    local status=$? n p
    [ "$status" -eq 0 ] || echo "launchertest: FAILED with status $status" >&2
    exec 2>/dev/null
    for n in isp router host; do
        for p in $(ip netns pids "$ns-$n" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    done
    wait 2>/dev/null || true
    for n in isp router host; do ip netns del "$ns-$n" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "launchertest: FAIL: cut off after $limit s" >&2; exit 1' TERM
fail() {
    echo "launchertest: FAIL: $*" >&2
    exit 1
}

# ------------------------------------------------------------------ install
# Readable by the unprivileged user: the prefix, the simulator, the check.
chmod 755 "$work"
cmake --install "$dir" --prefix "$work/usr" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install"; }
entry=$work/usr/share/applications/example.brevalon.TobrixMonitor.desktop
[ -f "$entry" ] || fail "cmake --install wrote no desktop entry"
install -m 755 "$dir/tools/simulator/tobrix-simulator" "$top/tests/desktop/launcher_check.py" "$work/"
user=nobody
home=$work/home
# Made by root, as a desktop machine has it: an Xvfb of another user would
# make it its own, and every later X server would warn about its owner.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
mkdir -p "$home/tmp" "$home/run"
chmod 700 "$home/run"
chown -R "$user:" "$home"

# ------------------------------------------------------------------ network
# miniupnpd calls itself connected only with a public WAN address; 11.22.0.0
# is one, and here it never leaves these namespaces.
for n in isp router host; do
    ip netns add "$ns-$n"
    inside "$n" ip link set lo up
    inside "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add wan netns "$ns-router" type veth peer name up0 netns "$ns-isp"
ip link add lan netns "$ns-router" type veth peer name eth0 netns "$ns-host"
inside router ip addr add "$gatewayIp/30" dev wan
inside isp ip addr add 11.22.33.1/30 dev up0
inside router ip addr add 192.168.77.1/24 dev lan
inside host ip addr add 192.168.77.10/24 dev eth0
inside router ip link set wan up
inside router ip link set lan up
inside isp ip link set up0 up
inside host ip link set eth0 up
inside router ip route add default via 11.22.33.1
inside host ip route add default via 192.168.77.1
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=wan
listening_ip=lan
http_port=2189
enable_natpmp=no
enable_upnp=yes
friendly_name=tobrix launcher test
uuid=7f3c2a10-5b1e-4d7a-9c6b-0000000000a1
secure_mode=yes
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
nsenter --net="/run/netns/$ns-router" -- miniupnpd -f "$work/miniupnpd.conf" -d -P "$work/miniupnpd.pid" \
    >"$work/miniupnpd.log" 2>&1 &
for _ in $(seq 50); do
    grep -q 'HTTP listening on port' "$work/miniupnpd.log" 2>/dev/null && break
    sleep 0.1
done
grep -q 'HTTP listening on port' "$work/miniupnpd.log" || { cat "$work/miniupnpd.log" >&2; fail "miniupnpd did not come up"; }
echo "launcher: miniupnpd $(dpkg-query -W -f='${Version}' miniupnpd-nftables) is the gateway at $gatewayIp"

# ------------------------------------------------------------------ desktop
# The user's session in host: a display of its own (-displayfd picks a
# free number), a D-Bus session with the AT-SPI registry, and a fresh home,
# where the agent keeps its month.
# shellcheck disable=SC2016 # expanded by the inner shell
inside host setpriv --reuid="$user" --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_STATE_HOME="$home/.local/state" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 \
    sh -c '
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$TMPDIR/display" 2>"$TMPDIR/xvfb.log" &
        x=$!
        for _ in $(seq 50); do [ -s "$TMPDIR/display" ] && break; sleep 0.1; done
        [ -s "$TMPDIR/display" ] || { echo "launcher: FAIL: Xvfb did not start" >&2; kill $x; exit 1; }
        export DISPLAY=:$(cat "$TMPDIR/display")
        dbus-run-session -- /usr/bin/python3 -u "$1/launcher_check.py" "$2" "$1/tobrix-simulator" "$3" "$TMPDIR/menu.png"
        status=$?
        kill $x
        exit $status' sh "$work" "$entry" "$gatewayIp" 2>&1 | heartbeat "launcher: cases" | tee "$work/check.log"
status=${PIPESTATUS[0]}
if [ -s "$home/tmp/menu.png" ]; then
    cp "$home/tmp/menu.png" "$dir/menu.png"
    echo "launcher: the window as the menu opened it: ${dir#"$top"/}/menu.png"
fi
[ "$status" -eq 0 ] || fail "see above"
echo "launchertest: all cases hold"
