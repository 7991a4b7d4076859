#!/usr/bin/env bash
# tobrix-agent's outage log as a user sees it, from the real program in
# network namespaces made here, with no route out of them:
#
#   interface:  [outages-N-a] wan ==veth== peer [outages-N-b]
#   UPnP:       isp ---- wan [router] lan ---- br0 [host]   (Debian's miniupnpd)
#
# Each scenario breaks the link in one way after another, then reads the
# log with "tobrix-agent --outages --json" and wants each break as exactly
# one entry of its own kind and length:
#   - the veth's peer down for 6 s: one "carrier-lost" entry of 6 +- 2 s;
#   - the default route removed and restored: one "no-route" entry;
#   - the agent killed with SIGKILL again and again while the link flaps
#     under it: the log reads whole, but for at most its last line;
#   - the router's WAN link down and up: one entry of the connection's
#     state word "Getrennt", on the ISP's side;
#   - miniupnpd stopped and started: one "no-answer" entry, the LAN's.
# Prints the --outages table of the UPnP scenario.
#
#   tools/outagetest.sh                      build, run both scenarios
#   OUTAGETEST_AGENT=PATH tools/outagetest.sh that agent instead
#
# Needs root (or sudo) for the namespaces. Takes about 70 s; cut off after
# OUTAGETEST_LIMIT seconds (default 240).
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/testagent.sh
. "$top/tools/testagent.sh"
dir=${OUTAGETEST_DIR:-$top/build-outages}
limit=${OUTAGETEST_LIMIT:-240}

