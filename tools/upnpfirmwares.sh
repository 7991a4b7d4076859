#!/usr/bin/env bash
# tobrix-agent's UPnP source against routers' firmwares as they answer:
# tests/agent/upnp/scriptedgateway.py serves, in a network namespace of its
# own, the SSDP answers, description and SOAP replies in the manner of one
# firmware at a time (a FRITZ!Box 7590 with AVM's GetAddonInfos, an IGD:2
# box, a PPPoE line behind an idle WANIPConnection listed first, 32-bit
# counters across a wrap, signed counters, a counter stuck at 2^32 - 1),
# and then the faults a request must stay bounded against (a reply
# trickled at one byte a second, a trickled description, a reply of 50 MB,
# a reply without a length on a connection held open, a gateway's name
# whose DNS server is silent), and how soon a line that goes down shows it.
# Before them, the root descriptions that miniupnpc's sources publish in
# testdesc/, captured from a Linksys WAG200G and a Livebox (IGD:2 with a
# WANPPPConnection:2), are served byte for byte; they are taken from
# Debian's source package of miniupnpc at each run (apt-get source, into
# build-upnpfw/captures/), not kept in this tree. The agent runs with
# --upnp auto in a second namespace, and upnpprobe decodes its datagrams,
# as in tools/upnptest.sh. Prints one row a case and writes the table to
# build-upnpfw/cases.md; any row that differs fails the test.
#
#   tools/upnpfirmwares.sh                     build, run every case
#   UPNPFW_AGENT=PATH tools/upnpfirmwares.sh   that agent instead of a fresh build
#
# Needs root (or sudo) for the namespaces. Takes about two minutes; cut
# off after UPNPFW_LIMIT seconds (default 400).
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/testagent.sh
. "$top/tools/testagent.sh"
dir=${UPNPFW_DIR:-$top/build-upnpfw}
limit=${UPNPFW_LIMIT:-400}

