#!/usr/bin/env bash
# The agent's two systemd user units under a real systemd: Debian 12 booted
# with systemd-nspawn -b, the package installed in it with apt, a lingering
# user whose manager runs the units, and Debian's miniupnpd in the container
# as the gateway on its LAN:
#
#   ISP 11.22.33.1 ---- wan [container: miniupnpd] lan0 ---- lan 192.168.77.1
#                          11.22.33.2          192.168.77.20
#
# where the ISP's and the LAN's ends are one network namespace that
# forwards nothing.
#
# For each unit: it starts and its datagrams arrive (decoded by upnpprobe
# on the container's loopback); reload saves the month at once (same main
# process, the state file written again); restart makes a new process; stop
# leaves none; systemd-analyze security --user scores it below 2. Then apt
# remove with a unit running must leave no agent behind, the user manager
# must start clean without the package, and the user's enablement must start
# the agent again once the package is back. No line of the user's journal
# may say "failed". Prints each command with its result, then the checks'
# table and "systemdtest: N passed, N failed".
#
#   tools/systemdtest.sh                       builds the package with tools/package.sh
#   SYSTEMDTEST_DEB=FILE tools/systemdtest.sh  tests that package instead
#
# Needs root (or sudo). The Debian root is made once with debootstrap for
# each package list (the units' needs and the package's Depends) and kept in
# build-systemd/root-KEY; each run boots an overlay of it, so the kept root
# stays as it was made. Nothing in the container reaches out: its network
# namespace has a link to one other namespace only. The run is cut off after
# SYSTEMDTEST_LIMIT seconds (default 300), the root's making aside.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/testagent.sh
. "$top/tools/testagent.sh"
dir=${SYSTEMDTEST_DIR:-$top/build-systemd}
limit=${SYSTEMDTEST_LIMIT:-300}
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"

# The root's own packages: a booted Debian with a user bus (dbus-user-session
# gives each user manager its bus, as on a desktop), the gateway, and ip.
basePackages=(systemd systemd-sysv dbus dbus-user-session miniupnpd-nftables iproute2)

# Without systemd as PID 1 (CI, a container) there is neither machined to
# register with nor a manager to make a scope: the container stays in
# nspawn's own cgroup.
nspawnHost=()
[ "$(ps -p 1 -o comm=)" = systemd ] || nspawnHost=(--register=no --keep-unit)