if [ "${OUTAGETEST_INNER:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "outagetest: FAIL: network namespaces need root or sudo" >&2; exit 1; }
        exec sudo --preserve-env=OUTAGETEST_DIR,OUTAGETEST_LIMIT,OUTAGETEST_AGENT "$0" "$@"
    fi
    # miniupnpd-nftables: Debian's miniupnpd program alone (see
    # tools/upnptest.sh for why not the "miniupnpd" package).
    "$top/tools/setup.sh" miniupnpd-nftables miniupnpc libminiupnpc-dev iproute2 python3
    mkdir -p "$dir"
    [ -n "${OUTAGETEST_AGENT:-}" ] || agentRelease "$dir"
    probe=$dir/upnpprobe
    upnpProbe "$probe"
    OUTAGETEST_INNER=1 exec timeout --kill-after=10 "$limit" "$0" "$@"
fi

agent=${OUTAGETEST_AGENT:-$dir/agent/agent/tobrix-agent}
probe=$dir/upnpprobe
work=$(mktemp -d)
ns=outages-$$
port=26591 # where the agent sends, on its namespace's own loopback
http=2189
started=$(date +%s)
failed=0
spaces=(a b isp router host)

# nsenter rather than "ip netns exec", as in tools/upnptest.sh: that one
# remounts / and /sys, which fails where / is no mount point.
inside() { # NAMESPACE COMMAND...
    local where=$1
    shift
    nsenter --net="/run/netns/$ns-$where" -- "$@"
}

cleanup() {
    local n p
    exec 2>/dev/null
    for n in "${spaces[@]}"; do
        for p in $(ip netns pids "$ns-$n" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    done
    wait 2>/dev/null || true
    for n in "${spaces[@]}"; do ip netns del "$ns-$n" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "outagetest: FAIL: cut off after $limit s" >&2; exit 1' TERM

fail() {
    [ ! -s "${agentLog:-}" ] || { echo "outagetest: the agent's last words:" >&2; tail -n 20 "$agentLog" >&2; }
    echo "outagetest: FAIL: $*" >&2
    exit 1
}

netns() { # NAME
    ip netns add "$ns-$1"
    inside "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    inside "$1" ip link set lo up
}

# The newest datagram's state text, decoded by upnpprobe listen (which
# writes a space as "_").
state() { awk '$1 == "state" { $1 = ""; sub(/^ /, ""); print }' "$report" 2>/dev/null; }
stateBecomes() { # PATTERN SECONDS
    for _ in $(seq $(($2 * 10))); do
        # shellcheck disable=SC2053 # a pattern on purpose
        [[ $(state) == $1 ]] && return 0
        kill -0 "$agentPid" 2>/dev/null || fail "the agent ended"
        sleep 0.1
    done
    fail "the agent's state did not become \"$1\" within $2 s (it is \"$(state)\")"
}

agentPid=
agentLog=
startAgent() { # NAMESPACE STATE OPTIONS...
    local where=$1 state=$2
    shift 2
    agentLog=$work/agent-$(basename "$state").log
    nsenter --net="/run/netns/$ns-$where" -- env LOGNAME=outagetest "$agent" --to "127.0.0.1:$port" \
        --state "$state" "$@" >>"$agentLog" 2>&1 &
    agentPid=$!
}
stopAgent() {
    kill "$agentPid" 2>/dev/null || true
    wait "$agentPid" 2>/dev/null || true
}

# The log's entries as "SEEN SECONDS LAN" lines, checked to read whole.
entries() { # STATE
    "$agent" --outages --json --state "$1" 2>"$work/outages.err" | python3 -c '
import json, sys
log = json.load(sys.stdin)["logs"][0]
if log["damaged_lines"] or log["torn_last_line"]:
    print("damaged", log["damaged_lines"], log["torn_last_line"])
for o in log["outages"]:
    print(o["seen"], o["seconds"], "lan" if o["lan"] else "isp")'
}

check() { # WHAT EXPECTED GOT
    if [ "$2" = "$3" ]; then
        echo "outagetest: ok: $1"
    else
        echo "outagetest: FAIL: $1: wanted \"$2\", got \"$3\"" >&2
        failed=$((failed + 1))
    fi
}

# ------------------------------------------------------------------ interface
netns a
netns b
ip link add wan netns "$ns-a" type veth peer name peer netns "$ns-b"
inside a ip addr add 11.22.55.2/30 dev wan
inside b ip addr add 11.22.55.1/30 dev peer
inside a ip link set wan up
inside b ip link set peer up
inside a ip route add default via 11.22.55.1
report=$work/report-a
inside a "$probe" listen "$port" "$report" &

startAgent a "$work/wan.state" --interface wan
stateBecomes Verbunden 10
sleep 2
inside b ip link set peer down
stateBecomes Getrennt 5
sleep 6
inside b ip link set peer up
stateBecomes Verbunden 5
sleep 2
inside a ip route del default
sleep 4
inside a ip route add default via 11.22.55.1
sleep 3
stopAgent

got=$(entries "$work/wan.state")
first=$(sed -n 1p <<<"$got")
seconds=$(awk '{ print $2 }' <<<"$first")
check "veth peer down for 6 s: one carrier-lost entry" "carrier-lost isp" "$(awk '{ print $1, $3 }' <<<"$first")"
check "its length, 6 +- 2 s" "yes" "$([ "${seconds:-0}" -ge 4 ] && [ "${seconds:-0}" -le 8 ] && echo yes || echo "no ($seconds s)")"
check "default route removed and restored: one no-route entry" "no-route" "$(sed -n 2p <<<"$got" | awk '{ print $1 }')"
check "nothing else in the interface's log" "2" "$(wc -l <<<"$got")"

# SIGKILL at random moments while the link flaps every 0.3 s under an agent
# reporting every 0.1 s: each kill can cut the line being written, which
# the next agent cuts off before it appends; a torn line at the very end
# is the most the log may show.
(
    for _ in $(seq 40); do
        inside b ip link set peer down
        sleep 0.3
        inside b ip link set peer up
        sleep 0.3
    done
) &
flapper=$!
for _ in $(seq 20); do
    startAgent a "$work/kill.state" --interface wan --interval 0.1
    sleep "0.$((RANDOM % 9 + 1))"
    kill -9 "$agentPid"
    wait "$agentPid" 2>/dev/null || true
done
wait "$flapper"
killed=$("$agent" --outages --json --state "$work/kill.state" 2>/dev/null | python3 -c '
import json, sys
log = json.load(sys.stdin)["logs"][0]
print(len(log["outages"]) > 0, log["damaged_lines"])')
check "20 kills while the link flapped: entries, no damaged line" "True []" "$killed"

# ------------------------------------------------------------------ UPnP
netns isp
netns router
netns host
inside host ip link add br0 type bridge
inside host ip addr add 192.168.77.10/24 dev br0
inside host ip link set br0 up
ip link add wan netns "$ns-router" type veth peer name up0 netns "$ns-isp"
inside router ip addr add 11.22.33.2/30 dev wan
inside isp ip addr add 11.22.33.1/30 dev up0
ip link add lan netns "$ns-router" type veth peer name port1 netns "$ns-host"
inside router ip addr add 192.168.77.1/24 dev lan
inside host ip link set port1 master br0 up
inside router ip link set wan up
inside router ip link set lan up
inside isp ip link set up0 up
inside router ip route add default via 11.22.33.1
inside host ip route add default via 192.168.77.1
cat >"$work/router.conf" <<CONF
ext_ifname=wan
listening_ip=lan
http_port=$http
enable_natpmp=no
enable_upnp=yes
friendly_name=tobrix outage test
uuid=7f3c2a10-5b1e-4d7a-9c6b-0000000000aa
secure_mode=yes
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
gateway=
startGateway() {
    : >"$work/router.log"
    nsenter --net="/run/netns/$ns-router" -- miniupnpd -f "$work/router.conf" -d -P "$work/router.pid" \
        >>"$work/router.log" 2>&1 &
    gateway=$!
    for _ in $(seq 50); do
        grep -q 'HTTP listening on port' "$work/router.log" 2>/dev/null && return
        sleep 0.1
    done
    cat "$work/router.log" >&2
    fail "miniupnpd did not come up"
}
stopGateway() {
    kill "$gateway"
    wait "$gateway" 2>/dev/null || true
}

report=$work/report-host
inside host "$probe" listen "$port" "$report" &
startGateway
startAgent host "$work/gateway.state" --upnp "http://192.168.77.1:$http/rootDesc.xml"
stateBecomes Verbunden 15
sleep 2
inside router ip link set wan down
stateBecomes Getrennt 10
sleep 5
inside router ip link set wan up
stateBecomes Verbunden 15
sleep 2
stopGateway
stateBecomes "Kein*" 10
sleep 5
startGateway
stateBecomes Verbunden 15
sleep 2
stopAgent
stopGateway

got=$(entries "$work/gateway.state")
check "WAN link down and up: one \"Getrennt\" entry, the ISP's" "state:Getrennt isp" \
    "$(sed -n 1p <<<"$got" | awk '{ print $1, $3 }')"
check "miniupnpd stopped and started: one router-not-answering entry, the LAN's" "no-answer lan" \
    "$(sed -n 2p <<<"$got" | awk '{ print $1, $3 }')"
check "nothing else in the gateway's log" "2" "$(wc -l <<<"$got")"

echo
"$agent" --outages --state "$work/gateway.state"
echo
echo "outagetest: the scenarios took $(($(date +%s) - started)) s; miniupnpd $(dpkg-query -W -f='${Version}' miniupnpd-nftables)"
[ "$failed" -eq 0 ] || fail "$failed checks differ"
echo "outagetest: all checks agree"
