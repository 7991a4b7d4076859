#!/bin/sh
# The OpenWrt package's scripts under OpenWrt's own shell code: the init
# script run by the real rc.common with the real functions.sh, uci.sh,
# procd.sh and jshn.sh, in a root of their own (chroot) whose /bin/sh is
# busybox's ash, as on a router. What procd would be sent ("ubus call
# service set JSON") is recorded and read back: the agent's command line one
# argument an element whatever the UCI values hold, its respawn values, user,
# files and triggers. The package's postinst and prerm (the SDK's stubs) run
# as opkg and ImageBuilder run them, through the real default_postinst and
# default_prerm. And procd's respawn rule, taken from its source, is played
# through a WAN that comes up two minutes after the agent's first start.
#
#   OPENWRT_SOURCE=DIR LIBUBOX_SOURCE=DIR tests/openwrt/procd.sh
#
# OpenWrt's files are not part of this tree: DIR are checkouts of OpenWrt at
# v23.05.6 and of libubox at the commit 23.05.6 builds, and every file used
# must have the SHA-256 listed below (tests/openwrt/README.md says where they
# come from). Without them the test says so and ends with status 77.
# jshn (the binary), ubus and uci are stand-ins (tests/openwrt/standin/);
# JSHN=FILE and UCI=FILE run real jshn and uci binaries (with their
# libraries; LD_LIBRARY_PATH finds them) instead. Needs root
# for chroot, busybox-static, bash (ImageBuilder runs postinst with bash),
# flock and python3 (to read the JSON).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
pkg=$top/openwrt/tobrix-agent

# sha256, checkout, path in it, path on the router.
files='143c915143c351bd96c5e8007d56e191b78975fd75a32709acd42243d68d230d OPENWRT_SOURCE package/base-files/files/etc/rc.common /etc/rc.common
fdeeccf71b79c664236ac70c2a189eddf16598d320301df3cf4bd639ff8d6fa7 OPENWRT_SOURCE package/base-files/files/lib/functions.sh /lib/functions.sh
afb750abd9c4b4eeb1e8dc5eb9f66c7d47774782494f2c168183390803db3b91 OPENWRT_SOURCE package/base-files/files/lib/functions/service.sh /lib/functions/service.sh
72936c40b98a27e4360a7c8777682cf2cf837e12d020ab3264b9e87a72aba583 OPENWRT_SOURCE package/system/procd/files/procd.sh /lib/functions/procd.sh
08b91a09a010137cf2a5fea5b75cf6898bdc7358405769b6c7432a98aeb2c7a4 OPENWRT_SOURCE package/system/uci/files/lib/config/uci.sh /lib/config/uci.sh
d392055502cf3bf74d4a733b454ca0beff9374e167732a0b831df96413beafb8 LIBUBOX_SOURCE sh/jshn.sh /usr/share/libubox/jshn.sh'

if [ -z "${OPENWRT_SOURCE:-}" ] || [ -z "${LIBUBOX_SOURCE:-}" ]; then
    echo "procd: SKIPPED: set OPENWRT_SOURCE and LIBUBOX_SOURCE to checkouts of OpenWrt v23.05.6 and its libubox (tests/openwrt/README.md)"
    exit 77
fi
[ "$(id -u)" -eq 0 ] || { echo "procd: needs root (chroot)" >&2; exit 1; }
# busybox-static's, which needs no libraries in the root.
busybox=/bin/busybox
ldd "$busybox" 2>&1 | grep -q 'not a dynamic' || { echo "procd: $busybox is not static (busybox-static)" >&2; exit 1; }
chroot=$(command -v chroot)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "procd: FAIL: $*" >&2; failures=$((failures + 1)); }

# A program and the libraries it links, those from elsewhere than the
# system's folders into the root's /usr/lib, where its loader looks.
copyProgram() { # program destination root
    cp "$1" "$2"
    ldd "$1" | awk '/\// { print $(NF - 1) }' | while read -r lib; do
        case $lib in
        /lib/* | /lib64/* | /usr/lib/*) to=$lib ;;
        *) to=/usr/lib/${lib##*/} ;;
        esac
        mkdir -p "$3$(dirname "$to")" && cp -L "$lib" "$3$to"
    done
}

