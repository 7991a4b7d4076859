#!/usr/bin/env bash
# The status agent's running cost beside two tools that watch the same
# counters: nload (a live terminal view, refreshed once a second) and vnstat's
# daemon vnstatd (Debian's default settings: a look every 5 s, the database
# written every 5 min). All three watch loopback, start together, and are
# measured over the same 60 s: CPU time from the scheduler's own account
# (/proc/PID/schedstat, nanoseconds) and the peak resident memory (VmHWM).
# A second agent reports every 5 s, vnstatd's own pace, for a comparison at
# the same number of looks. Two floors show what any program pays here for
# waking once a second at all, and for waking and sending one 149-byte
# datagram: what no agent at one report a second can go below. The last
# column counts from each program's start, as start-up is paid once a run
# too (vnstatd's database is made beforehand and not counted).
# TOBRIX_AGENT_BASELINE=PATH runs that agent binary as well, one report a
# second, for a before and after under the same load: on loopback, and
# against both gateways beside the UPnP agents.
# TOBRIX_REQUESTS_BASELINE=PATH: a bench_upnprequests built from another
# commit, run after this one's against miniupnpd.
# A third agent reads a real Internet gateway over UPnP, one report a second:
# Debian's miniupnpd in a network namespace of its own (WAN and LAN veths),
# reached over the LAN as a household's router would be; budget 0.1 % of a
# core and at most 0.75 x vnstatd's peak RSS, both printed at the end.
# Beside it runs a plain miniupnpc client (a small C program built here on
# libminiupnpc) making the four calls a report needs once a second
# (GetTotalBytesReceived, GetTotalBytesSent, GetStatusInfo,
# GetExternalIPAddress), against the same miniupnpd; the UPnP agent is to
# take at most half its CPU. The same pair runs once more against a
# FRITZ!Box as tests/agent/upnp/scriptedgateway.py serves one (AVM's
# GetAddonInfos, the connection kept open), found at its URL. CPU of every
# program is the scheduler's own account (schedstat), all threads.
# After the measurement bench_upnprequests.cpp gives one request's CPU
# alone, 2,000 in a row, the agent's HTTP against miniupnpc's, taking turns.
# The agent sends one report a second to 127.0.0.1:26585, where this script
# reads them, so it runs in a network namespace of its own.
# Installing vnstat enables and starts its system service; this script runs
# a vnstatd of its own and puts the service back as it found it (enabled or
# not, running or not).
#   bench/run-agent.sh [SECONDS]     default 60
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=$top/build-bench-agent
speaker=run-agent
# shellcheck source=bench/speak.sh
. "$top/bench/speak.sh"

# enabled, disabled, not-found ...; active, inactive ...: as systemctl says.
serviceState() { # what (is-enabled or is-active)
    command -v systemctl >/dev/null || { echo none; return; }
    systemctl "$1" vnstat.service 2>/dev/null || true
}

if [ "${TOBRIX_IN_NAMESPACE:-}" != 1 ]; then
    say "checking the preconditions: a network namespace and the packages"
    if ! unshare -rn true 2>/dev/null && ! unshare -n true 2>/dev/null; then
        say "no network namespace can be made here (needs root or unprivileged user namespaces)"
        exit 2
    fi
    # nload and vnstat are for this comparison only.
    wasEnabled=$(serviceState is-enabled)
    wasActive=$(serviceState is-active)
    say "installing what is missing of nload vnstat miniupnpd-nftables libminiupnpc-dev util-linux iproute2 python3 (tools/setup.sh)"
    # miniupnpd-nftables is the daemon alone, without the "miniupnpd"
    # package's init script, which would start it and change the firewall.
    quietly "installing" "$(mktemp)" "$top/tools/setup.sh" nload vnstat miniupnpd-nftables libminiupnpc-dev util-linux \
        iproute2 python3
    # vnstat's package enables and starts its daemon; the comparison runs a
    # vnstatd of its own, so the machine's service is left as it was.
    if [ "$(serviceState is-enabled)" = enabled ] && [ "$wasEnabled" != enabled ]; then
        say "disabling vnstat.service again, which installing vnstat enabled"
        systemctl disable --quiet vnstat.service || true
    fi
    if [ "$(serviceState is-active)" = active ] && [ "$wasActive" != active ]; then
        say "stopping vnstat.service again, which installing vnstat started"
        systemctl stop vnstat.service || true
    fi
    # The agent alone, as it would be built for a router: no Qt.
    say "configuring and building the agent alone in $dir (Release)"
    quietly "cmake" "$(mktemp)" cmake -S "$top" -B "$dir" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release
    quietly "build" "$(mktemp)" cmake --build "$dir" -j2
    echo "machine: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), Linux $(uname -r)"
    echo "commit: $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "versions: nload $(dpkg-query -W -f='${Version}' nload), vnstat $(dpkg-query -W -f='${Version}' vnstat)," \
        "miniupnpd $(dpkg-query -W -f='${Version}' miniupnpd-nftables)"
    export TOBRIX_IN_NAMESPACE=1
    if unshare -rn true 2>/dev/null; then
        exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
    fi
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
fi

