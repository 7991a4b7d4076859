#!/usr/bin/env bash
# The router builds of tobrix-agent (tools/build-routers.sh) under
# qemu-user, each on a CPU of its family without an FPU where the family
# has one (MIPS: 24Kc, armv5: ARM926), in a network namespace of its own:
# --version; --once; and sending, its datagrams received and decoded on this
# machine by the VM test's decoder (tests/agent/vm/vmprobe.cpp, which shares
# only the byte layout with the agent). Both are checked field by field
# against the namespace's /proc/net/dev, with counters past 2^24 so that a
# wrong byte order cannot pass.
#
#   tools/routertest.sh                 every target built
#   tools/routertest.sh mips armv5      only these
#
# qemu-user passes only some rtnetlink messages to the kernel; RTM_GETSTATS
# is not among them, and the agent then reads /proc/net/dev instead. Which
# of the two it took is read from qemu's own system call trace and printed
# per target, so the fallback is never taken for the netlink path, which
# needs a real kernel (the VM test). Takes about a minute.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${ROUTERS_DIR:-$top/build-routers}
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"

# name, qemu, its CPU: the smallest of the family, without FPU where the
# family has CPUs without one.
targets=(
    "aarch64 qemu-aarch64-static cortex-a53"
    "armv7   qemu-arm-static     cortex-a7"
    "armv5   qemu-arm-static     arm926"
    "mipsel  qemu-mipsel-static  24Kc"
    "mips    qemu-mips-static    24Kc"
)

if [ -z "${ROUTERTEST_INSIDE:-}" ]; then
    verdictOnExit routertest
    step="setting up"
    "$top/tools/setup.sh" qemu-user-static iproute2 g++ linux-libc-dev
    # The decoder runs on this machine: the byte order is the host's view.
    probe=$dir/vmprobe
    if [ ! -x "$probe" ] || [ "$top/tests/agent/vm/vmprobe.cpp" -nt "$probe" ] ||
        [ "$top/tests/agent/probe.h" -nt "$probe" ] || [ "$top/feed/statuslayout.h" -nt "$probe" ]; then
        quietly "routertest: building the decoder" "$dir/vmprobe.log" \
            g++ -std=c++17 -O2 -Wall -Wextra -I"$top/tests/agent" -I"$top/feed" "$top/tests/agent/vm/vmprobe.cpp" \
            -o "$probe"
    fi
    # A namespace with its own interfaces; root may make one directly, any
    # other user (or root in a container without the right) in a user
    # namespace of its own. Without one there is nothing to test: a failure.
    tries=(-rn)
    [ "$(id -u)" -ne 0 ] || tries=(-n -rn)
    for flags in "${tries[@]}"; do
        if unshare "$flags" true 2>/dev/null; then
            step="the tests"
            ROUTERTEST_INSIDE=1 ROUTERTEST_PROBE=$probe unshare "$flags" "$0" "$@"
            exit
        fi
    done
    echo "routertest: FAIL: no private network namespace here (unshare -n and -rn both refused)" >&2
    exit 1
fi

# ------------------------------------------------------------------ inside
probe=$ROUTERTEST_PROBE
scratch=$(mktemp -d)
agentPid=""
trap '[ -z "$agentPid" ] || kill "$agentPid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "routertest: FAIL: $*" >&2; exit 1; }

# Two veth ends, each sending to a neighbour that exists only in the
# neighbour table, so that what one sends the other receives and drops:
# veth0 sends about 24 MB and receives about 18 MB, both past 2^24, and
# different, so that swapped directions show too. IPv6 is off, so that
# nothing else moves the counters once the traffic has passed.
ip link set lo up
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip link add veth0 type veth peer name veth1
ip addr add 10.77.0.1/24 dev veth0
ip addr add 10.77.1.1/24 dev veth1
ip link set veth0 up
ip link set veth1 up
ip neigh add 10.77.0.2 lladdr 02:00:00:00:77:02 dev veth0
ip neigh add 10.77.1.2 lladdr 02:00:00:00:77:01 dev veth1
block=$(head -c 60000 /dev/zero | tr '\0' x)
send() { # address count
    local i
    exec 3>"/dev/udp/$1/9"
    for ((i = 0; i < $2; i++)); do printf '%s' "$block" >&3; done
    exec 3>&-
}
send 10.77.0.2 400
send 10.77.1.2 300
sleep 0.5
read -r devRx devTx < <(awk -F'[: ]+' '$2 == "veth0" { print $3, $11 }' /proc/net/dev)
if [ "$devTx" -le 16777216 ] || [ "$devRx" -le 16777216 ]; then
    fail "veth0 counted only $devTx bytes sent, $devRx received"
fi
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$top/CMakeLists.txt" | head -n 1)
IFS=. read -r major minor patch <<<"$version"
buildNo=$((major * 10000 + minor * 100 + patch))

