#!/bin/busybox sh
# The virtual machine's /init for tools/vmtest.sh: two simulated radios
# (mac80211_hwsim), hostapd on wlan0 as a WPA2 access point and
# wpa_supplicant on wlan1 as its station. Each case reads one interface with
# tobrix-agent and with iw and ip in the same moment and prints one line per
# field on the console:
#   @@VMTEST row <case> <field> <agent's value> <iw's or ip's value> ok|FAIL
# iw and ip are asked just before and just after the agent; either answer is
# right, as a rate can change in between. The machine powers itself off at
# the end, or when its watchdog runs out.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
chown 1000:1000 /home/tester
export HOME=/root
unset LOGNAME USER

say() { echo "@@VMTEST $*"; }

limit=$(sed -n 's/.*vmtest\.limit=\([0-9]*\).*/\1/p' /proc/cmdline)
(
    sleep "${limit:-200}"
    say fatal "watchdog: no end after ${limit:-200} s"
    poweroff -f
) &
echo
say boot "$(cut -d' ' -f1 /proc/uptime)"

finish() {
    say done "$(cut -d' ' -f1 /proc/uptime)"
    sync
    poweroff -f
}

# busybox's shell runs its own applets before PATH's programs, and it has an
# ip of its own: the Debian tools are called by their full paths.
IP=/usr/sbin/ip
IW=/usr/sbin/iw
HOSTAPD=/usr/sbin/hostapd
WPA=/usr/sbin/wpa_supplicant
AGENT=/usr/bin/tobrix-agent
PROBE=/usr/bin/vmprobe
capture=false
grep -q 'vmtest\.capture=1' /proc/cmdline && capture=true

fatal() {
    say fatal "$*"
    finish
}

for module in ccm ctr cmac; do
    modprobe "$module" || fatal "modprobe $module failed"
done
modprobe mac80211_hwsim radios=2 || fatal "modprobe mac80211_hwsim failed"
$IP link set lo up

cat >/tmp/hostapd.conf <<'EOF'
interface=wlan0
driver=nl80211
ssid=tobrix vm
hw_mode=g
channel=6
ieee80211n=1
supported_rates=60 90 120 180 240 360 480 540
basic_rates=60 120 240
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=tobrix-vm-secret
EOF
cat >/tmp/wpa.conf <<'EOF'
network={
    ssid="tobrix vm"
    psk="tobrix-vm-secret"
    key_mgmt=WPA-PSK
    proto=RSN
    pairwise=CCMP
    scan_freq=2437
}
EOF

# ---------------------------------------------------------------- oracles

