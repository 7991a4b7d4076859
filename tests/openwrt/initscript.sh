#!/bin/sh
# The OpenWrt init script's command line, under a POSIX shell (busybox sh
# and dash, as OpenWrt's ash is busybox's), with stand-ins for OpenWrt's
# config_* and procd_* functions: every UCI value reaches procd as exactly
# one argument of the agent, and none is ever run as shell code.
#   tests/openwrt/initscript.sh SHELL...     (default: busybox sh and dash)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../openwrt/tobrix-agent/files/tobrix-agent.init

if [ "${1:-}" != --inside ]; then
    [ $# -gt 0 ] || set -- "busybox sh" dash
    for shell in "$@"; do
        # shellcheck disable=SC2086 # "busybox sh" is a command and its argument
        $shell "$0" --inside "$shell" || { echo "initscript: FAILED under $shell" >&2; exit 1; }
    done
    exit 0
fi
shell=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# OpenWrt's functions as far as the script uses them. The values come from
# one file per option (SECTION.OPTION), read as bytes and never parsed; a
# list has one value a line. procd's calls are written one argument a line.
config_load() { [ "$1" = tobrix-agent ] || echo "config_load $1" >>"$scratch/calls"; }
config_get() { # variable section option [default]
    if [ -f "$fixture/$2.$3" ]; then
        _value=$(cat "$fixture/$2.$3")
    else
        _value=${4:-}
    fi
    eval "$1=\$_value"
}
config_list_foreach() { # section option function
    [ -f "$fixture/$1.$2" ] || return 0
    while IFS= read -r _item; do "$3" "$_item"; done <"$fixture/$1.$2"
}
procd_open_instance() { echo "open" >>"$scratch/calls"; }
procd_close_instance() { echo "close" >>"$scratch/calls"; }
procd_set_param() {
    _type=$1
    shift
    printf 'set %s\n' "$_type" >>"$scratch/calls"
    for _a in "$@"; do printf '  [%s]\n' "$_a" >>"$scratch/calls"; done
}
procd_append_param() {
    _type=$1
    shift
    printf 'append %s\n' "$_type" >>"$scratch/calls"
    for _a in "$@"; do printf '  [%s]\n' "$_a" >>"$scratch/calls"; done
}
procd_add_reload_trigger() { printf 'trigger %s\n' "$*" >>"$scratch/calls"; }

# The script as rc.common sources it: its first line is then a comment.
# shellcheck source=/dev/null
. "$script"

# The agent's arguments, one a line, from what procd was given.
commandOf() {
    awk '/^(set|append) command$/ { on = 1; next } /^[a-z]/ { on = 0 } on { sub(/^  \[/, ""); sub(/\]$/, ""); print }' "$scratch/calls"
}

check() { # case expected-file
    got=$(commandOf)
    want=$(cat "$2")
    if [ "$got" != "$want" ]; then
        echo "initscript: $shell: $1: the agent gets" >&2
        printf '%s\n' "$got" | sed 's/^/    /' >&2
        echo "  instead of" >&2
        sed 's/^/    /' "$2" >&2
        failures=$((failures + 1))
    fi
}

run() { # case
    rm -f "$scratch/calls"
    : >"$scratch/calls"
    (cd "$scratch" && start_service)
}

# Hostile values: each must arrive whole and inert. The marker files would
# appear, in the current folder or under $scratch, if any part ran.
fixture=$scratch/hostile
mkdir -p "$fixture"
mark=$scratch/ran
printf '%s' "eth0; touch $mark.1" >"$fixture/main.interface"
printf '%s\n' "192.168.1.20" "10.0.0.1:1 \$(touch $mark.2)" "\`touch $mark.3\`" "a'b\"c d" >"$fixture/main.to"
printf '%s' "0.5 --once" >"$fixture/main.interval"
printf '%s' "Wohnzimmer \"Router\" & \$HOME" >"$fixture/main.user"
printf '%s' "$scratch/state dir/it's \$(x).state" >"$fixture/main.state"
printf '%s' "60 --once" >"$fixture/main.save_every"
printf '%s' "15 --once" >"$fixture/main.billing_day"
run hostile
{
    echo /usr/sbin/tobrix-agent
    echo --interface; echo "eth0; touch $mark.1"
    echo --to; echo 192.168.1.20
    echo --to; echo "10.0.0.1:1 \$(touch $mark.2)"
    echo --to; echo "\`touch $mark.3\`"
    echo --to; echo "a'b\"c d"
    echo --interval; echo "0.5 --once"
    echo --user; echo "Wohnzimmer \"Router\" & \$HOME"
    echo --state; echo "$scratch/state dir/it's \$(x).state"
    echo --save-every; echo "60 --once"
    echo --billing-day; echo "15 --once"
} >"$scratch/want"
check "hostile values" "$scratch/want"
for n in 1 2 3; do
    [ ! -e "$mark.$n" ] || { echo "initscript: $shell: a UCI value ran as shell code ($mark.$n)" >&2; failures=$((failures + 1)); }
done
# The state file's folder is made (its name taken literally) for the agent.
[ -d "$scratch/state dir" ] || { echo "initscript: $shell: the state folder was not made" >&2; failures=$((failures + 1)); }
# Respawned forever (0 retries), 30 s apart: a WAN may come up minutes late.
if ! grep -A3 -x 'set respawn' "$scratch/calls" | tr -d '\n' | grep -qx 'set respawn  \[3600\]  \[30\]  \[0\]' || ! grep -qx '  \[/etc/config/tobrix-agent\]' "$scratch/calls" ||
    ! grep -qx '  \[nobody\]' "$scratch/calls" || [ "$(head -n 1 "$scratch/calls")" != open ] ||
    [ "$(tail -n 1 "$scratch/calls")" != close ]; then
    echo "initscript: $shell: no instance as nobody, respawned forever, reloaded on its config:" >&2
    cat "$scratch/calls" >&2
    failures=$((failures + 1))
fi

# Nothing set: the agent's own defaults, not empty arguments.
fixture=$scratch/empty
mkdir -p "$fixture"
printf '' >"$fixture/main.interface"
run defaults
echo /usr/sbin/tobrix-agent >"$scratch/want"
check "nothing set" "$scratch/want"

# UPnP: the gateway's WAN, so no interface even where one is set.
fixture=$scratch/upnp
mkdir -p "$fixture"
printf 'wan' >"$fixture/main.interface"
printf 'auto' >"$fixture/main.upnp"
printf '192.168.1.20\n' >"$fixture/main.to"
run upnp
printf '%s\n' /usr/sbin/tobrix-agent --upnp auto --to 192.168.1.20 >"$scratch/want"
check "UPnP" "$scratch/want"

# Switched off: no instance at all.
fixture=$scratch/off
mkdir -p "$fixture"
printf '0' >"$fixture/main.enabled"
run off
[ ! -s "$scratch/calls" ] || { echo "initscript: $shell: enabled 0 still opened an instance" >&2; failures=$((failures + 1)); }

# The reload trigger names the config file procd watches.
: >"$scratch/calls"
service_triggers
grep -qx 'trigger tobrix-agent' "$scratch/calls" || { echo "initscript: $shell: no reload trigger" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "initscript: $shell: hostile values, defaults, UPnP, off and the reload trigger as expected"