say "starting nload, vnstatd, two agents, two floors and a receiver on loopback"
work=$(mktemp -d)
cc -O2 -o "$work/floor" -x c - <<'C'
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
/* floor [send]: wakes once a second on an absolute deadline; with an
   argument also sends a 149-byte datagram to 127.0.0.1:26585. */
int main(int argc, char **argv)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {AF_INET, htons(26585), {htonl(0x7f000001)}};
    unsigned char d[149] = {2, 1};
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    for (;;) {
        t.tv_sec += 1;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, 0);
        if (argc > 1)
            sendto(s, d, sizeof d, 0, (struct sockaddr *)&to, sizeof to);
    }
}
C
cc -O2 -o "$work/plain" -x c - -lminiupnpc <<'C'
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <time.h>
/* plain URL: a plain miniupnpc client, the four calls a report needs once
   a second on an absolute deadline, each as miniupnpc makes it. */
int main(int argc, char **argv)
{
    struct UPNPUrls urls;
    struct IGDdatas data;
    char lan[64];
    if (argc < 2 || UPNP_GetIGDFromUrl(argv[1], &urls, &data, lan, sizeof lan) != 1)
        return 1;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    for (;;) {
        char status[64], error[128], address[40];
        unsigned int uptime;
        UPNP_GetTotalBytesReceived(urls.controlURL_CIF, data.CIF.servicetype);
        UPNP_GetTotalBytesSent(urls.controlURL_CIF, data.CIF.servicetype);
        UPNP_GetStatusInfo(urls.controlURL, data.first.servicetype, status, &uptime, error);
        UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, address);
        t.tv_sec += 1;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, 0);
    }
}
C
# One request's cost alone, the agent's HTTP against miniupnpc's.
c++ -O2 -std=c++17 -fno-exceptions -I"$top/agent/upnp" -I"$top/agent/report" -o "$work/requests" \
    "$top/bench/bench_upnprequests.cpp" "$top/agent/upnp/gatewayhttp.cpp" "$top/agent/upnp/hostlookup.cpp" \
    "$top/agent/report/monotonicclock.cpp" -lminiupnpc -pthread