if [ "${SYSTEMDTEST_INNER:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "systemdtest: FAIL: systemd-nspawn needs root or sudo" >&2; exit 1; }
        exec sudo --preserve-env=SYSTEMDTEST_DIR,SYSTEMDTEST_LIMIT,SYSTEMDTEST_DEB "$0" "$@"
    fi
    verdictOnExit systemdtest
    SECONDS=0
    step="set-up"
    # procps: ps and pgrep; g++ (build-essential, in setup.sh's own list) for the probe.
    "$top/tools/setup.sh" systemd-container debootstrap procps
    # In a chroot (/ no mount point, /sys often bound without its
    # submounts) systemd-nspawn cannot boot a container at all ("Failed to
    # mount n/a on /"): nothing can be tried there, and that is said.
    if ! mountpoint -q /; then
        echo "systemdtest: SKIPPED: / is no mount point here (a chroot), where systemd-nspawn boots no container"
        exit 0
    fi
    case $(stat -f -c %T /sys/fs/cgroup 2>/dev/null) in
        tmpfs | cgroup2fs) ;;
        *)
            echo "systemdtest: FAIL: no cgroup hierarchy at /sys/fs/cgroup; systemd-nspawn needs one" >&2
            exit 1
            ;;
    esac
    mkdir -p "$dir"
    deb=${SYSTEMDTEST_DEB:-}
    if [ -z "$deb" ]; then
        step="package"
        "$top/tools/package.sh"
        deb=$(ls -t "$top"/build-package/tobrix-monitor_*.deb | head -n 1)
    fi
    deb=$(realpath "$deb")
    probe=$dir/upnpprobe
    upnpProbe "$probe"

    # The package's dependencies go into the kept root too, so that apt in
    # the container installs the package alone, without a network.
    step="root"
    depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' |
        grep . | sort -u | paste -sd ' ')
    key=$({ echo bookworm; printf '%s\n' "${basePackages[@]}" $depends; } | sha256sum | cut -c 1-12)
    root=$dir/root-$key
    if [ ! -f "$root/.ok" ]; then
        echo "systemdtest: making the Debian 12 root $root (once for this package list)"
        rm -rf "$dir"/root-*
        mirror=$(grep -h -m1 -oE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
            2>/dev/null | head -n 1 || true)
        [ -n "$mirror" ] || { echo "systemdtest: FAIL: no Debian mirror in this machine's apt sources" >&2; exit 1; }
        quietly "systemdtest: debootstrap from $mirror" "$dir/debootstrap.log" \
            debootstrap --variant=minbase --include="$(IFS=,; echo "${basePackages[*]}")" bookworm "$root.part" "$mirror"
        # shellcheck disable=SC2086 # one word a package
        quietly "systemdtest: the package's dependencies: $depends" "$dir/depends.log" \
            systemd-nspawn -q -D "$root.part" "${nspawnHost[@]}" --resolv-conf=replace-host \
            /bin/sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
                --no-install-recommends $depends && apt-get clean"
        rm -rf "/run/systemd/nspawn/propagate/${root##*/}.part"
        mv "$root.part" "$root"
        touch "$root/.ok"
    fi
    echo "systemdtest: set-up took $SECONDS s"
    SYSTEMDTEST_INNER=1 SYSTEMDTEST_DEB=$deb SYSTEMDTEST_ROOT=$root \
        exec timeout --kill-after=20 "$limit" "$0" "$@"
fi

deb=$SYSTEMDTEST_DEB
root=$SYSTEMDTEST_ROOT
probe=$dir/upnpprobe
name=systemd-test$$       # the machine, and the start of its namespaces' names
ctNet=$name-ct            # the container's network namespace
peerNet=$name-peer        # the far ends of its WAN and LAN
user=tbx
work=$(mktemp -d)
merged=$work/root
nspawnPid=""
SECONDS=0
passed=0
failed=0
results=()

netrun() { # NAMESPACE COMMAND...: nsenter rather than "ip -n", which remounts /sys
    local where=$1
    shift
    nsenter --net="/run/netns/$where" -- "$@"
}

cleanup() {
    exec 2>/dev/null
    stopTicker
    if [ -n "$nspawnPid" ] && kill -0 "$nspawnPid"; then
        kill -KILL "$nspawnPid"
        wait "$nspawnPid" || true
    fi
    umount "$merged" || umount -l "$merged" || true
    # Never through a mounted overlay: what it deletes would only be hidden.
    mountpoint -q "$merged" || rm -rf "$work"
    ip netns del "$ctNet" || true
    ip netns del "$peerNet" || true
    # nspawn leaves this behind where /run is no tmpfs ("we can't allow that").
    rm -rf "/run/systemd/nspawn/propagate/$name"
}
trap cleanup EXIT
trap 'echo "systemdtest: FAIL: cut off after $limit s" >&2; exit 1' TERM