# miniupnpc's testdesc/ from Debian's source package, by apt's own
# download of it from the machine's Debian mirrors, with a configuration
# of its own: the machine's sources as deb-src, its lists and cache in a
# folder of their own, so that nothing of the system's apt changes.
fetchCaptures() { # FOLDER
    [ ! -s "$1/linksys_WAG200G_desc.xml" ] || return 0
    local apt f
    apt=$(mktemp -d)
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$1"
    # The deb822 files where there are any (a debootstrapped root has the
    # same mirror in sources.list too, and apt refuses the pair as two
    # Signed-By values), else sources.list.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ ! -e "$f" ] || sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/${f##*/}"
    done
    if [ -z "$(ls "$apt/parts")" ] && [ -e /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/parts/sources.list"
    fi
    local options=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
    echo "upnpfirmwares: taking miniupnpc's captured descriptions from Debian's source package"
    if ! { apt-get "${options[@]}" update >"$apt/log" 2>&1 &&
        (cd "$apt" && apt-get "${options[@]}" source --download-only miniupnpc >>"$apt/log" 2>&1) &&
        tar -xzf "$apt"/miniupnpc_*.orig.tar.gz -C "$apt" --wildcards '*/testdesc/*.xml'; }; then
        tail -n 5 "$apt/log" >&2
        rm -rf "$apt"
        echo "upnpfirmwares: FAIL: miniupnpc's source package could not be had" >&2
        exit 1
    fi
    cp "$apt"/miniupnpc-*/testdesc/*.xml "$1/"
    basename "$apt"/miniupnpc_*.dsc .dsc >"$1/source"
    rm -rf "$apt"
}

if [ "${UPNPFW_INNER:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "upnpfirmwares: FAIL: network namespaces need root or sudo" >&2; exit 1; }
        exec sudo --preserve-env=UPNPFW_DIR,UPNPFW_LIMIT,UPNPFW_AGENT,UPNPFW_NS "$0" "$@"
    fi
    "$top/tools/setup.sh" libminiupnpc-dev iproute2 python3
    mkdir -p "$dir"
    if [ -z "${UPNPFW_AGENT:-}" ]; then
        echo "upnpfirmwares: building the agent alone (Release) in ${dir#"$top"/}/agent"
        agentRelease "$dir"
    fi
    probe=$dir/upnpprobe
    upnpProbe "$probe"
    fetchCaptures "$dir/captures"
    UPNPFW_INNER=1 exec timeout --kill-after=10 "$limit" "$0" "$@"
fi

agent=${UPNPFW_AGENT:-$dir/agent/agent/tobrix-agent}
probe=$dir/upnpprobe
gatewayScript=$top/tests/agent/upnp/scriptedgateway.py
work=$(mktemp -d)
ns=${UPNPFW_NS:-tbxfw$$}
port=26591
table=$dir/cases.md
failed=0
started=$(date +%s)

inside() { # gw|host COMMAND...
    local where=$1
    shift
    nsenter --net="/run/netns/$ns-$where" -- "$@"
}

cleanup() {
    local n p
    exec 2>/dev/null
    for n in gw host; do
        for p in $(ip netns pids "$ns-$n" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    done
    wait 2>/dev/null || true
    for n in gw host; do ip netns del "$ns-$n" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "upnpfirmwares: FAIL: cut off after $limit s" >&2; exit 1' TERM

fail() {
    [ ! -s "${table:-}" ] || cat "$table" >&2
    [ ! -s "${agentLog:-}" ] || { echo "upnpfirmwares: the agent's last words:" >&2; tail -n 20 "$agentLog" >&2; }
    echo "upnpfirmwares: FAIL: $*" >&2
    exit 1
}

# The LAN: the gateway at 192.168.77.1, the agent's host at .10, no other
# link; IPv6 off.
for n in gw host; do
    ip netns add "$ns-$n"
    inside "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    inside "$n" ip link set lo up
done
ip link add lan netns "$ns-gw" type veth peer name lan0 netns "$ns-host"
inside gw ip addr add 192.168.77.1/24 dev lan
inside host ip addr add 192.168.77.10/24 dev lan0
# A second subnet for a captured description whose URLBase names it.
inside gw ip addr add 192.168.1.1/24 dev lan
inside host ip addr add 192.168.1.10/24 dev lan0
inside gw ip link set lan up
inside host ip link set lan0 up
# SSDP's multicast leaves by the default route.
inside host ip route add default via 192.168.77.1

report=$work/report
nsenter --net="/run/netns/$ns-host" -- "$probe" listen "$port" "$report" &

field() { awk -v n="$1" '$1 == n { print $2 }' "$report" 2>/dev/null; }
sequence() { local s; s=$(field seq); echo "${s:-0}"; }
reports() { # COUNT: waits for that many more datagrams
    local want=$(($(sequence) + $1))
    for _ in $(seq 150); do
        [ "$(sequence)" -ge "$want" ] && return
        kill -0 "$agentPid" 2>/dev/null || fail "the agent ended"
        sleep 0.1
    done
    fail "no datagram from the agent for 15 s"
}
stateBecomes() { # TEXT SECONDS: true once the state is TEXT
    for _ in $(seq $(($2 * 10))); do
        [ "$(field state)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
peak() { awk '/^VmHWM/ { print $2 }' "/proc/$agentPid/status"; }
lines() { grep -c -e "$1" "$agentLog" || true; } # PATTERN: the agent's lines that hold it

gatewayPid=
agentPid=
agentLog=
control=
runs=0
start() { # STYLE [ADDRESS PORT]: the gateway in that style and a fresh agent
    stop
    runs=$((runs + 1))
    control=$work/control-$runs
    mkdir -p "$control"
    [ -z "${initialFault:-}" ] || echo "$initialFault" >"$control/fault"
    nsenter --net="/run/netns/$ns-gw" -- python3 "$gatewayScript" "$1" "${2:-192.168.77.1}" "$control" "${3:-49000}" \
        >"$control/gateway.log" 2>&1 &
    gatewayPid=$!
    for _ in $(seq 50); do
        [ -e "$control/ready" ] && break
        sleep 0.1
    done
    [ -e "$control/ready" ] || { cat "$control/gateway.log" >&2; fail "the scripted gateway ($1) did not start"; }
    agentLog=$work/agent-$runs.log
    nsenter --net="/run/netns/$ns-host" -- env LOGNAME=upnpfw "$agent" --upnp auto --to "127.0.0.1:$port" \
        --state "$work/agent-$runs.state" >"$agentLog" 2>&1 &
    agentPid=$!
    reports 2
}
stop() {
    [ -z "$agentPid" ] || { kill "$agentPid" 2>/dev/null || true; wait "$agentPid" 2>/dev/null || true; }
    [ -z "$gatewayPid" ] || { kill "$gatewayPid" 2>/dev/null || true; wait "$gatewayPid" 2>/dev/null || true; }
    agentPid='' gatewayPid=''
}
fault() { echo "$1" >"$control/fault"; }

printf '| %-34s | %-16s | %-15s | %-16s | %-46s | %s |\n' case state "external IP" user "what else is checked" result \
    >"$table"
printf '|%s|%s|%s|%s|%s|%s|\n' :--- :--- :--- :--- :--- :--- >>"$table"
row() { # CASE RESULT DETAIL: from the newest datagram
    printf '| %-34s | %-16s | %-15s | %-16s | %-46s | %s |\n' "$1" "$(field state)" "$(field publicip)" \
        "$(field username)" "$3" "$2" | tee -a "$table"
    [ "$2" = ok ] || { failed=$((failed + 1)); sed 's/^/    agent: /' "$agentLog" >&2; }
}
verdict() { [ -z "$1" ] && echo ok || echo "FAIL (${1#, })"; } # WRONGS

# ------------------------------------------------------------------ firmwares
# Each: the gateway found, then a few reports, and the newest datagram
# against what this firmware's replies mean.

# The captured descriptions, at the address and port their URLBase names
# (the control URLs lead there), or at the first subnet's gateway without
# one: PPP lines whose replies the scripted gateway gives (see captured()).
for capture in "$dir"/captures/*.xml; do
    base=$(grep -o '<URLBase>[^<]*' "$capture" | sed 's|<URLBase>http://||; s|/.*||') || true
    address=${base%%:*} gatewayPort=${base##*:}
    [ -n "$base" ] || address=192.168.77.1 gatewayPort=49000
    name=${capture##*/}
    start "captured=$capture" "$address" "$gatewayPort"
    stateBecomes Verbunden 10 || true
    reports 3
    wrong=""
    rx=$(field totalrx) tx=$(field totaltx)
    [ "$rx" -ge 3000000 ] && [ $(((rx - 3000000) % 2000)) = 0 ] && [ $(((tx - 400000) % 500)) = 0 ] || wrong+=", totals"
    [ "$(field state)" = Verbunden ] && [ "$(field publicip)" = 81.2.3.5 ] || wrong+=", state or address"
    [ "$(field username)" = capture@isp ] || wrong+=", user"
    row "${name%_desc.xml} ($(cat "$dir/captures/source"))" "$(verdict "$wrong")" "byte for byte; PPP, totals $rx, $tx"
done

start fritzbox-7590
stateBecomes Verbunden 10 || true
reports 4
wrong=""
rx=$(field totalrx) tx=$(field totaltx)
# Each GetAddonInfos reply is one step further along the script: 64-bit
# totals of the same step both ways, and a rate of a step a second.
steps=$(((rx - 197786211361) / 1250000))
[ $(((rx - 197786211361) % 1250000)) = 0 ] && [ "$tx" = $((30680066212 + 80000 * steps)) ] || wrong+=", totals"
rate=$(field rxrate)
[ "$rate" -ge 1000000 ] && [ "$rate" -le 1500000 ] || wrong+=", rate $rate"
[ "$(field state)" = Verbunden ] && [ "$(field publicip)" = 84.150.7.21 ] || wrong+=", state or address"
! grep -q "^GetTotalBytes" "$control/served" || wrong+=", asked GetTotalBytes*"
row "FRITZ!Box 7590, GetAddonInfos" "$(verdict "$wrong")" "64-bit totals $rx, $tx; one request for both"

start igd2
stateBecomes Verbunden 10 || true
reports 3
wrong=""
rx=$(field totalrx)
[ $(((rx - 123456789) % 1000)) = 0 ] && [ "$rx" -ge 123456789 ] || wrong+=", totals"
[ "$(field state)" = Verbunden ] && [ "$(field publicip)" = 93.184.0.9 ] || wrong+=", state or address"
row "IGD:2 only, chunked replies" "$(verdict "$wrong")" "found by an IGD:2 search; totals $rx"

start pppoe-behind-idle-ip
stateBecomes Verbunden 10 || true
reports 3
wrong=""
[ "$(field state)" = Verbunden ] && [ "$(field publicip)" = 79.200.11.4 ] || wrong+=", state or address"
[ "$(field username)" = 0012345678901234 ] || wrong+=", user"
[ "$(lines "using WANPPPConnection")" = 1 ] || wrong+=", not said once on stderr"
row "PPPoE behind an idle WANIPConnection" "$(verdict "$wrong")" "WANPPPConnection chosen and said once"

start wrap32
reports 9
wrong=""
# 4294960000 → 8704 across one wrap: the last value plus 2^32.
[ "$(field totalrx)" = 4294976000 ] && [ "$(field totaltx)" = 4294971000 ] || wrong+=", totals"
[ "$(field state)" = Verbunden ] || wrong+=", state"
row "32-bit counters across a wrap" "$(verdict "$wrong")" "totals $(field totalrx), $(field totaltx)"

start signed
reports 4
wrong=""
# A 32-bit counter printed as a signed number is the unsigned value of its
# bits: -531985522 is 3762981774, and each step of the script 10000 on.
rx=$(field totalrx)
[ "$rx" -ge 3762981774 ] && [ "$rx" -le 3763001774 ] && [ $(((rx - 3762981774) % 10000)) = 0 ] || wrong+=", totals"
[ "$(field state)" = Verbunden ] || wrong+=", state"
row "signed counters (-531985522)" "$(verdict "$wrong")" "read as 3762981774 and on: $rx"

start stuck
reports 5
wrong=""
[ "$(field totalrx)" = 4294967295 ] && [ "$(field rxrate)" = 0 ] || wrong+=", rx"
[ "$(field txrate)" -ge 300 ] && [ "$(field txrate)" -le 700 ] || wrong+=", tx rate $(field txrate)"
# Three readings at the stuck value while connected, and the state says so.
[ "$(field state)" = $'Z\xe4hler_h\xe4ngt' ] || wrong+=", state"
[ "$(lines "counts no more")" = 1 ] || wrong+=", not said once"
row "a counter stuck at 2^32 - 1" "$(verdict "$wrong")" "no wrap and no restart read into it; said once"

# The line goes down: while it carried traffic (the counters stop, and
# the status is asked at once), and after it carried nothing for a while
# (the status asked every second report): "Getrennt" within 2 s either way,
# though the status is asked only every 10th report on a busy line.
for how in busy idle; do
    start faulty
    stateBecomes Verbunden 10 || true
    if [ "$how" = idle ]; then
        fault idle
        sleep 12
    else
        reports 12
    fi
    fault down
    began=$(date +%s%N)
    stateBecomes Getrennt 10 || true
    took=$((($(date +%s%N) - began) / 1000000))
    wrong=""
    [ "$(field state)" = Getrennt ] || wrong+=", state"
    # Two reports' time, and the tenth of a second this looks in.
    [ "$took" -le 2100 ] || wrong+=", after $took ms"
    row "line down, $how before" "$(verdict "$wrong")" "\"Getrennt\" $took ms after"
done

# ------------------------------------------------------------------ bounds
start faulty
stateBecomes Verbunden 10 || fail "the faulty style's gateway was not taken"
before=$(sequence)
began=$(date +%s%N)
fault trickle
stateBecomes Keine_Antwort 5 || true
sleep 8
fault none
ended=$(date +%s%N)
stateBecomes Verbunden 10 || true
back=$((($(date +%s%N) - ended) / 1000000))
wrong=""
[ "$back" -le 2000 ] || wrong+=", back after $back ms"
# Every trickled request ended within the poll's 3 s.
longest=$(awk '{ if ($2 > m) m = $2 } END { print m + 0 }' "$control/served")
awk -v m="$longest" 'BEGIN { exit !(m <= 3.5) }' || wrong+=", a request open $longest s"
[ $(($(sequence) - before)) -ge $(((ended - began) / 1000000000 - 1)) ] || wrong+=", reports held up"
[ "$(lines "came too slowly")" = 1 ] || wrong+=", slowness said $(lines "came too slowly") times"
row "SOAP reply at 1 byte/s, 8 s" "$(verdict "$wrong")" "longest request ${longest} s; back ${back} ms after"

initialFault=trickle-description start faulty
sleep 8
wrong=""
[ "$(field state)" = Kein_Gateway ] || wrong+=", state"
[ "$(lines "did not come whole within 3 s")" = 1 ] || wrong+=", said $(lines "did not come whole") times"
fault none
stateBecomes Verbunden 12 || wrong+=", not found once whole"
row "description at 1 byte/s" "$(verdict "$wrong")" "said once; found when whole"

start faulty
stateBecomes Verbunden 10 || true
fault huge
sleep 5
fault none
stateBecomes Verbunden 5 || true
wrong=""
hwm=$(peak)
[ "$hwm" -le 3072 ] || wrong+=", peak RSS $hwm kB"
[ "$(lines "larger than 16 KiB")" = 1 ] || wrong+=", cap said $(lines "larger than 16 KiB") times"
sent=$(awk '$3 > m { m = $3 } END { print m + 0 }' "$control/served")
row "a 50 MB reply" "$(verdict "$wrong")" "peak RSS $hwm kB; $((sent / 1024)) KiB sent before it was cut"

start faulty
stateBecomes Verbunden 10 || true
lined=$(wc -l <"$agentLog")
fault unframed
sleep 10
during=$(($(wc -l <"$agentLog") - lined))
fault none
stateBecomes Verbunden 6 || true
wrong=""
# One line for the kind of reply, one for the silence; no pair each poll.
[ "$during" -le 2 ] || wrong+=", $during lines while it lasted"
[ "$(lines "has no length and its connection stays open")" = 1 ] || wrong+=", not said once"
[ "$(lines "answers again")" = 1 ] || wrong+=", recovery not said once"
row "no length, connection held open" "$(verdict "$wrong")" "$during lines on stderr in 10 s"

# ------------------------------------------------------------------ a name
# The gateway given by a name whose DNS server is silent at first: each
# poll ends at its deadline, the reports go on and the wait is said once;
# the lookup's answer, when it comes, is kept, so that the name is not
# asked again while the gateway answers. The resolver asks the nameservers
# the machine's /etc/resolv.conf names (127.0.0.1 where it names none): in
# the agent's namespace each of them is this test's server, on its
# loopback. No mount namespace points the agent elsewhere: in a chroot
# none can be made private.
stop
# The second subnet goes, in case the machine's nameserver is in it.
inside gw ip addr del 192.168.1.1/24 dev lan
inside host ip addr del 192.168.1.10/24 dev lan0
runs=$((runs + 1))
control=$work/control-$runs
dns=$work/dns-$runs
mkdir -p "$control" "$dns"
: >"$dns/queries"
nsenter --net="/run/netns/$ns-gw" -- python3 "$gatewayScript" fritzbox-7590 192.168.77.1 "$control" \
    >"$control/gateway.log" 2>&1 &
gatewayPid=$!
servers=$(awk '$1 == "nameserver" && $2 ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/ { print $2 }' /etc/resolv.conf 2>/dev/null) || true
[ -n "$servers" ] || servers=127.0.0.1
for server in $servers; do
    case $server in
    127.*) ;;
    *) inside host ip addr add "$server/32" dev lo 2>/dev/null || true ;;
    esac