# A router's root: busybox and its applets, OpenWrt's files, the package's.
makeRoot() { # dir
    mkdir -p "$1/bin" "$1/sbin" "$1/usr/bin" "$1/usr/sbin" "$1/etc/init.d" "$1/etc/config" "$1/etc/rc.d" \
        "$1/usr/lib/opkg/info" "$1/usr/share/libubox" "$1/lib/functions" "$1/lib/config" "$1/tmp" "$1/var/lock"
    cp "$busybox" "$1/bin/busybox"
    "$chroot" "$1" /bin/busybox --install -s
    echo "$files" | while read -r sum tree path dest; do
        eval "src=\$$tree/$path"
        # shellcheck disable=SC2154 # set by the eval
        [ -f "$src" ] || { echo "procd: no $src" >&2; exit 1; }
        [ "$(sha256sum <"$src" | cut -d' ' -f1)" = "$sum" ] ||
            { echo "procd: $src is not the pinned version (sha256 $sum)" >&2; exit 1; }
        cp "$src" "$1$dest"
    done
    mkdir -p "$1/dev" && mknod -m 666 "$1/dev/null" c 1 3
    # procd.sh locks each service with flock, an applet Debian's busybox
    # lacks: util-linux's, with its libraries.
    copyProgram /usr/bin/flock "$1/usr/bin/flock" "$1"
    if [ -n "${JSHN:-}" ]; then
        copyProgram "$JSHN" "$1/usr/bin/jshn" "$1"
    else
        cp "$here/standin/jshn" "$1/usr/bin/jshn"
    fi
    cp "$here/standin/ubus" "$1/bin/ubus"
    if [ -n "${UCI:-}" ]; then
        copyProgram "$UCI" "$1/sbin/uci" "$1"
    else
        cp "$here/standin/uci" "$1/sbin/uci"
    fi
    printf 'root:x:0:0:root:/root:/bin/ash\nnobody:*:65534:65534:nobody:/var:/bin/false\n' >"$1/etc/passwd"
    printf 'root:x:0:\nnogroup:x:65534:\n' >"$1/etc/group"
    # What the package installs (tools/build-routers.sh's data.tar.gz); the
    # agent itself is never run here.
    install -m 755 "$pkg/files/tobrix-agent.init" "$1/etc/init.d/tobrix-agent"
    install -m 644 "$pkg/files/tobrix-agent.config" "$1/etc/config/tobrix-agent"
    printf '#!/bin/sh\nexit 2\n' >"$1/usr/sbin/tobrix-agent" && chmod 755 "$1/usr/sbin/tobrix-agent"
    # What opkg keeps of an installed package and hands its scripts.
    printf '%s\n' /etc/config/tobrix-agent /etc/init.d/tobrix-agent /lib/upgrade/keep.d/tobrix-agent \
        /usr/sbin/tobrix-agent >"$1/usr/lib/opkg/info/tobrix-agent.list"
    install -m 755 "$pkg/control/postinst" "$1/usr/lib/opkg/info/tobrix-agent.postinst"
    install -m 755 "$pkg/control/prerm" "$1/usr/lib/opkg/info/tobrix-agent.prerm"
    printf 'Package: tobrix-agent\nVersion: 1.0.0-r1\n' >"$1/usr/lib/opkg/info/tobrix-agent.control"
}

root=$scratch/router
makeRoot "$root"

# A command on the router, as root with a clean environment.
onRouterDo() { # [VAR=value...] -- shell command
    _vars=""
    while [ "$1" != -- ]; do _vars="$_vars $1"; shift; done
    shift
    # shellcheck disable=SC2086 # one word a variable
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root $_vars "$chroot" "$root" /bin/sh -c "$1" >"$scratch/out" 2>&1 ||
        { fail "on the router, \"$1\" failed:"; sed 's/^/    /' "$scratch/out" >&2; }
}
calls() { cat "$root/tmp/ubus.log" 2>/dev/null || true; }
clearCalls() { rm -f "$root/tmp/ubus.log"; }

