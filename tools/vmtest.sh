#!/usr/bin/env bash
# tobrix-agent's Wi-Fi path against a real kernel: boots Debian's kernel in
# QEMU with two simulated radios (mac80211_hwsim), an access point (hostapd)
# and its station (wpa_supplicant), and compares the agent's reports with
# what iw and ip say in the same machine (tests/agent/vm/init.sh has the
# cases). Prints one table row per field and fails if any differs.
#
#   tools/vmtest.sh                       build, boot, compare
#   VMTEST_SEEDS=DIR tools/vmtest.sh      also write the kernel's nl80211 and
#                                         rtnetlink replies as fuzzing seeds
#                                         to DIR/corpus-nl80211 and
#                                         DIR/corpus-rtnetlink
#   VMTEST_ACCEL=kvm tools/vmtest.sh      use KVM instead of TCG, if there
#
# Everything comes from Debian packages: the kernel package is downloaded
# and unpacked into build-vm/, never installed. Takes 1-3 minutes under TCG
# on two cores. A kernel without mac80211_hwsim, a machine that does not
# finish, or any field that differs fails the test; nothing is skipped.
set -euo pipefail
# depmod and ldconfig, also where a user's PATH leaves sbin out.
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${VMTEST_DIR:-$top/build-vm}
# TCG by default: where /dev/kvm exists it may still not work (nested
# virtualisation), and a machine that hangs at boot tells nothing.
accel=${VMTEST_ACCEL:-tcg}
if [ "$accel" = kvm ] && [ ! -w /dev/kvm ]; then
    echo "vmtest: no usable /dev/kvm, using TCG"
    accel=tcg
fi
# Inside: the watchdog powers the machine off. Outside: the last resort.
inner=240
outer=$((inner + 60))
started=$(date +%s)
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit vmtest

"$top/tools/setup.sh" qemu-system-x86 busybox-static hostapd wpasupplicant iw iproute2 kmod cpio xz-utils
mkdir -p "$dir"

# ------------------------------------------------------------------ kernel
# The versioned package that linux-image-amd64 depends on, unpacked once.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && !found { found = $2 } END { print found }'
}
step="the kernel package"
echo "vmtest: finding the kernel package behind linux-image-amd64"
package=$(kernel_package)
if [ -z "$package" ]; then
    apt-get update -qq
    package=$(kernel_package)
fi
[ -n "$package" ] || { echo "vmtest: no kernel package behind linux-image-amd64" >&2; exit 1; }
kdir=$dir/kernel/$package
if [ ! -f "$kdir/.unpacked" ]; then
    echo "vmtest: downloading $package and unpacking it into ${kdir#"$top"/}/ (once)"
    rm -rf "$dir/kernel"
    mkdir -p "$kdir"
    download() {
        cd "$dir/kernel" && { apt-get download -q "$package" 2>/dev/null || { apt-get update -qq && apt-get download -q "$package"; }; }
    }
    quietly "vmtest: downloading" "$dir/download.log" download
    quietly "vmtest: unpacking" "$dir/unpack.log" dpkg -x "$dir"/kernel/"$package"_*.deb "$kdir"
    rm -f "$dir"/kernel/"$package"_*.deb
    touch "$kdir/.unpacked"
fi
version=$(ls "$kdir/lib/modules")
vmlinuz=$kdir/boot/vmlinuz-$version
moddir=$kdir/lib/modules/$version
[ -f "$moddir/modules.dep" ] || depmod -b "$kdir" "$version"
# Without the simulated radios there is nothing to test: that is a failure,
# not a skip, so that a kernel without them cannot pass unseen.
grep -q '/mac80211_hwsim\.ko' "$moddir/modules.dep" || {
    echo "vmtest: FAIL: $package has no mac80211_hwsim module" >&2
    exit 1
}

# ------------------------------------------------------------------ programs
step="the agent's build"
echo "vmtest: building the agent in Release in ${dir#"$top"/}/agent/"
quietly "vmtest: configuring" "$dir/agent-configure.log" \
    cmake -S "$top" -B "$dir/agent" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release
quietly "vmtest: building" "$dir/agent-build.log" cmake --build "$dir/agent" --target tobrix-agent -j2
agent=$dir/agent/agent/tobrix-agent
# The agent speaks generic netlink itself: no libnl, linked or opened later
# (hostapd and iw bring their own into the machine, found by ldd).
"$agent" --version | grep -q 'Wi-Fi: built in' || { echo "vmtest: FAIL: $agent has no Wi-Fi" >&2; exit 1; }
if strings -a "$agent" | grep -E 'libnl|dlopen'; then
    echo "vmtest: FAIL: $agent names libnl or dlopen" >&2
    exit 1
fi
probe=$dir/vmprobe
if [ ! -x "$probe" ] || [ "$top/tests/agent/vm/vmprobe.cpp" -nt "$probe" ] || [ "$top/feed/statuslayout.h" -nt "$probe" ]; then
    echo "vmtest: building the probe that decodes the agent's datagrams inside"
    quietly "vmtest: building the probe" "$dir/vmprobe.log" \
        g++ -std=c++17 -O2 -Wall -Wextra -static -I"$top/feed" "$top/tests/agent/vm/vmprobe.cpp" -o "$probe"
fi

# ------------------------------------------------------------------ initramfs
step="the initramfs"
echo "vmtest: making the initramfs: busybox, hostapd, wpa_supplicant, iw, ip, the agent, the radios' modules"
startTicker "vmtest: making the initramfs"
root=$dir/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,run,root,home/tester,usr/bin,usr/sbin,lib64}
chmod 1777 "$root/tmp"
cp /bin/busybox "$root/bin/busybox"
ln -s /bin/busybox "$root/sbin/modprobe" # the kernel asks it for crypto modules
install -m 755 "$top/tests/agent/vm/init.sh" "$root/init"