done
# Answers A queries for any name with the gateway's address once the file
# "answer" is there; before, reads them and says nothing. Each query is a
# line of "queries".
# shellcheck disable=SC2086 # one argument a nameserver
nsenter --net="/run/netns/$ns-host" -- python3 -c '
import os, select, socket, sys
sockets = []
for address in sys.argv[2:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 53))
    sockets.append(s)
while True:
    for s in select.select(sockets, [], [])[0]:
        q, peer = s.recvfrom(512)
        with open(sys.argv[1] + "/queries", "a") as f:
            f.write("query\n")
        if not os.path.exists(sys.argv[1] + "/answer") or len(q) < 17:
            continue
        end = 12
        while end < len(q) and q[end] != 0:
            end += q[end] + 1
        end += 5
        a = q[end - 4:end - 2] == b"\x00\x01"
        reply = q[:2] + b"\x81\x80" + q[4:6] + (b"\x00\x01" if a else b"\x00\x00") + b"\x00\x00\x00\x00" + q[12:end]
        if a:
            reply += b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + socket.inet_aton("192.168.77.1")
        s.sendto(reply, peer)
' "$dns" $servers >"$dns/server.log" 2>&1 &
for _ in $(seq 50); do
    [ -e "$control/ready" ] && break
    sleep 0.1