# A config as uci export prints it: every value quoted, ' as '\''.
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# The last "METHOD JSON" call's value at a path of keys, compared with the
# expected JSON. A list of strings may be given one a line from a file
# (@FILE).
expectJson() { # what method path expected
    python3 - "$@" "$root/tmp/ubus.log" <<'EOF' || failures=$((failures + 1))
import json, sys
what, method, path, expected, log = sys.argv[1:6]
if expected.startswith('@'):
    with open(expected[1:], encoding='utf-8', errors='surrogateescape') as f:
        expected = f.read().split('\n')[:-1]
else:
    expected = json.loads(expected)
sent = None
try:
    with open(log, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            m, _, j = line.rstrip('\n').partition(' ')
            if m == method:
                sent = json.loads(j)
except FileNotFoundError:
    pass
if sent is None:
    sys.exit(print(f'procd: FAIL: {what}: no "ubus call service {method}"', file=sys.stderr) or 1)
got = sent
for key in json.loads(path):
    got = got.get(key) if isinstance(got, dict) else None
if got != expected:
    print(f'procd: FAIL: {what}: {path} is\n    {json.dumps(got)}\n  instead of\n    {json.dumps(expected)}\n'
          f'  (sent: {json.dumps(sent)})', file=sys.stderr)
    sys.exit(1)
EOF
}
instance='["instances", "instance1"]'
at() { printf '%s' "$instance" | sed "s/]\$/, $1]/"; }

# ---------------------------------------------------------------- start
# Hostile values: each must reach procd as one element of the command, and
# none may run. The markers would appear under /tmp if any part ran.
# shellcheck disable=SC2016 # the values are meant literally
{
    echo "config agent 'main'"
    echo "	option enabled '1'"
    echo "	option interface $(q 'eth0; touch /tmp/ran.1')"
    echo "	list to '192.168.1.20'"
    echo "	list to $(q '10.0.0.1:1 $(touch /tmp/ran.2)')"
    echo "	list to $(q '`touch /tmp/ran.3`')"
    echo "	list to $(q "a'b\"c d")"
    echo "	option interval $(q '0.5 --once')"
    echo "	option user $(q 'Wohnzimmer "Router" & $HOME ä')"
    echo "	option state $(q "/tmp/state dir/it's \$(x).state")"
    echo "	option save_every $(q '60 --once')"
    echo "	option billing_day $(q '15 --once')"
} >"$root/etc/config/tobrix-agent"
printf '%s\n' /usr/sbin/tobrix-agent --interface "eth0; touch /tmp/ran.1" \
    --to 192.168.1.20 --to "10.0.0.1:1 \$(touch /tmp/ran.2)" --to "\`touch /tmp/ran.3\`" --to "a'b\"c d" \
    --interval "0.5 --once" --user "Wohnzimmer \"Router\" & \$HOME ä" --state "/tmp/state dir/it's \$(x).state" \
    --save-every "60 --once" --billing-day "15 --once" >"$scratch/want"
clearCalls
onRouterDo -- '/etc/init.d/tobrix-agent start'
expectJson "hostile values" set "$(at '"command"')" "@$scratch/want"
for n in 1 2 3; do [ ! -e "$root/tmp/ran.$n" ] || fail "a UCI value ran as shell code (/tmp/ran.$n)"; done
[ "$(stat -c %U:%G "$root/tmp/state dir" 2>/dev/null)" = nobody:nogroup ] ||
    fail "the state file's folder was not made for nobody"
expectJson "the service" set '["name"]' '"tobrix-agent"'
expectJson "the service" set '["script"]' '"/etc/init.d/tobrix-agent"'
# procd reads respawn as threshold, delay, retries; 0 retries: no limit.
expectJson "respawn" set "$(at '"respawn"')" '["3600", "30", "0"]'
expectJson "user" set "$(at '"user"')" '"nobody"'
expectJson "group" set "$(at '"group"')" '"nogroup"'
expectJson "log" set "$(at '"stdout"')" 'true'
expectJson "log" set "$(at '"stderr"')" 'true'
expectJson "restarted on its config" set "$(at '"file"')" '["/etc/config/tobrix-agent"]'
expectJson "reload trigger" set '["triggers"]' \
    '[["config.change", ["if", ["eq", "package", "tobrix-agent"], ["run_script", "/etc/init.d/tobrix-agent", "reload"]], 1000]]'

# The config as shipped: the agent's own defaults where it leaves options
# empty, and the state folder on flash made for the agent.
install -m 644 "$pkg/files/tobrix-agent.config" "$root/etc/config/tobrix-agent"
clearCalls
onRouterDo -- '/etc/init.d/tobrix-agent start'
printf '%s\n' /usr/sbin/tobrix-agent --interval 1 --state /etc/tobrix-agent/month.state --save-every 3600 \
    --billing-day 1 >"$scratch/want"
expectJson "shipped config" set "$(at '"command"')" "@$scratch/want"
[ "$(stat -c %U "$root/etc/tobrix-agent" 2>/dev/null)" = nobody ] || fail "shipped config: /etc/tobrix-agent not made for nobody"

# UPnP: no interface, even where one is set.
printf "config agent 'main'\n\toption interface 'wan'\n\toption upnp 'auto'\n\tlist to '192.168.1.20'\n" \
    >"$root/etc/config/tobrix-agent"
clearCalls
onRouterDo -- '/etc/init.d/tobrix-agent start'
printf '%s\n' /usr/sbin/tobrix-agent --upnp auto --to 192.168.1.20 >"$scratch/want"
expectJson "UPnP" set "$(at '"command"')" "@$scratch/want"

# Switched off: the service is set with no instance, which stops a running one.
printf "config agent 'main'\n\toption enabled '0'\n" >"$root/etc/config/tobrix-agent"
clearCalls
onRouterDo -- '/etc/init.d/tobrix-agent start'
expectJson "enabled 0" set '["instances"]' '{}'
clearCalls
onRouterDo -- '/etc/init.d/tobrix-agent stop'
expectJson "stop" delete '["name"]' '"tobrix-agent"'
install -m 644 "$pkg/files/tobrix-agent.config" "$root/etc/config/tobrix-agent"

# ---------------------------------------------------------------- respawn
# procd's rule for an instance that ends (instance_exit in procd's
# service/instance.c, 23.05's procd 2023-06-25 and today's alike): an exit
# less than THRESHOLD seconds after its start is a crash; after more than
# RETRY crashes in a row, RETRY > 0, procd gives up on the instance ("in a
# crash loop") until the service is started again; otherwise it starts it
# again DELAY seconds later. The agent exits at once, status 2, while there
# is no default route. This plays that rule through time (it is not procd):
# prints when the agent first stays up, or when procd gives up.
respawnUntil() { # threshold delay retry wan-seconds
    _t=0 _crashes=0
    [ "$2" -gt 0 ] || { echo "restarts without pause"; return; }
    while [ "$_t" -lt "$4" ]; do
        # ran 0 s, less than any threshold > 0
        if [ "$1" -gt 0 ]; then _crashes=$((_crashes + 1)); else _crashes=0; fi
        if [ "$_crashes" -gt "$3" ] && [ "$3" -gt 0 ]; then echo "given up at $_t s"; return; fi
        _t=$((_t + $2))
    done
    echo "up at $_t s"
}
onRouterDo -- '/etc/init.d/tobrix-agent start'
read -r threshold delay retry <<EOF
$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    m, _, j = line.partition(" ")
    if m == "set": r = json.loads(j)["instances"]["instance1"]["respawn"]
print(*r)' "$root/tmp/ubus.log")
EOF
for wan in 120 86400; do
    got=$(respawnUntil "$threshold" "$delay" "$retry" "$wan")
    case $got in
    "up at "*) s=${got#up at }; s=${s% s}
        [ "$s" -le $((wan + 30)) ] || fail "WAN at $wan s: the agent is $got, more than 30 s late" ;;
    *) fail "WAN at $wan s: the agent is $got (respawn $threshold $delay $retry)" ;;
    esac
    echo "procd: respawn $threshold $delay $retry, WAN after $wan s: the agent is $got"