pids=()
cleanup() {
    # The UPnP agent ended before its gateway, which it would miss aloud.
    if [ -n "${upnp:-}" ]; then
        kill "$upnp" 2>/dev/null || true
        wait "$upnp" 2>/dev/null || true
    fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A monitor's socket, so that the reports are taken rather than refused.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 26585))
n = 0
while True:
    d = s.recv(2048)
    n += 1
    if len(d) != 149:
        sys.exit("a datagram of %d bytes" % len(d))
    open(sys.argv[1], "w").write(str(n))
' "$work/received" &
pids+=($!)

mkdir -p "$work/vnstat"
cat >"$work/vnstat.conf" <<CONF
DatabaseDir "$work/vnstat"
Interface "lo"
CONF
# vnstatd leaves loopback out when it fills a new database by itself.
vnstatd --initdb --config "$work/vnstat.conf" >/dev/null
vnstat --config "$work/vnstat.conf" --add -i lo --force >/dev/null
vnstatd -n --config "$work/vnstat.conf" >"$work/vnstatd.log" 2>&1 &
vnstatd=$!
pids+=($vnstatd)

# nload draws into a terminal; script gives it one and throws the picture away.
TERM=xterm script -qfc "nload -t 1000 -m lo" /dev/null >/dev/null 2>&1 </dev/null &
terminal=$!
pids+=($terminal)

LOGNAME=bench "$dir/agent/tobrix-agent" --interface lo --state "$work/lo.state" &
agent=$!
pids+=($agent)
LOGNAME=bench "$dir/agent/tobrix-agent" --interface lo --state "$work/lo-5s.state" --interval 5 &
agent5s=$!
pids+=($agent5s)

# The gateway: a namespace held by a sleeping process, its LAN a veth to
# this one. miniupnpd calls itself connected only with a public WAN
# address; this one never leaves the two namespaces.
unshare -n sleep infinity &
router=$!
pids+=("$router")
sleep 0.2
inRouter() { nsenter -t "$router" -n "$@"; }
ip link add lan0 type veth peer name lan netns "$router"
inRouter ip link add wan type veth peer name up0
inRouter ip addr add 11.22.33.2/30 dev wan
inRouter ip addr add 192.168.77.1/24 dev lan
for link in lo wan up0 lan; do inRouter ip link set "$link" up; done
inRouter ip route add default via 11.22.33.1
ip addr add 192.168.77.10/24 dev lan0
ip link set lan0 up
ip route add default via 192.168.77.1
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=wan
listening_ip=lan
http_port=0
enable_natpmp=no
enable_upnp=yes
uuid=7f3c2a10-5b1e-4d7a-9c6b-000000000001
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
# nsenter becomes miniupnpd, so that the pid kept is the daemon's own.
nsenter -t "$router" -n miniupnpd -f "$work/miniupnpd.conf" -d -P "$work/miniupnpd.pid" >"$work/miniupnpd.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do
    grep -q 'HTTP listening' "$work/miniupnpd.log" && break
    sleep 0.1
done
# A FRITZ!Box as the scripted gateway serves one, in a namespace of its own
# on a second LAN, reached at its URL.
unshare -n sleep infinity &
fritz=$!
pids+=("$fritz")
sleep 0.2
ip link add lan1 type veth peer name lan netns "$fritz"
nsenter -t "$fritz" -n ip addr add 192.168.78.1/24 dev lan
for link in lo lan; do nsenter -t "$fritz" -n ip link set "$link" up; done
ip addr add 192.168.78.10/24 dev lan1
ip link set lan1 up
mkdir -p "$work/fritz"
nsenter -t "$fritz" -n python3 "$top/tests/agent/upnp/scriptedgateway.py" fritzbox-7590 192.168.78.1 "$work/fritz" \
    >"$work/fritz.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do
    [ -e "$work/fritz/ready" ] && break
    sleep 0.1
done
fritzUrl=http://192.168.78.1:49000/igddesc.xml

# What the gateway says, once, before the measurement starts.
LOGNAME=bench "$dir/agent/tobrix-agent" --once --upnp auto --state "$work/once.state" | sed 's/^/gateway: /'

LOGNAME=bench "$dir/agent/tobrix-agent" --upnp auto --state "$work/upnp.state" &
upnp=$!
pids+=("$upnp")
miniupnpdUrl="http://192.168.77.1:$(awk '/HTTP listening on port/ { print $NF }' "$work/miniupnpd.log")/rootDesc.xml"
"$work/plain" "$miniupnpdUrl" &
plain=$!
pids+=("$plain")
LOGNAME=bench "$dir/agent/tobrix-agent" --upnp "$fritzUrl" --state "$work/fritz.state" &
upnpfritz=$!
pids+=("$upnpfritz")
"$work/plain" "$fritzUrl" &
plainfritz=$!
pids+=("$plainfritz")

baseline=
if [ -n "${TOBRIX_AGENT_BASELINE:-}" ]; then
    LOGNAME=bench "$TOBRIX_AGENT_BASELINE" --interface lo --state "$work/lo-baseline.state" &
    baseline=$!
    pids+=($baseline)
    LOGNAME=bench "$TOBRIX_AGENT_BASELINE" --upnp auto --state "$work/upnp-baseline.state" 2>/dev/null &
    upnpbaseline=$!
    pids+=($upnpbaseline)
    LOGNAME=bench "$TOBRIX_AGENT_BASELINE" --upnp "$fritzUrl" --state "$work/fritz-baseline.state" 2>/dev/null &
    fritzbaseline=$!
    pids+=($fritzbaseline)
fi
"$work/floor" &
wake=$!
pids+=($wake)
"$work/floor" send &
wakesend=$!
pids+=($wakesend)

sleep 2
# nload runs below script, directly or under its shell.
nload=$(pgrep -x -P "$terminal" nload || pgrep -x -P "$(pgrep -P "$terminal" | head -n 1)" nload || true)
[ -n "$nload" ] || { echo "nload did not start" >&2; exit 1; }

cpu() { # nanoseconds on a CPU, all threads
    local total=0 t
    for t in /proc/"$1"/task/*/schedstat; do total=$((total + $(cut -d' ' -f1 "$t"))); done
    echo "$total"
}
peak() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }

names="agent agent5s upnp plain upnpfritz plainfritz${baseline:+ baseline upnpbaseline fritzbaseline} nload vnstatd wake wakesend"
declare -A start
for name in $names; do start[$name]=$(cpu "${!name}"); done
begin=$(date +%s%N)
say "measuring for $seconds s"
waitSaying "$seconds" measuring
elapsed=$(( $(date +%s%N) - begin ))

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %14s %18s %16s %18s\n' program "CPU in ${seconds} s" "share of one core" "peak RSS" "CPU from start"
verdict="the agent at one report a second met both targets"
declare -A used
for name in $names; do
    total=$(cpu "${!name}")
    used[$name]=$(( total - ${start[$name]} ))
    # The targets (bench/README.md, "What is measured"): under 0.05 % of one
    # core and under 2 MiB at its peak.
    if [ "$name" = agent ] && ! awk -v u="${used[$name]}" -v e="$elapsed" -v k="$(peak "$agent")" \
        'BEGIN { exit !(100 * u / e < 0.05 && k < 2048) }'; then
        verdict="the agent at one report a second MISSED a target (under 0.05 % of a core, under 2 MiB)"
    fi
    awk -v n="$name" -v u="${used[$name]}" -v e="$elapsed" -v k="$(peak "${!name}")" -v t="$total" \
        'BEGIN { printf "%-10s %11.2f ms %16.4f %% %12.2f MiB %15.2f ms\n", n, u / 1e6, 100 * u / e, k / 1024, t / 1e6 }'
done
echo "agent: one report a second; agent5s: one every 5 s; upnp: the gateway's counters, one report a second;"
echo "plain: a plain miniupnpc client, four calls a second to the same miniupnpd;"
echo "upnpfritz, plainfritz: the same two against the scripted FRITZ!Box (GetAddonInfos, kept-alive HTTP)"
echo "baseline, upnpbaseline, fritzbaseline: \$TOBRIX_AGENT_BASELINE, one a second, as agent, upnp and upnpfritz"
echo "wake: wakes once a second and does nothing; wakesend: also sends one datagram"
echo "datagrams received from all senders: $(cat "$work/received" 2>/dev/null || echo 0)"
awk -v u="${used[upnp]}" -v e="$elapsed" -v r="$(peak "$upnp")" -v v="$(peak "$vnstatd")" 'BEGIN {
    share = 100 * u / e
    printf "upnp against its budget: %.4f %% of a core (at most 0.1 %%): %s; peak RSS %.2f MiB, %.2f x vnstatd'"'"'s %.2f MiB (at most 0.75): %s\n",
        share, share <= 0.1 ? "met" : "NOT met", r / 1024, r / v, v / 1024, r <= 0.75 * v ? "met" : "NOT met" }'
awk -v u="${used[upnp]}" -v e="$elapsed" -v r="$(peak "$upnp")" -v v="$(peak "$vnstatd")" \
    'BEGIN { exit !(100 * u / e <= 0.1 && r <= 0.75 * v) }' \
    || verdict="the UPnP agent MISSED a target (at most 0.1 % of a core, at most 0.75 x vnstatd's peak RSS)"
pairs=("upnp plain miniupnpd" "upnpfritz plainfritz FRITZ!Box")
[ -z "$baseline" ] || pairs+=("upnpbaseline plain miniupnpd(baseline)" "fritzbaseline plainfritz FRITZ!Box(baseline)")
for pair in "${pairs[@]}"; do
    read -r mine theirs against <<<"$pair"
    awk -v a="${used[$mine]}" -v p="${used[$theirs]}" -v g="$against" 'BEGIN {
        printf "against %s: the agent %.2f ms, the plain miniupnpc client %.2f ms, %.2f x (at most 0.5): %s\n",
            g, a / 1e6, p / 1e6, a / p, a <= 0.5 * p ? "met" : "NOT met" }'
    awk -v a="${used[$mine]}" -v p="${used[$theirs]}" 'BEGIN { exit !(a <= 0.5 * p) }' \
        || [[ $against == *baseline* ]] || verdict="the UPnP agent MISSED half the plain client's CPU against $against"
done
# After the measurement, with the programs above still running as they were.
say "one request alone, 10 rounds of 200 against each gateway"
echo "against miniupnpd: $("$work/requests" "$miniupnpdUrl" 10 200)"
echo "against the FRITZ!Box (GatewayHttp on its kept connection): $("$work/requests" "$fritzUrl" 10 200)"
if [ -n "${TOBRIX_REQUESTS_BASELINE:-}" ]; then
    echo "baseline against miniupnpd: $("$TOBRIX_REQUESTS_BASELINE" "$miniupnpdUrl" 10 200)"
fi
say "done; $verdict"