done
agentLog=$work/agent-$runs.log
began=$(date +%s%N)
before=$(sequence)
nsenter --net="/run/netns/$ns-host" -- env LOGNAME=upnpfw "$agent" --upnp http://gateway.test:49000/igddesc.xml \
    --to "127.0.0.1:$port" --state "$work/agent-$runs.state" >"$agentLog" 2>&1 &
agentPid=$!
wrong=""
noted=
for _ in $(seq 60); do
    [ "$(lines "was not looked up within")" = 0 ] || { noted=$((($(date +%s%N) - began) / 1000000)); break; }
    sleep 0.1
done
# The first poll's 3 s, a report's second to take it, and this loop's tenth.
[ -n "$noted" ] && [ "$noted" -le 4500 ] || wrong+=", the wait said after ${noted:-more than 6000} ms"
sleep $((8 - ${noted:-6000} / 1000))
silent=$((($(date +%s%N) - began) / 1000000))
[ "$(field state)" = Kein_Gateway ] || wrong+=", state $(field state)"
[ $(($(sequence) - before)) -ge $((silent / 1000 - 1)) ] || wrong+=", reports held up"
[ "$(lines "was not looked up within")" = 1 ] || wrong+=", the wait said $(lines "was not looked up within") times"
[ -s "$dns/queries" ] || wrong+=", no query reached the test's nameserver ($(tr '\n' ' ' <"$dns/server.log"))"
touch "$dns/answer"
stateBecomes Verbunden 15 || wrong+=", not found once the name was answered"
asked=$(wc -l <"$dns/queries")
reports 5
[ "$(wc -l <"$dns/queries")" = "$asked" ] || wrong+=", the name asked again while found"
row "a name, its DNS silent for 8 s" "$(verdict "$wrong")" "the wait said after $noted ms; $asked queries"

stop
echo
cat "$table"
echo "upnpfirmwares: the cases took $(($(date +%s) - started)) s"
rows=$(($(wc -l <"$table") - 2))
[ "$failed" -eq 0 ] || fail "$failed of $rows rows differ"
echo "upnpfirmwares: all $rows rows agree"
