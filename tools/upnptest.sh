#!/usr/bin/env bash
# tobrix-agent's UPnP source against a real Internet gateway: Debian's
# miniupnpd in network namespaces made here, with no route out of them:
#
#   isp  ---- wan [router] lan ---- br0 [host] ---- lan [router2] wan ---- isp2
#
# The agent runs in host and sends to 127.0.0.1 there, where upnpprobe
# decodes each datagram. Bytes are pushed across the router's WAN both ways,
# and after each case the datagram's totals must equal the router's WAN
# counters exactly (/sys/class/net/wan/statistics, read as the router's
# /proc/net/dev, which the kernel fills from the same counters). Prints the case table and writes it
# to build-upnp/cases.md; any row that differs, a gateway that does not
# come up or a case that does not finish in time fails the test. Nothing
# is skipped.
#
#   tools/upnptest.sh                     build, run every case
#   UPNPTEST_AGENT=PATH tools/upnptest.sh that agent instead of a fresh build
#
# Needs root (or sudo) for the namespaces. Takes about a minute and a half;
# the cases are cut off after UPNPTEST_LIMIT seconds (default 300).
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/testagent.sh
. "$top/tools/testagent.sh"
dir=${UPNPTEST_DIR:-$top/build-upnp}
limit=${UPNPTEST_LIMIT:-300}