say() { echo "[$SECONDS s] $*"; }
check() { # NAME RESULT(0 = pass) [DETAIL]
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1))
        results+=("| $1 | pass | ${3:-} |")
        echo "    PASS $1${3:+: $3}"
    else
        failed=$((failed + 1))
        results+=("| $1 | FAIL | ${3:-} |")
        echo "    FAIL $1${3:+: $3}"
    fi
}
# Runs a command in the booted container (the way machinectl shell would,
# without machined), with a clean environment.
ct() {
    nsenter -t "$leader" -m -u -i -n -p -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# The same, shown in the transcript with its output and status.
show() {
    local status=0 out
    echo "  \$ $*"
    out=$(ct "$@" 2>&1) || status=$?
    [ -z "$out" ] || sed 's/^/    /' <<<"$out"
    [ "$status" -eq 0 ] || echo "    (status $status)"
    return "$status"
}
# apt-get in the container, its last lines in the transcript.
aptGet() {
    local status=0
    echo "  \$ apt-get $*"
    ct env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" >"$work/apt.log" 2>&1 || status=$?
    grep -v 'Reading database \.\.\. [0-9]*%' "$work/apt.log" | tail -n 3 | sed 's/^/    /'
    [ "$status" -eq 0 ] || echo "    (status $status)"
    return "$status"
}
userctl() { ct systemctl --user -M "$user@" "$@"; }
asUser() { ct runuser -u "$user" -- env XDG_RUNTIME_DIR="/run/user/$uid" "$@"; }
agentProcesses() { ct sh -c 'grep -lx tobrix-agent /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3' | paste -sd ' ' || true; }
field() { # NAME: that field of the newest datagram, "-" before the first
    awk -v n="$1" '$1 == n { print $2 }' "$merged/var/tmp/tobrix-test/probe.txt" 2>/dev/null | grep . || echo -
}

# Waits up to 20 s for three new datagrams of 149 bytes with that state and
# address.
datagrams() { # STATE PUBLIC-IP
    local from seq
    from=$(field seq)
    [ "$from" != - ] || from=0
    for i in $(seq 200); do
        seq=$(field seq)
        if [ "$seq" != - ] && [ "$seq" -ge $((from + 3)) ] && [ "$(field size)" = 149 ] &&
            [ "$(field tag)" = 0201 ] && [ "$(field state)" = "$1" ] && [ "$(field publicip)" = "$2" ]; then
            return 0
        fi
        [ $((i % 70)) -ne 0 ] || say "still waiting for datagrams (newest: seq $seq, $(field state), $(field publicip))"
        sleep 0.1
    done
    return 1
}
decoded() { # the newest datagram, on one line
    echo "datagram $(field seq): $(field size) bytes, tag $(field tag), state $(field state)," \
        "IP $(field publicip), user $(field username), rx $(field totalrx) tx $(field totaltx)"
}

# ------------------------------------------------------------------ the container
say "systemdtest: an overlay of $root, $deb"
mkdir -p "$work/upper" "$work/ovl" "$merged"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/ovl" "$merged"
cp "$deb" "$merged/var/tmp/tobrix.deb"
install -m 755 "$probe" "$merged/usr/local/bin/upnpprobe"
mkdir -p "$merged/var/tmp/tobrix-test" "$merged/etc/tobrix-test"
cat >"$merged/etc/tobrix-test/miniupnpd.conf" <<CONF
ext_ifname=wan
listening_ip=lan0
http_port=2189
enable_natpmp=no
enable_upnp=yes
friendly_name=tobrix systemd test
uuid=7f3c2a10-5b1e-4d7a-9c6b-000000000077
secure_mode=yes
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF

# miniupnpd calls itself connected only with a public WAN address; 11.22.33.2
# is one, and it never leaves these two namespaces (veth links: not every
# kernel has the dummy driver).
ip netns add "$ctNet"
ip netns add "$peerNet"
ip link add lan0 netns "$ctNet" type veth peer name lan netns "$peerNet"
ip link add wan netns "$ctNet" type veth peer name up0 netns "$peerNet"
netrun "$ctNet" ip addr add 192.168.77.20/24 dev lan0
netrun "$ctNet" ip addr add 11.22.33.2/30 dev wan
for link in lo lan0 wan; do netrun "$ctNet" ip link set "$link" up; done
netrun "$ctNet" ip route add default via 192.168.77.1
netrun "$peerNet" ip addr add 192.168.77.1/24 dev lan
netrun "$peerNet" ip addr add 11.22.33.1/30 dev up0
for link in lo lan up0; do netrun "$peerNet" ip link set "$link" up; done

say "booting: systemd-nspawn -b -M $name --network-namespace-path=/run/netns/$ctNet ${nspawnHost[*]}"
systemd-nspawn -q -D "$merged" -M "$name" "${nspawnHost[@]}" --network-namespace-path="/run/netns/$ctNet" \
    --console=read-only -b >"$dir/boot.log" 2>&1 &
nspawnPid=$!
leader=""
state=""
for i in $(seq 300); do
    [ -n "$leader" ] || leader=$(pgrep -P "$nspawnPid" | head -n 1 || true)
    if [ -n "$leader" ]; then
        state=$(ct systemctl is-system-running 2>/dev/null || true)
        case $state in running | degraded) break ;; esac
    fi
    kill -0 "$nspawnPid" 2>/dev/null || { tail -n 20 "$dir/boot.log"; echo "systemdtest: FAIL: the container did not boot" >&2; exit 1; }
    [ $((i % 70)) -ne 0 ] || say "still booting ($state)"
    sleep 0.1