wanted=("$@")
results=()
failed=0
port=27000
for t in "${targets[@]}"; do
    read -r name qemu cpu <<<"$t"
    if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then
        continue
    fi
    agent=$dir/$name/tobrix-agent
    [ -x "$agent" ] || fail "$agent is missing: run tools/build-routers.sh first"
    run=("$qemu" -cpu "$cpu")
    out=$scratch/$name
    mkdir -p "$out"
    verdict=passed
    problem() { echo "routertest: $name: $*" >&2; verdict="FAILED"; failed=1; }

    # --version: the CPU runs the code at all (a hard-float instruction on a
    # CPU without FPU ends here with SIGILL).
    if "${run[@]}" "$agent" --version >"$out/version" 2>&1; then
        grep -q "$version" "$out/version" || problem "--version does not name $version: $(head -n 1 "$out/version")"
    else
        problem "--version failed: $(head -n 3 "$out/version")"
    fi

    # --once, traced by qemu: which way the counters were read.
    if "${run[@]}" -D "$out/trace" -strace "$agent" --once --interface veth0 --user "router $name" \
        >"$out/once" 2>"$out/once.err"; then
        onceTx=$(sed -n 's/^Gesamt, Gesendet: .*(\([0-9]*\) Bytes)$/\1/p' "$out/once")
        onceRx=$(sed -n 's/^Gesamt, Empfangen: .*(\([0-9]*\) Bytes)$/\1/p' "$out/once")
        [ "$onceTx" = "$devTx" ] || problem "--once sent $onceTx, /proc/net/dev $devTx"
        [ "$onceRx" = "$devRx" ] || problem "--once received $onceRx, /proc/net/dev $devRx"
        grep -q '^Externe IP: *10\.77\.0\.1$' "$out/once" || problem "--once has another address: $(grep '^Externe IP' "$out/once")"
    else
        problem "--once failed: $(head -n 3 "$out/once.err")"
    fi
    # The trace names every file opened; RTM_GETSTATS (94) goes out as a
    # sendto whether or not qemu passes it on.
    if grep -q '"/proc/net/dev"' "$out/trace" 2>/dev/null; then
        path="/proc/net/dev (fallback)"
    elif grep -q 'sendto(' "$out/trace" 2>/dev/null; then
        path="netlink RTM_GETSTATS"
    else
        path="unknown"
        problem "qemu's trace shows neither netlink nor /proc/net/dev"
    fi

    # Sending: the host's decoder receives a few datagrams; the last one is
    # checked field by field.
    port=$((port + 1))
    "${run[@]}" "$agent" --interface veth0 --to "127.0.0.1:$port" --interval 0.2 --user "router $name" \
        --state "$out/veth0.state" 2>"$out/send.err" &
    agentPid=$!
    "$probe" listen "$port" 3 20 >"$out/datagram" || true
    kill "$agentPid" 2>/dev/null || true
    wait "$agentPid" 2>/dev/null || true
    agentPid=""
    field() { sed -n "s/^$1: *//p" "$out/datagram"; }
    if [ "$(field datagrams)" = 3 ]; then
        [ "$(field size)" = 149 ] || problem "a datagram of $(field size) bytes"
        [ "$(field totaltxbytes)" = "$devTx" ] || problem "sent $(field totaltxbytes), /proc/net/dev $devTx"
        [ "$(field totalrxbytes)" = "$devRx" ] || problem "received $(field totalrxbytes), /proc/net/dev $devRx"
        [ "$(field publicIP)" = 10.77.0.1 ] || problem "address $(field publicIP)"
        [ "$(field username)" = "router $name" ] || problem "user $(field username)"
        [ "$(field buildNo)" = "$buildNo" ] || problem "build number $(field buildNo), not $buildNo"
        [ "$(field currentTxRate)" = "0 B/s" ] || problem "a rate of $(field currentTxRate) on a quiet link"
    else
        problem "$(field datagrams) datagrams in 20 s, not 3: $(head -n 3 "$out/send.err")"
    fi
    # ARMv5's atomics are the agent's own, on the kernel's helpers (which
    # qemu-user provides as the kernel does): checked apart, with threads.
    if [ "$name" = armv5 ]; then
        check=$out/kuseratomics-check
        # One source a call: zig 0.11 crashes on two with one output.
        zigcxx() { ZIG_GLOBAL_CACHE_DIR=$dir/zig-cache ZIG_LOCAL_CACHE_DIR=$dir/zig-cache "$dir/armv5/zig-bin/c++" "$@"; }
        if ! { zigcxx -std=c++17 -o "$check-main.o" -c "$top/tests/agent/routerbuild/kuseratomics_check.cpp" &&
            zigcxx -std=c++17 -o "$check-atomics.o" -c "$top/agent/routerbuild/kuseratomics.cpp" &&
            zigcxx -o "$check" "$check-main.o" "$check-atomics.o"; } >"$out/check.log" 2>&1; then
            problem "the atomics check does not build: $(head -n 3 "$out/check.log")"
        elif ! timeout 120 "${run[@]}" "$check" >"$out/check.out" 2>&1; then
            problem "the atomics check failed: $(cat "$out/check.out")"
        fi
    fi
    results+=("$(printf '%-8s %-20s %-10s %-26s %s' "$name" "$qemu" "$cpu" "$path" "$verdict")")
done

echo "routertest: veth0 counted $devTx bytes sent, $devRx received"
echo "routertest: target   qemu                 CPU        counters from              result"
printf 'routertest: %s\n' "${results[@]}"
[ "$failed" -eq 0 ] || exit 1
echo "routertest: ${#results[@]} targets ran, printed and sent the namespace's counters, every field right"