# What iw and ip say about interface $1, in the agent's --once text form
# (only the fields compared). $NS runs the tools in another namespace.
NS=
observe() {
    local dev=$1 info type ssid bssid freq channel signal rate noise ip flags state clients=
    info=$($NS $IW dev "$dev" info 2>/dev/null)
    {
        echo "$info"
        $NS $IW dev "$dev" link
        $NS $IW dev "$dev" station dump
        $NS $IW dev "$dev" survey dump
        $NS $IP addr show dev "$dev"
    } >>/tmp/raw 2>&1
    type=$(echo "$info" | sed -n 's/^[[:space:]]*type //p')
    channel=$(echo "$info" | sed -n 's/^[[:space:]]*channel \([0-9]*\) .*/\1/p')
    ssid=
    bssid=00:00:00:00:00:00
    signal=0
    rate=0
    freq=
    if [ "$type" = AP ]; then
        ssid=$(echo "$info" | sed -n 's/^[[:space:]]*ssid //p')
        bssid=$(echo "$info" | sed -n 's/^[[:space:]]*addr //p')
        freq=$(echo "$info" | sed -n 's/^[[:space:]]*channel [0-9]* (\([0-9]*\) MHz).*/\1/p')
        # The weakest client: the lowest signal and the lowest transmit rate.
        set -- $($NS $IW dev "$dev" station dump | awk '
            /^Station / { clients++ }
            /^[[:space:]]*signal:/ { s = $2 + 0; if (s != 0 && (sig == "" || s < sig)) sig = s }
            /^[[:space:]]*tx bitrate:/ { r = $3 + 0; if (r != 0 && (rate == "" || r < rate)) rate = r }
            END { print (sig == "" ? 0 : sig), (rate == "" ? 0 : rate), clients + 0 }')
        signal=$1
        rate=$2
        clients=$3
    else
        local link
        link=$($NS $IW dev "$dev" link 2>/dev/null)
        if echo "$link" | grep -q '^Connected to'; then
            ssid=$(echo "$link" | sed -n 's/^[[:space:]]*SSID: //p')
            bssid=$(echo "$link" | sed -n 's/^Connected to \([0-9a-f:]*\).*/\1/p')
            freq=$(echo "$link" | sed -n 's/^[[:space:]]*freq: \([0-9]*\).*/\1/p')
            signal=$(echo "$link" | sed -n 's/^[[:space:]]*signal: \(-*[0-9]*\) dBm.*/\1/p')
            rate=$(echo "$link" | sed -n 's/^[[:space:]]*tx bitrate: \([0-9.]*\) MBit.*/\1/p')
        else
            channel=
        fi
    fi
    # The noise of the survey entry in use, else of the link's frequency.
    noise=0
    if [ -n "$freq" ]; then
        noise=$($NS $IW dev "$dev" survey dump 2>/dev/null | awk -v freq="$freq" '
            /frequency:/ { f = $2; used = /in use/ }
            /noise:/ { if (used) inuse = $2; if (f == freq) atfreq = $2 }
            END { print (inuse != "" ? inuse : (atfreq != "" ? atfreq : 0)) }')
    fi
    # The datagram's rate byte counts 500 kbit/s and ends at 127.5 Mbit/s.
    rate=$(awk -v r="${rate:-0}" 'BEGIN { v = int(r * 2 + 0.5); if (v > 255) v = 255; print v * 500 }')
    ip=$($NS $IP -4 -o addr show dev "$dev" 2>/dev/null | awk '{ split($4, a, "/"); print a[1]; exit }')
    flags=$($NS $IP -o link show dev "$dev" 2>/dev/null | sed 's/^[^<]*<\([^>]*\)>.*/,\1,/')
    case "$flags" in
    *,UP,*LOWER_UP,* | *,LOWER_UP,*UP,*) state=Verbunden ;;
    *) state=Getrennt ;;
    esac
    # An access point without a client has no peer to be connected to.
    [ $state = Verbunden ] && [ "$clients" = 0 ] && state="Keine Clients"
    set -- $($NS $IP -s link show dev "$dev" | awk '/RX:/ { getline; rx = $1 } /TX:/ { getline; tx = $1 } END { print tx, rx }')
    echo "ssid:            $ssid"
    echo "bssid:           $bssid"
    echo "channel:         ${channel:-0}"
    echo "rssi:            ${signal:-0} dBm"
    echo "noise:           ${noise:-0} dBm"
    echo "rate:            $rate kbit/s"
    echo "publicIP:        ${ip:-0.0.0.0}"
    echo "state:           $state"
    echo "totaltxbytes:    $1"
    echo "totalrxbytes:    $2"
}

field() {
    sed -n "s/^$2: *//p" "$1" | head -n 1
}

# The agent's --once text has the window's captions and units; the fields
# compared, in the form above.
normalize() {
    awk '
        {
            at = index($0, ":")
            caption = substr($0, 1, at - 1)
            value = substr($0, at + 1)
            sub(/^ */, "", value)
        }
        caption == "Benutzer" { print "username:        " value }
        caption == "Status" { print "state:           " value }
        caption == "SSID" { print "ssid:            " value }
        caption == "BSSID" { print "bssid:           " value }
        caption == "Kanal" { print "channel:         " value }
        caption == "Signal" { print "rssi:            " value }
        caption == "Rauschen" { print "noise:           " value }
        caption == "Datenrate" { printf "rate:            %d kbit/s\n", value * 1000 + 0.5 }
        caption == "Externe IP" { print "publicIP:        " value }
        caption ~ /^Gesamt, (Gesendet|Empfangen)$/ {
            bytes = value
            sub(/.*\(/, "", bytes)
            sub(/ Bytes\)$/, "", bytes)
            print (caption ~ /Gesendet/ ? "totaltxbytes:    " : "totalrxbytes:    ") bytes
        }' "$1"
}

row() {
    printf '@@VMTEST row\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5"
}