done
check "container boots" "$([ "$state" = running ] && echo 0 || echo 1)" "systemctl is-system-running: $state"
[ "$state" = running ] || show systemctl --failed --no-pager || true

# nspawn puts a FIFO of its own on /proc/kmsg and deletes its file; a user
# manager cannot mount over a deleted file, so ProtectKernelLogs= fails the
# unit there (226/NAMESPACE; see the manual page's SANDBOX). Unmounted, the
# kernel's own /proc/kmsg is back, as on a machine, and the units are tested
# as they are shipped.
show umount /proc/kmsg

say "installing the package and making a lingering user"
aptGet install -y --no-install-recommends /var/tmp/tobrix.deb || true
installed=$(ct dpkg-query -W -f='${Status}' tobrix-monitor 2>/dev/null || true)
check "apt installs the package" "$([ "$installed" = "install ok installed" ] && echo 0 || echo 1)" "$installed"
show useradd -m -s /bin/bash "$user"
uid=$(ct id -u "$user")
show loginctl enable-linger "$user"
manager=""
for _ in $(seq 150); do
    manager=$(userctl is-system-running 2>/dev/null || true)
    [ "$manager" != running ] || break
    sleep 0.1
done
check "the lingering user's manager runs" "$([ "$manager" = running ] && echo 0 || echo 1)" "$manager"

# miniupnpd and the probe as services of the container's own manager.
show systemd-run --quiet --unit=tobrix-test-gateway /usr/sbin/miniupnpd -f /etc/tobrix-test/miniupnpd.conf -d
show systemd-run --quiet --unit=tobrix-test-probe /usr/local/bin/upnpprobe listen 26585 /var/tmp/tobrix-test/probe.txt
up=1
for _ in $(seq 50); do
    ! ct journalctl -q -u tobrix-test-gateway -o cat | grep -q 'HTTP listening on port' || { up=0; break; }
    sleep 0.1
done
check "miniupnpd is up on the container's LAN" "$up" "$(ct journalctl -q -u tobrix-test-gateway -o cat |
    grep -m1 'HTTP listening' || true)"

# ------------------------------------------------------------------ the units
stateDir=$merged/home/$user/.local/state/tobrix-agent
stateFile() { # UNIT: the unit's state file, as the host sees it
    case $1 in
        tobrix-agent) echo "$stateDir/lan0.state" ;;
        *) find "$stateDir" -maxdepth 1 -name 'upnp-*.state' 2>/dev/null | head -n 1 ;;
    esac
}
stamp() { # FILE: its inode and modification time, or "none"
    [ -n "$1" ] && stat -c '%i %.9Y' "$1" 2>/dev/null || echo none
}
mainPid() { userctl show -p MainPID --value "$1" 2>/dev/null || echo 0; }