done
# The same rule with procd's defaults, which the package had: it must show
# the fault, or the rule above proves nothing.
got=$(respawnUntil 3600 5 5 120)
[ "$got" = "given up at 25 s" ] || fail "procd's defaults: the model says \"$got\", not \"given up at 25 s\""
echo "procd: respawn 3600 5 5 (procd's default), WAN after 120 s: the agent is $got"

# ---------------------------------------------------------------- packages
# An image: ImageBuilder installs with IPKG_NO_SCRIPT=1, then runs every
# postinst with bash on the build machine, IPKG_INSTROOT naming the image's
# root (include/rootfs.mk, prepare_rootfs). The postinst alone enables the
# service in the image, and starts nothing. (prepare_rootfs then enables
# every rc.common script not named in DISABLED_SERVICES anyway, and disables
# those named: an image's user can still leave the agent off.)
image=$scratch/image
makeRoot "$image"
(cd "$image" && IPKG_NO_SCRIPT=1 IPKG_INSTROOT=$image ./usr/lib/opkg/info/tobrix-agent.postinst) ||
    fail "image: opkg's run of postinst failed"
[ ! -e "$image/etc/rc.d/S95tobrix-agent" ] || fail "image: enabled while IPKG_NO_SCRIPT=1"
(cd "$image" && env -i PATH="$PATH" IPKG_INSTROOT="$image" bash ./usr/lib/opkg/info/tobrix-agent.postinst) ||
    fail "image: postinst failed"