# compare CASE AGENTFILE BEFOREFILE AFTERFILE: every field of iw and ip.
compare() {
    local name=$1 key agent before after expected verdict failed=false
    for key in ssid bssid channel rssi noise rate publicIP state; do
        agent=$(field "$2" $key)
        before=$(field "$3" $key)
        after=$(field "$4" $key)
        expected=$before
        [ "$after" = "$before" ] || expected="$before | $after"
        verdict=FAIL
        [ "$agent" = "$before" ] || [ "$agent" = "$after" ] && verdict=ok
        row "$name" "$key" "$agent" "$expected" "$verdict"
        [ $verdict = ok ] || failed=true
    done
    # The totals are the interface's counters: between ip's two readings.
    for key in totaltxbytes totalrxbytes; do
        agent=$(field "$2" $key)
        before=$(field "$3" $key)
        after=$(field "$4" $key)
        verdict=FAIL
        [ -n "$agent" ] && [ "$agent" -ge "$before" ] && [ "$agent" -le "$after" ] && verdict=ok
        row "$name" "$key" "$agent" "$before .. $after" "$verdict"
        [ $verdict = ok ] || failed=true
    done
    # What iw and ip said, in full, to see why.
    $failed && sed 's/^/iw, ip: /' /tmp/raw
    rm -f /tmp/raw
}

# once CASE DEV [COMMAND PREFIX...]: the agent's --once report against iw.
once() {
    local name=$1 dev=$2
    shift 2
    say case "$name" "$(cut -d' ' -f1 /proc/uptime)"
    observe "$dev" >/tmp/before
    "$@" $AGENT --once --interface "$dev" --interval 1 >/tmp/once 2>/tmp/agent.err
    local status=$?
    observe "$dev" >/tmp/after
    sed 's/^/agent: /' /tmp/once /tmp/agent.err
    normalize /tmp/once >/tmp/agent
    row "$name" "exit status" $status 0 "$([ $status = 0 ] && echo ok || echo FAIL)"
    quiet "$name"
    compare "$name" /tmp/agent /tmp/before /tmp/after
}

# Every case is one the agent reads without a fault: a warning on standard
# error (nl80211 not answering, say) fails it even where the empty fields it
# leaves would match.
quiet() {
    local lines
    lines=$(wc -l </tmp/agent.err)
    row "$1" warnings "$lines" 0 "$([ "$lines" = 0 ] && echo ok || echo FAIL)"
}

# wait_for SECONDS COMMAND...: until the command succeeds, every 0.2 s.
wait_for() {
    local tries=$(($1 * 5))
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.2
    done
}

connected() { $NS $IW dev "$1" link | grep -q '^Connected to'; }
disconnected() { $NS $IW dev "$1" link | grep -q '^Not connected'; }
no_clients() { [ -z "$($IW dev wlan0 station dump)" ]; }
tx_bitrate() { $IW dev wlan1 link | sed -n 's/.*tx bitrate: //p'; }
# The rate shows once a frame was sent at it.
at_mcs() { ping -c 1 -W 1 192.168.77.1 >/dev/null 2>&1; tx_bitrate | grep -qw "MCS $1"; }

seeds() {
    $capture && $NS $PROBE capture "$1" "$2"
}

# ---------------------------------------------------------------- cases

$IP addr add 192.168.77.1/24 dev wlan0
$IP addr add 192.168.77.2/24 dev wlan1
$IP link set wlan1 up
$HOSTAPD -B -P /run/hostapd.pid /tmp/hostapd.conf >/tmp/hostapd.log 2>&1 || {
    cat /tmp/hostapd.log
    fatal "hostapd did not start"
}
$WPA -B -D nl80211 -i wlan1 -c /tmp/wpa.conf -P /run/wpa.pid >/tmp/wpa.log 2>&1 || fatal "wpa_supplicant did not start"
wait_for 60 connected wlan1 || fatal "the station did not associate"
wait_for 30 ping -c 1 -W 1 192.168.77.1 || fatal "no ping over the link"
say ready "$(cut -d' ' -f1 /proc/uptime)"

# Rate control tries other rates now and then, even between two readings a
# second apart: each side is held at one rate. The access point sends at 6
# Mbit/s only, the station first at MCS 7 (65 Mbit/s).
$IW dev wlan0 set bitrates legacy-2.4 6 ht-mcs-2.4 || fatal "cannot hold the access point's rate"
$IW dev wlan1 set bitrates legacy-2.4 6 ht-mcs-2.4 7
wait_for 30 at_mcs 7 || row station setup "$(tx_bitrate)" "MCS 7" FAIL
once station wlan1
seeds station wlan1