if [ "${UPNPTEST_INNER:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "upnptest: FAIL: network namespaces need root or sudo" >&2; exit 1; }
        exec sudo --preserve-env=UPNPTEST_DIR,UPNPTEST_LIMIT,UPNPTEST_AGENT "$0" "$@"
    fi
    # miniupnpd-nftables is Debian's miniupnpd program alone: the package
    # "miniupnpd" around it adds a debconf dialogue and an init script that
    # starts the daemon and rewrites the machine's firewall, none of which
    # this test wants. The firewall backend is never asked here: no port
    # mapping is made.
    "$top/tools/setup.sh" miniupnpd-nftables miniupnpc libminiupnpc-dev iproute2
    mkdir -p "$dir"
    [ -n "${UPNPTEST_AGENT:-}" ] || agentRelease "$dir"
    probe=$dir/upnpprobe
    upnpProbe "$probe"
    UPNPTEST_INNER=1 exec timeout --kill-after=10 "$limit" "$0" "$@"
fi

agent=${UPNPTEST_AGENT:-$dir/agent/agent/tobrix-agent}
probe=$dir/upnpprobe
work=$(mktemp -d)
ns=tbxupnp$$
port=26590       # where the agent sends, on host's own loopback
http=2189        # the router's description and control port
url=http://192.168.77.1:$http/rootDesc.xml
started=$(date +%s)
table=$dir/cases.md

# Into a namespace with nsenter, not "ip netns exec" or "ip -n": those also
# remount / as a slave and /sys, which fails where / is no mount point (a
# chroot, as on a freshly bootstrapped root). So nothing here reads /sys.
# In the background nsenter is called by name, so that $! is the program
# itself (it execs), not a subshell running a function.
nsrun() { # NETNS COMMAND...: runs COMMAND in that network namespace
    local where=$1
    shift
    nsenter --net="/run/netns/$where" -- "$@"
}

inside() { # NAMESPACE COMMAND...: runs COMMAND in one of the test's namespaces
    local where=$1
    shift
    nsrun "$ns-$where" "$@"
}

cleanup() {
    local n p
    # Quiet: bash would announce each process ended here as "Terminated".
    exec 2>/dev/null
    for n in isp router host router2 isp2; do
        for p in $(ip netns pids "$ns-$n" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    done
    wait 2>/dev/null || true
    for n in isp router host router2 isp2; do ip netns del "$ns-$n" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "upnptest: FAIL: cut off after $limit s" >&2; exit 1' TERM

fail() {
    [ ! -s "${table:-}" ] || cat "$table" >&2
    [ ! -s "${agentLog:-}" ] || { echo "upnptest: the agent's last words:" >&2; tail -n 20 "$agentLog" >&2; }
    echo "upnptest: FAIL: $*" >&2
    exit 1
}

# ------------------------------------------------------------------ namespaces
# miniupnpd calls itself connected only with a public WAN address; 11.22.0.0
# is one, and here it never leaves these namespaces. IPv6 is off in all of
# them, so that no router solicitation or neighbour discovery adds bytes to
# the WAN counters behind the test's back.
netns() { # NAME
    ip netns add "$ns-$1"
    inside "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    nsrun "$ns-$1" ip link set lo up
}

mac() { # NAMESPACE INTERFACE
    nsrun "$ns-$1" ip -br link show "$2" | awk '{ print $3 }'
}

# A router NAME with its ISP, WAN 11.22.NET.2/30 and LAN 192.168.77.HOST,
# its LAN plugged into host's bridge; the rest of the test finds its ISP,
# NET and HOST by its name.
declare -A ispOf netOf hostOf
# The router's WAN link to its ISP, made anew (a device whose counters
# start at 0) where there was one.
wanLink() { # ROUTER
    local isp=${ispOf[$1]} net=${netOf[$1]}
    nsrun "$ns-$1" ip link del wan 2>/dev/null || true
    ip link add wan netns "$ns-$1" mtu 65000 type veth peer name up0 netns "$ns-$isp" mtu 65000
    nsrun "$ns-$1" ip addr add "11.22.$net.2/30" dev wan
    nsrun "$ns-$isp" ip addr add "11.22.$net.1/30" dev up0
    nsrun "$ns-$1" ip link set wan up
    nsrun "$ns-$isp" ip link set up0 up
    nsrun "$ns-$1" ip route add default via "11.22.$net.1"
    # Fixed neighbours on the WAN: no ARP, whose probes come seconds after
    # the traffic that caused them, in the middle of a comparison.
    nsrun "$ns-$1" ip neigh replace "11.22.$net.1" dev wan nud permanent lladdr "$(mac "$isp" up0)"
    nsrun "$ns-$isp" ip neigh replace "11.22.$net.2" dev up0 nud permanent lladdr "$(mac "$1" wan)"
}
router() { # NAME ISP NET HOST
    ispOf[$1]=$2 netOf[$1]=$3 hostOf[$1]=$4
    netns "$1"
    netns "$2"
    wanLink "$1"
    ip link add lan netns "$ns-$1" type veth peer name "port$4" netns "$ns-host"
    nsrun "$ns-$1" ip addr add "192.168.77.$4/24" dev lan
    nsrun "$ns-host" ip link set "port$4" master br0 up
    nsrun "$ns-$1" ip link set lan up
    # Takers for the pushed bytes in both directions, see upnpprobe sink.
    nsenter --net="/run/netns/$ns-$1" -- "$probe" sink 9 &
    nsenter --net="/run/netns/$ns-$2" -- "$probe" sink 9 &
    cat >"$work/$1.conf" <<CONF
ext_ifname=wan
listening_ip=lan
http_port=$([ "$1" = router ] && echo "$http" || echo 0)
enable_natpmp=no
enable_upnp=yes
friendly_name=tobrix test $1
uuid=7f3c2a10-5b1e-4d7a-9c6b-00000000000$4
secure_mode=yes
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
}

declare -A daemon
startGateway() { # ROUTER
    # nsenter becomes miniupnpd, so that $! is the daemon itself.
    nsenter --net="/run/netns/$ns-$1" -- miniupnpd -f "$work/$1.conf" -d -P "$work/$1.pid" >>"$work/$1.log" 2>&1 &
    daemon[$1]=$!
    # Up when its HTTP port answers; miniupnpd says so in its log.
    for _ in $(seq 50); do
        grep -q 'HTTP listening on port' "$work/$1.log" 2>/dev/null && return
        sleep 0.1
    done
    cat "$work/$1.log" >&2
    fail "miniupnpd in $1 did not come up"
}
stopGateway() { # ROUTER
    kill "${daemon[$1]}"
    wait "${daemon[$1]}" 2>/dev/null || true
    # The log of the next start is the one waited for.
    : >"$work/$1.log"
}

netns host
nsrun "$ns-host" ip link add br0 type bridge mcast_snooping 0
nsrun "$ns-host" ip addr add 192.168.77.10/24 dev br0
nsrun "$ns-host" ip link set br0 up
router router isp 33 1
nsrun "$ns-host" ip route add default via 192.168.77.1

# ------------------------------------------------------------------ traffic
statistic() { # ROUTER rx|tx
    # /proc/net/dev lists the namespace of whoever reads it; after "wan:"
    # come the received bytes first and the sent bytes ninth.
    inside "$1" cat /proc/self/net/dev | awk -v what="$2" '
        { line = $0; sub(/^ +/, "", line); colon = index(line, ":") }
        colon && substr(line, 1, colon - 1) == "wan" {
            split(substr(line, colon + 1), field, " ")
            print what == "rx" ? field[1] : field[9]
        }'
}

# Bytes in from the ISP's side and out from the router's, in datagrams of
# SIZE bytes (64000 fill the veths' MTU of 65000).
push() { # ROUTER IN OUT SIZE
    local net=${netOf[$1]}
    [ "$2" -eq 0 ] || inside "${ispOf[$1]}" "$probe" push "11.22.$net.2" 9 "$2" "$4"
    [ "$3" -eq 0 ] || inside "$1" "$probe" push "11.22.$net.1" 9 "$3" "$4"
}

wan() { # ROUTER up|down: its WAN link
    nsrun "$ns-$1" ip link set wan "$2"
}

# The WAN counters once they have stood still for a moment (the last ARP
# answer included), as "RX TX".
settled() { # ROUTER
    local before now
    before="$(statistic "$1" rx) $(statistic "$1" tx)"
    for _ in $(seq 20); do
        sleep 0.3
        now="$(statistic "$1" rx) $(statistic "$1" tx)"
        [ "$now" = "$before" ] && { echo "$now"; return; }
        before=$now
    done
    fail "the WAN counters of $1 do not settle"
}

# ------------------------------------------------------------------ reports
report=$work/report
# A field of the newest datagram, or of one kept in FILE, so that all the
# fields of a row come from the same datagram.
field() { # NAME [FILE]
    awk -v n="$1" '$1 == n { print $2 }' "${2:-$report}" 2>/dev/null
}
sequence() { local s; s=$(field seq); echo "${s:-0}"; }

# Waits for COUNT more datagrams: two make sure the agent asked the gateway
# after the moment this was called.
reports() { # COUNT [SECONDS]
    local want=$(($(sequence) + $1))
    for _ in $(seq $((${2:-10} * 10))); do
        [ "$(sequence)" -ge "$want" ] && return
        [ -z "$agentPid" ] || kill -0 "$agentPid" 2>/dev/null || fail "the agent ended"
        sleep 0.1
    done
    fail "no datagram from the agent for ${2:-10} s (agent log: $(tail -n 3 "$agentLog" | tr '\n' ' '))"
}

# Waits until the datagram's state text is (or with "not", is no longer) TEXT.
stateBecomes() { # [not] TEXT SECONDS
    local invert=0
    [ "$1" = not ] && { invert=1; shift; }
    for _ in $(seq $(($2 * 10))); do
        if [ "$(field state)" = "$1" ]; then
            [ $invert = 0 ] && return 0
        elif [ $invert = 1 ]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

agentPid=
agentLog=
runs=0
startAgent() { # AGENT OPTIONS...
    stopAgent
    # A state file of its own each time: the totals start from what the
    # gateway says, not from an earlier run's month; resumeAgent takes the
    # last one's on.
    [ "${sameState:-}" = 1 ] || runs=$((runs + 1))
    agentLog=$work/agent-$runs.log
    nsenter --net="/run/netns/$ns-host" -- env LOGNAME=upnptest "$agent" --to "127.0.0.1:$port" --state "$work/agent-$runs.state" "$@" \
        >>"$agentLog" 2>&1 &
    agentPid=$!
    reports 2 20
    [ "$(field size)" = 149 ] || fail "a datagram of $(field size) bytes"
    # The first reports may come before the gateway is found: the cases
    # start once one carries the gateway's external address.
    for _ in $(seq 150); do
        [ "$(field publicip)" = 0.0.0.0 ] || return 0
        sleep 0.1
    done
    fail "no gateway's answer in the agent's reports after 15 s"
}
stopAgent() {
    [ -n "$agentPid" ] || return 0
    kill "$agentPid" 2>/dev/null || true
    wait "$agentPid" 2>/dev/null || true
    agentPid=
}

# ------------------------------------------------------------------ table
printf '| %-34s | %14s | %14s | %14s | %14s | %-16s | %-11s | %s |\n' case "datagram rx" "router WAN rx" \
    "datagram tx" "router WAN tx" "state text" "external IP" result >"$table"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' :--- ---: ---: ---: ---: :--- :--- :--- >>"$table"
row() { # CASE DRX RRX DTX RTX STATE IP RESULT
    printf '| %-34s | %14s | %14s | %14s | %14s | %-16s | %-11s | %s |\n' "$@" >>"$table"
}

# ------------------------------------------------------------------ set-up
nsenter --net="/run/netns/$ns-host" -- "$probe" listen "$port" "$report" &
startGateway router

# The set-up itself, read by Debian's own client: miniupnpd connected and
# counting the WAN as the kernel does.
push router 10000 3000 1000
counters=$(settled router)
status=$(inside host timeout 10 upnpc -s 2>&1) || true
read -r rx tx <<<"$counters"
got=$(awk '/^Bytes:/ { print $5, $3 }' <<<"$status")
[[ $status == *"Status : Connected"* ]] && [ "$got" = "$rx $tx" ] && result=ok || result=FAIL
row "upnpc -s (the set-up)" "${got% *}" "$rx" "${got#* }" "$tx" \
    "$(awk '/^Status :/ { print $3 }' <<<"$status" | tr -d ,)" "$(awk '/^ExternalIPAddress/ { print $3 }' <<<"$status")" \
    "$result"
[ "$result" = ok ] || { echo "$status" >&2; fail "the gateway is not set up right, the agent is not to blame"; }

# ------------------------------------------------------------------ cases
# router2 with traffic of its own, then the agent, which may take either.
secondGateway() {
    router router2 isp2 44 2
    startGateway router2
    push router2 2000000 500000 1000
    startAgent --upnp auto
}

# router2 in router's place under router's UUID, as boxes with a firmware's
# default UUID are; and router back under it.
impostor() {
    cp "$work/router2.conf" "$work/router2.own"
    sed "s/^uuid=.*/$(grep '^uuid=' "$work/router.conf")/" "$work/router2.own" >"$work/router2.conf"
    startGateway router2
    push router2 400000 100000 1000
}
original() {
    cp "$work/router2.own" "$work/router2.conf"
    startGateway router
}

# The agent stopped once it has counted all that crossed router's WAN,
# with the month it reported and the WAN counters then kept for month=carried;
# and started again on the same state file.
pauseAgent() {
    pausedWan=$(settled router)
    reports 2
    pausedMonth="$(field unbilledrx) $(field unbilledtx)"
    stopAgent
}
resumeAgent() { # OPTIONS...
    sameState=1 startAgent "$@"
}

# The gateway whose WAN counters the newest datagram's totals are: router,
# or else router2.
gatewayTaken() {
    local counters
    counters=$(settled router)
    [ "$(field totalrx) $(field totaltx)" = "$counters" ] && echo router || echo router2
}

# Whether the agent's output names GATEWAY by its address or its UDN.
named() { # GATEWAY
    grep -q -e "192\.168\.77\.${hostOf[$1]}[:/]" -e "0000000000${hostOf[$1]}" "$agentLog"
}

# What the datagram in FILE gets wrong, as the row's result: its totals
# against the WAN counters RX and TX (with TOTALS "yes"), what its month
# gained since pauseAgent against what crossed the WAN since (with MONTH
# "carried"), both rates 0 (with RATES 0), the state text "=TEXT" or
# "!TEXT" (not TEXT), and the external ADDRESS; an empty wish is not
# checked.
verdict() { # FILE RX TX TOTALS RATES STATE ADDRESS MONTH
    local wrong=""
    if [ "$4" = yes ]; then
        [ "$(field totalrx "$1")" = "$2" ] && [ "$(field totaltx "$1")" = "$3" ] || wrong+=", totals"
    fi
    if [ "${8:-}" = carried ]; then
        local monthRx monthTx wanRx wanTx
        read -r monthRx monthTx <<<"$pausedMonth"
        read -r wanRx wanTx <<<"$pausedWan"
        [ $(($(field unbilledrx "$1") - monthRx)) = $(($2 - wanRx)) ] &&
            [ $(($(field unbilledtx "$1") - monthTx)) = $(($3 - wanTx)) ] || wrong+=", month"
    fi
    if [ "$5" = 0 ]; then
        [ "$(field rxrate "$1")" = 0 ] && [ "$(field txrate "$1")" = 0 ] || wrong+=", rates"
    fi
    [ -z "$7" ] || [ "$(field publicip "$1")" = "$7" ] || wrong+=", external IP"
    case "$6" in
    "") ;;
    !*) [ "$(field state "$1")" != "${6#!}" ] || wrong+=", state text" ;;
    =*) [ "$(field state "$1")" = "${6#=}" ] || wrong+=", state text" ;;
    esac
    [ -z "$wrong" ] && echo ok || echo "FAIL (${wrong#, })"
}

# One case a line, in this order, each going on from where the one above
# left off: the row's name, what is done first (run as it stands, with $url
# filled in here; "-" nothing), then what must hold:
#   totals=GATEWAY   the datagram's totals are GATEWAY's WAN counters,
#                    router or router2 ("either": the one they are, router
#                    if neither), taken once they stand still and two
#                    reports later, so that the agent asked after that;
#                    without it router's are only shown beside them
#   rates=0          both rates are 0
#   address=ADDRESS  the external address, "wan" the gateway's WAN address
#   state=connected  the state text is the connected one, "other" is not,
#                    "learn" any, and the connected one from then on
#   within=SECONDS   the state text is waited for that long first
#   month=carried    the month gained what crossed router's WAN since
#                    pauseAgent, the time the agent was stopped included
#   named=GATEWAY    not the datagram: the agent's output names the gateway
#                    ("either": the one whose counters it reports)
# In a name, {gateway} is the gateway compared with, {seconds} how long the
# state text took and {reports} the datagrams that came since the step.
# Lines starting with # are remarks.
mapfile -t cases <<CASES
auto: 1 MB in, 300 KB out             | startAgent --upnp auto; push router 1000000 300000 1000  | totals=router address=wan state=learn
explicit URL                          | startAgent --upnp "$url"; push router 100000 100000 1000 | totals=router address=wan
# A second gateway on the same LAN, with traffic of its own so that the
# datagram shows whose counters it carries.
second gateway: picked {gateway}      | secondGateway                                          | totals=either address=wan
second gateway: says which            | -                                                      | named=either
auto, one gateway again               | stopAgent; stopGateway router2; startAgent --upnp auto | totals=router address=wan
# The gateway gone: reports go on, with another state text and no rates.
miniupnpd stopped ({reports} reports) | stopGateway router; push router 1000000 1000000 64000  | rates=0 state=other within=15
miniupnpd started again ({seconds} s) | startGateway router                                    | totals=router address=wan state=connected within=30
# miniupnpd then says "Disconnected" and has no external address.
WAN link down                         | wan router down                                        | totals=router address=0.0.0.0 state=other within=15
WAN link up again ({seconds} s)       | wan router up; push router 200000 200000 1000          | totals=router address=wan state=connected within=15
# The WAN device made anew under the running miniupnpd: its counters start
# at 0, and the totals are the new ones, counted whole, not a 4 GiB wrap.
WAN re-created ({seconds} s)          | wanLink router; push router 300000 100000 1000         | totals=router address=wan state=connected within=15
# Another box under the first one's UUID, at another address: a new start,
# its own counters shown and none of them counted; then the first one back.
the first box gone                    | stopGateway router                                     | rates=0 state=other within=15
same UUID, another box ({seconds} s)  | impostor                                               | totals=router2 address=wan state=connected within=30
the other box gone                    | stopGateway router2                                    | rates=0 state=other within=15
the first box back ({seconds} s)      | original; push router 100000 100000 1000               | totals=router address=wan state=connected within=30
# The agent stopped while traffic crosses: its month carries that traffic
# on its next start, whether miniupnpd ran on meanwhile or restarted (its
# uptime begins anew, the kernel's counters go on: no byte twice).
agent stopped, traffic crossed        | pauseAgent; push router 3000000 1000000 1000; resumeAgent --upnp auto | totals=router address=wan month=carried
agent stopped, miniupnpd restarted    | pauseAgent; stopGateway router; startGateway router; push router 2000000 700000 1000; resumeAgent --upnp auto | totals=router address=wan month=carried
# Past 2^32 both ways, in steps that stay well below 2^32 between two polls
# and within what a 10 Gbit/s line carries in a second (the agent's limit,
# as this miniupnpd states no rate of its own for its WAN): each step waits
# for two reports before the next one starts. Gateways
# differ here: the IGD counters are 32-bit (ui4), and many routers wrap
# them, but Debian's miniupnpd, built without UPNP_STRICT, answers the
# kernel's 64-bit count as it is (4504109808 after 4.5 GB). miniupnpc's
# own UPNP_GetTotalBytes* cut that to 32 bits, so upnpc -s shows it
# wrapped. Either way the totals must be the kernel's. Last, so that a
# fault here leaves the rows above readable.
past 2^32: step 1, 1.2 GB each way    | push router 1200000000 1200000000 64000                | totals=router address=wan
past 2^32: step 2, 1.2 GB each way    | push router 1200000000 1200000000 64000                | totals=router address=wan
past 2^32: step 3, 1.2 GB each way    | push router 1200000000 1200000000 64000                | totals=router address=wan
past 2^32: step 4, 1.2 GB each way    | push router 1200000000 1200000000 64000                | totals=router address=wan
CASES

connected=
kept=$work/kept
declare -A want
for line in "${cases[@]}"; do
    [[ $line != \#* ]] || continue
    IFS='|' read -r name step wishes <<<"$line"
    # read trims the spaces around a column
    read -r name <<<"$name"
    read -r step <<<"$step"
    want=()
    for wish in $wishes; do want[${wish%%=*}]=${wish#*=}; done

    before=$(sequence)
    [ "$step" = - ] || eval "$step"
    state=
    case "${want[state]:-}" in
    connected) state="=$connected" ;;
    other) state="!$connected" ;;
    esac
    seconds=0
    if [ -n "${want[within]:-}" ]; then
        seconds=$(date +%s)
        if [ "${state:0:1}" = '!' ]; then
            stateBecomes not "${state#!}" "${want[within]}" || true
        else
            stateBecomes "${state#=}" "${want[within]}" || true
        fi
        seconds=$(($(date +%s) - seconds))
    fi
    gateway=${want[totals]:-${want[named]:-router}}
    [ "$gateway" != either ] || gateway=$(gatewayTaken)
    name=${name//\{gateway\}/$gateway}
    name=${name//\{seconds\}/$seconds}

    if [ -n "${want[named]:-}" ]; then
        if named "$gateway"; then
            result=ok
        else
            result="FAIL (not in its output)"
            cat "$agentLog" >&2
        fi
        row "$name" "" "" "" "" "" "" "$result"
        continue
    fi
    counters=$(settled "$gateway")
    reports 2
    [ "$(settled "$gateway")" = "$counters" ] || fail "$name: traffic on the WAN while comparing"
    cp "$report" "$kept"
    read -r rx tx <<<"$counters"
    address=${want[address]:-}
    [ "$address" != wan ] || address=11.22.${netOf[$gateway]}.2
    result=$(verdict "$kept" "$rx" "$tx" "${want[totals]:+yes}" "${want[rates]:-}" "$state" "$address" "${want[month]:-}")
    name=${name//\{reports\}/$(($(field seq "$kept") - before))}
    row "$name" "$(field totalrx "$kept")" "$rx" "$(field totaltx "$kept")" "$tx" "$(field state "$kept")" \
        "$(field publicip "$kept")" "$result"
    [ "${want[state]:-}" != learn ] || connected=$(field state "$kept")
done
read -r rx tx <<<"$(settled router)"
if [ "$rx" -le 4300000000 ] || [ "$tx" -le 4300000000 ]; then
    fail "only $rx bytes in and $tx out crossed the WAN"
fi

stopAgent

echo
cat "$table"
echo "upnptest: the cases took $(($(date +%s) - started)) s; miniupnpd $(dpkg-query -W -f='${Version}' miniupnpd-nftables)"
rows=$(($(wc -l <"$table") - 2))
failed=$(awk -F'|' 'NR > 2 && $9 != " ok " { n++ } END { print n + 0 }' "$table")
[ "$failed" -eq 0 ] || fail "$failed of $rows rows differ"
echo "upnptest: all $rows rows agree"