# A file and every library ldd lists for it, at the same paths.
copy() { # SOURCE TARGET
    install -D -m 755 "$1" "$root$2"
    { ldd "$1" 2>/dev/null || true; } | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
        while read -r lib; do
            [ -e "$root$lib" ] || install -D -m 755 "$(readlink -f "$lib")" "$root$lib"
        done
}
copy "$(command -v hostapd)" /usr/sbin/hostapd
copy "$(command -v wpa_supplicant)" /usr/sbin/wpa_supplicant
copy "$(command -v iw)" /usr/sbin/iw
copy "$(command -v ip)" /usr/sbin/ip
# util-linux's: busybox's setpriv cannot change the user.
copy "$(command -v setpriv)" /usr/bin/setpriv
copy "$agent" /usr/bin/tobrix-agent
copy "$probe" /usr/bin/vmprobe
printf '%s\n' /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu >"$root/etc/ld.so.conf"
ldconfig -r "$root"
printf 'root:x:0:0:root:/root:/bin/sh\ntester:x:1000:1000:tester:/home/tester:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\ntester:x:1000:\n' >"$root/etc/group"

# The radios, the CCMP cipher and what they depend on (modules.dep),
# uncompressed so that busybox's modprobe loads them.
modules=()
want=(mac80211_hwsim ccm ctr cmac)
for name in "${want[@]}"; do
    line=$(grep -E "(^|/)$name\.ko(\.xz)?:" "$moddir/modules.dep") || {
        echo "vmtest: FAIL: no module $name in $package" >&2
        exit 1
    }
    read -r -a deps <<<"${line//:/}"
    modules+=("${deps[@]}")
done
for module in $(printf '%s\n' "${modules[@]}" | sort -u); do
    target=$root/lib/modules/$version/${module%.xz}
    mkdir -p "$(dirname "$target")"
    case "$module" in
    *.xz) xz -dc "$moddir/$module" >"$target" ;;
    *) cp "$moddir/$module" "$target" ;;
    esac
done
cp "$moddir"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$version/"
depmod -b "$root" "$version"

initrd=$dir/initramfs.cpio.gz
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$initrd"
stopTicker

# ------------------------------------------------------------------ run
log=$dir/console.log
capture=0
[ -n "${VMTEST_SEEDS:-}" ] && capture=1
built=$(date +%s)
echo "vmtest: booting $package under $accel (prepared in $((built - started)) s)"
step="the machine"
status=0
timeout --kill-after=10 "$outer" qemu-system-x86_64 -accel "$accel" -m 512 -smp 2 \
    -nodefaults -no-user-config -nographic -serial stdio -monitor none -nic none -no-reboot \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 vmtest.limit=$inner vmtest.capture=$capture" \
    </dev/null >"$log" 2>&1 &
qemu=$!
# While it runs: every 7 s the seconds and the rows so far, and what the
# machine said last.
next=$((SECONDS + 7))
while kill -0 "$qemu" 2>/dev/null; do
    sleep 1
    if [ "$SECONDS" -ge "$next" ]; then
        next=$((SECONDS + 7))
        waited=$(($(date +%s) - built))
        rowsSoFar=$(grep -a -c '^@@VMTEST row' "$log" || true)
        lastCase=$(tr -d '\r' <"$log" | grep -a -oE '^@@VMTEST (boot|ready|case) [^[:space:]]+' | tail -n 1 || true)
        echo "vmtest: the machine has run $waited s, $rowsSoFar rows so far${lastCase:+ (${lastCase#@@VMTEST })}"
    fi
done
wait "$qemu" || status=$?
step=""
ended=$(date +%s)
tr -d '\r' <"$log" >"$log.txt"
results=$log.txt

if [ "$capture" = 1 ]; then
    grep -a '^@@SEED ' "$results" | while read -r _ corpus name hex; do
        mkdir -p "$VMTEST_SEEDS/$corpus"
        perl -e 'print pack("H*", $ARGV[0])' "$hex" >"$VMTEST_SEEDS/$corpus/$name"
    done
    echo "vmtest: seeds written to $VMTEST_SEEDS"
fi

{ grep -a '^@@VMTEST row' "$results" || true; } | awk -F'\t' '
    BEGIN { printf "%-20s %-13s %-20s %-30s %s\n", "case", "field", "agent", "iw / ip", "" }
    { printf "%-20s %-13s %-20s %-30s %s\n", $2, $3, $4, $5, $6 }'
grep -a -E '^@@VMTEST (boot|ready|done|fatal)' "$results" || true
echo "vmtest: the machine ran $((ended - built)) s, the whole test $((ended - started)) s"

failed=$(grep -a -c -P '^@@VMTEST row\t.*\tFAIL$' "$results" || true)
rows=$(grep -a -c '^@@VMTEST row' "$results" || true)
if [ "$status" -ne 0 ]; then
    echo "vmtest: FAIL: qemu ended with status $status (124: the outer timeout); console in $log" >&2
    exit 1
fi
if grep -a -q '^@@VMTEST fatal' "$results" || ! grep -a -q '^@@VMTEST done' "$results"; then
    echo "vmtest: FAIL: the machine did not finish its cases; console in $log" >&2
    exit 1
fi
if [ "$failed" -ne 0 ] || [ "$rows" -eq 0 ]; then
    echo "vmtest: FAIL: $failed of $rows rows differ; console in $log" >&2
    exit 1
fi
echo "vmtest: all $rows rows agree"