# The access point offers only OFDM rates, and the station is held at MCS
# 15 (130 Mbit/s): above what the rate byte holds.
$IW dev wlan1 set bitrates legacy-2.4 6 ht-mcs-2.4 15
wait_for 30 at_mcs 15 || row station-mcs15 setup "$(tx_bitrate)" "MCS 15" FAIL
once station-mcs15 wlan1

once ap-one-client wlan0
seeds ap-client wlan0

# The datagrams the agent actually sends, decoded by vmprobe.
say case datagrams "$(cut -d' ' -f1 /proc/uptime)"
$PROBE listen 26585 3 30 >/tmp/datagram 2>&1 &
listener=$!
sleep 0.5
observe wlan1 >/tmp/before
$AGENT --interface wlan1 --interval 0.5 --to 127.0.0.1:26585 --state /tmp/datagrams.state 2>/tmp/agent.err &
sender=$!
wait $listener
observe wlan1 >/tmp/after
# Its peak resident memory, after a few reports: what a router must spare.
say rss "$(sed -n 's/^VmHWM:[[:space:]]*//p' /proc/$sender/status)"
kill $sender
wait $sender
sed 's/^/agent: /' /tmp/agent.err
quiet datagrams
row datagrams count "$(field /tmp/datagram datagrams)" 3 "$([ "$(field /tmp/datagram datagrams)" = 3 ] && echo ok || echo FAIL)"
row datagrams size "$(field /tmp/datagram size)" 149 "$([ "$(field /tmp/datagram size)" = 149 ] && echo ok || echo FAIL)"
row datagrams tag "$(field /tmp/datagram tag)" 0201 "$([ "$(field /tmp/datagram tag)" = 0201 ] && echo ok || echo FAIL)"
compare datagrams /tmp/datagram /tmp/before /tmp/after

# A user without privileges: nl80211's questions need none.
tester() { /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups env -i PATH=/bin HOME=/home/tester "$@"; }
once unprivileged wlan1 tester
row unprivileged uid "$(tester id -u)" 1000 "$([ "$(tester id -u)" = 1000 ] && echo ok || echo FAIL)"
row unprivileged username "$(field /tmp/agent username)" "$(tester id -un)" \
    "$([ "$(field /tmp/agent username)" = "$(tester id -un)" ] && echo ok || echo FAIL)"

# The station leaves: nothing on its side, no client on the access point's.
kill "$(cat /run/wpa.pid)"
wait_for 30 disconnected wlan1 || row station-disconnected setup "$($IW dev wlan1 link | head -n 1)" "Not connected." FAIL
once station-disconnected wlan1
seeds station-disconnected wlan1
wait_for 30 no_clients || row ap-no-client setup "clients left" "no client" FAIL
once ap-no-client wlan0
seeds ap-no-client wlan0

# The station's radio in a namespace of its own, the agent entered into it
# with nsenter: /sys still shows the first namespace, where wlan1 is gone.
unshare -n sleep 600 &
holder=$!
sleep 0.5
phy=$($IW dev wlan1 info | sed -n 's/^[[:space:]]*wiphy //p')
$IW phy "phy$phy" set netns "$holder" || fatal "cannot move phy$phy"
NS="nsenter --net=/proc/$holder/ns/net"
$NS $IP link set lo up
$NS $IP addr add 192.168.77.2/24 dev wlan1
$NS $IP link set wlan1 up
$NS $WPA -B -D nl80211 -i wlan1 -c /tmp/wpa.conf -P /run/wpa-ns.pid >/tmp/wpa-ns.log 2>&1
wait_for 60 connected wlan1 || row other-namespace setup "not connected" "connected" FAIL
once other-namespace wlan1 $NS
seeds other-namespace wlan1
row other-namespace "wlan1 in /sys" "$([ -e /sys/class/net/wlan1 ] && echo yes || echo no)" no \
    "$([ -e /sys/class/net/wlan1 ] && echo FAIL || echo ok)"
NS=

# The access point stops: wlan0 is an idle managed interface again.
kill "$(cat /run/hostapd.pid)"
ap_gone() { ! $IW dev wlan0 info | grep -q 'type AP'; }
wait_for 30 ap_gone || row ap-stopped setup "still AP" "not AP" FAIL
once ap-stopped wlan0
seeds ap-stopped wlan0

# A mode without a link shows no Wi-Fi fields.
$IW phy phy0 interface add mon0 type monitor && $IP link set mon0 up || fatal "cannot add a monitor interface"
once monitor mon0

finish