unitCycle() { # UNIT STATE PUBLIC-IP
    local unit=$1 status pid1 pid2 before after when file score
    say "$unit"
    status=0
    show systemctl --user -M "$user@" start "$unit" || status=$?
    check "$unit: start" "$status"
    status=0
    datagrams "$2" "$3" || status=1
    check "$unit: datagrams arrive" "$status" "$(decoded)"

    # The periodic save comes a minute after the start, so a file written
    # now is the reload's.
    file=$(stateFile "$unit")
    before=$(stamp "$file")
    pid1=$(mainPid "$unit")
    when=$(date +%s.%N)
    status=0
    show systemctl --user -M "$user@" reload "$unit" || status=$?
    after=$before
    for _ in $(seq 50); do
        file=$(stateFile "$unit")
        after=$(stamp "$file")
        [ "$after" = "$before" ] || break
        sleep 0.1
    done
    pid2=$(mainPid "$unit")
    [ "$status" -eq 0 ] && [ "$pid1" != 0 ] && [ "$pid1" = "$pid2" ] && [ "$after" != "$before" ] &&
        [ "$after" != none ] && awk -v t="$when" -v m="${after#* }" 'BEGIN { exit !(m >= t) }' || status=1
    check "$unit: reload saves the month" "$status" \
        "status $status, MainPID $pid1 -> $pid2, ${file##*/} (inode mtime) $before -> $after"

    pid1=$(mainPid "$unit")
    status=0
    show systemctl --user -M "$user@" restart "$unit" || status=$?
    pid2=$(mainPid "$unit")
    [ "$status" -eq 0 ] && [ "$pid2" != 0 ] && [ "$pid1" != "$pid2" ] && datagrams "$2" "$3" || status=1
    check "$unit: restart" "$status" "MainPID $pid1 -> $pid2, $(decoded)"

    status=0
    show systemctl --user -M "$user@" stop "$unit" || status=$?
    local left active
    left=$(agentProcesses)
    active=$(userctl is-active "$unit" || true)
    [ "$status" -eq 0 ] && [ -z "$left" ] && [ "$active" = inactive ] || status=1
    check "$unit: stop" "$status" "$active, agent processes: ${left:-none}"

    score=$(asUser systemd-analyze security --user "$unit" 2>&1 | tail -n 1)
    echo "  \$ systemd-analyze security --user $unit (as $user)"
    echo "    $score"
    score=$(sed -nE 's/.*: ([0-9]+\.[0-9]+) .*/\1/p' <<<"$score")
    check "$unit: exposure below 2" "$(awk -v s="${score:-99}" 'BEGIN { print (s < 2 ? 0 : 1) }')" "${score:-none}"
}

unitCycle tobrix-agent Verbunden 192.168.77.20
# Both feed the same monitor: the second stops the first.
show systemctl --user -M "$user@" start tobrix-agent || true
unitCycle tobrix-agent-upnp Verbunden 11.22.33.2
show systemctl --user -M "$user@" show -p ActiveState tobrix-agent || true
conflict=$(userctl show -p ActiveState --value tobrix-agent || true)
check "tobrix-agent-upnp stops tobrix-agent (Conflicts=)" "$([ "$conflict" = inactive ] && echo 0 || echo 1)" "$conflict"

seen=0
journal() { # sets lines: the user's journal lines that say something failed, new since the last call
    local all
    all=$(asUser journalctl --user -b --no-pager -o short-monotonic | grep -i 'fail' || true)
    lines=$(tail -n +$((seen + 1)) <<<"$all" | grep . || true)
    seen=$(grep -c . <<<"$all" || true)
}
count() { grep -c . <<<"$1" || true; }
# The check reads the right journal only if the units' own lines are in it.
echo "  \$ journalctl --user -b | grep -i fail (as $user)"
all=$(asUser journalctl --user -b --no-pager -o cat || true)
journal
[ -z "$lines" ] || sed 's/^/    /' <<<"$lines"
check "no \"failed\" in the user's journal" \
    "$([ -z "$lines" ] && grep -q '^Started tobrix-agent-upnp.service' <<<"$all" && echo 0 || echo 1)" \
    "$(count "$lines") of $(count "$all") lines"