for link in S95tobrix-agent K10tobrix-agent; do
    [ "$(readlink "$image/etc/rc.d/$link")" = ../init.d/tobrix-agent ] || fail "image: no /etc/rc.d/$link"
done
[ ! -e "$image/tmp/ubus.log" ] || { fail "image: procd was called while building an image:"; cat "$image/tmp/ubus.log" >&2; }

# On the router, as opkg runs the scripts: PKG_UPGRADE 0 or 1 in the
# environment (opkg's pkg_run_script); on an upgrade the old package's prerm
# with "upgrade VERSION", then the new one's postinst.
enabled() { [ -L "$root/etc/rc.d/S95tobrix-agent" ] && [ -L "$root/etc/rc.d/K10tobrix-agent" ]; }
disabled() { [ ! -e "$root/etc/rc.d/S95tobrix-agent" ] && [ ! -e "$root/etc/rc.d/K10tobrix-agent" ]; }
started() { calls | grep -q '^set '; }
stopped() { calls | grep -q '^delete '; }
postinst() { onRouterDo "$@" -- 'cd /usr/lib/opkg/info && ./tobrix-agent.postinst configure'; }

rm -f "$root"/etc/rc.d/*
clearCalls
postinst PKG_UPGRADE=0
{ enabled && started; } || fail "install: not enabled and started"

# Upgrade of an enabled service: it stays enabled, and runs again.
clearCalls
onRouterDo PKG_UPGRADE=1 -- 'cd /usr/lib/opkg/info && ./tobrix-agent.prerm upgrade 1.0.0-r1'
{ enabled && stopped; } || fail "upgrade, old prerm: disabled or not stopped"
clearCalls
postinst PKG_UPGRADE=1
{ enabled && started; } || fail "upgrade of an enabled service: not enabled and running"

# Upgrade of a service the user disabled: it stays disabled. OpenWrt's
# default_postinst (23.05's, and 24.10's and 25.12's alike) still starts it
# once, so it runs until the next boot.
onRouterDo -- '/etc/init.d/tobrix-agent disable'
disabled || fail "disable: still linked in /etc/rc.d"
onRouterDo PKG_UPGRADE=1 -- 'cd /usr/lib/opkg/info && ./tobrix-agent.prerm upgrade 1.0.0-r1'
clearCalls
postinst PKG_UPGRADE=1
disabled || fail "upgrade: the disabled service was enabled again"

# Removal: stopped and disabled.
onRouterDo -- '/etc/init.d/tobrix-agent enable'
clearCalls
onRouterDo PKG_UPGRADE=0 -- 'cd /usr/lib/opkg/info && ./tobrix-agent.prerm remove'
{ disabled && stopped; } || fail "remove: not stopped and disabled"

[ "$failures" -eq 0 ] || { echo "procd: $failures failed" >&2; exit 1; }
echo "procd: start, hostile values, shipped config, UPnP, off, stop, respawn, image, install, upgrade (enabled and disabled) and removal as expected, under OpenWrt 23.05.6's rc.common, functions.sh and procd.sh${JSHN:+, jshn $JSHN}${UCI:+, uci $UCI}"