# ------------------------------------------------------------------ apt remove
say "apt remove with the unit enabled and running"
wants=$merged/home/$user/.config/systemd/user/default.target.wants/tobrix-agent.service
show systemctl --user -M "$user@" enable --now tobrix-agent || true
status=0
datagrams Verbunden 192.168.77.20 || status=1
check "enable --now: datagrams arrive" "$status" "$(decoded)"
# The user's own options, from the file both units read.
asUser sh -c 'mkdir -p "$HOME/.config/tobrix-agent" &&
    echo "TOBRIX_AGENT_OPTIONS=--billing-day 15 --save-every 30" >"$HOME/.config/tobrix-agent/options"'
show systemctl --user -M "$user@" restart tobrix-agent || true
pid=$(mainPid tobrix-agent)
line=$(ct sh -c "tr '\\0' ' ' </proc/$pid/cmdline" 2>/dev/null || true)
check "the options file reaches the agent" "$([ "$line" = "/usr/bin/tobrix-agent --billing-day 15 --save-every 30 " ] &&
    echo 0 || echo 1)" "MainPID $pid: $line"
before=$(agentProcesses)
aptGet remove -y tobrix-monitor || true
left=$(agentProcesses)
active=$(userctl is-active tobrix-agent || true)
check "apt remove stops the running agent" "$([ -n "$before" ] && [ -z "$left" ] && echo 0 || echo 1)" \
    "agent processes ${before:-none} -> ${left:-none}, the unit $active"
# The user's enablement stays, as a changed configuration file would: a
# link that leads nowhere until the package is back. The user manager must
# start without a word about it.
show systemctl restart "user@$uid.service" || true
for _ in $(seq 150); do
    manager=$(userctl is-system-running 2>/dev/null || true)
    [ "$manager" != running ] || break
    sleep 0.1
done
link=$(readlink "$wants" || echo none)
journal
[ -z "$lines" ] || sed 's/^/    /' <<<"$lines"
check "without the package the user manager starts clean" \
    "$([ "$manager" = running ] && [ -z "$lines" ] && [ -z "$(agentProcesses)" ] && echo 0 || echo 1)" \
    "manager $manager, the user's link to $link kept, $(count "$lines") lines with \"failed\""

say "the package back: the kept enablement starts the agent at the next start of the user manager"
aptGet install -y --no-install-recommends /var/tmp/tobrix.deb || true
show systemctl restart "user@$uid.service" || true
status=0
datagrams Verbunden 192.168.77.20 || status=1
check "reinstalled: the enabled unit starts with the user manager" "$status" \
    "$(userctl is-enabled tobrix-agent || true), $(decoded)"
journal
[ -z "$lines" ] || sed 's/^/    /' <<<"$lines"
check "no \"failed\" in the user's journal after remove and reinstall" "$([ -z "$lines" ] && echo 0 || echo 1)" \
    "$(count "$lines") lines"

# ------------------------------------------------------------------ the end
say "powering the container off"
kill -TERM "$nspawnPid"
for _ in $(seq 300); do
    kill -0 "$nspawnPid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$nspawnPid" 2>/dev/null; then
    check "the container powers off" 1 "still running after 30 s"
else
    wait "$nspawnPid" || true
    nspawnPid=""
fi

echo
echo "| Check | Result | Seen |"
echo "|---|---|---|"
printf '%s\n' "${results[@]}" | tee "$dir/checks.md"
echo "systemdtest: $SECONDS s in the container"
echo "systemdtest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
