#!/usr/bin/env bash
# tobrix-agent's Wi-Fi path against a real kernel: boots Debian's kernel in
# QEMU with two simulated radios (mac80211_hwsim), an access point (hostapd)
# and its station (wpa_supplicant), and compares the agent's reports with
# what iw and ip say in the same machine (tests/agent/vm/init.sh has the
# cases). Prints one table row per field and fails if any differs.
#
#   tools/vmtest.sh                       build, boot, compare (x86-64)
#   tools/vmtest.sh aarch64|armv7|armv5|mipsel
#                                         the router build of that CPU, in
#                                         Debian's arm64, armmp-lpae or
#                                         4kc-malta kernel with that
#                                         architecture's hostapd,
#                                         wpa_supplicant, iw, ip and busybox;
#                                         armv5 in the armv7 machine, whose
#                                         kernel runs ARMv5 programs (Debian
#                                         has no kernel for a board QEMU
#                                         emulates with an ARMv5 CPU)
#                                         (tools/vmtest-routers.sh runs them
#                                         all and compares them with x86-64)
#   VMTEST_SEEDS=DIR tools/vmtest.sh      also write the kernel's nl80211 and
#                                         rtnetlink replies as fuzzing seeds
#                                         to DIR/corpus-nl80211 and
#                                         DIR/corpus-rtnetlink
#   VMTEST_ACCEL=kvm tools/vmtest.sh      use KVM instead of TCG, if there
#
# The agent of a router machine is tools/build-routers.sh's
# build-routers/MACHINE/tobrix-agent, or the file VMTEST_AGENT_MACHINE
# (VMTEST_AGENT_AARCH64, VMTEST_AGENT_ARMV7, ...) names. Set to "cross", it
# is a dynamic glibc agent built with Debian's cross compiler instead
# (bigger: the C library is shared), for a machine without the router
# toolchain; not for armv5, whose Debian compiler is armel's.
#
# Everything comes from Debian packages: the kernel package (and for ARM the
# programs and their libraries) is downloaded and unpacked into build-vm/,
# never installed; the ARM package lists live in build-vm/ARCH/apt, the
# host's apt configuration is left alone. Takes 1-3 minutes under TCG on two
# cores for x86-64 or ARM. A kernel without mac80211_hwsim, a machine
# that does not finish, or any field that differs fails the test; nothing is
# skipped. The rows are kept in build-vm/[ARCH/]rows.tsv.
set -euo pipefail
# depmod and ldconfig, also where a user's PATH leaves sbin out.
export PATH=$PATH:/usr/sbin:/sbin
top=$(cd "$(dirname "$0")/.." && pwd)
machine=${1:-x86-64}
# Per machine: QEMU and its board, the serial console, the kernel package,
# Debian's architecture and multiarch triplet, the C++ cross compiler, how
# readelf names the CPU, the memory, the CPUs and QEMU's package.
memory=512 cpus=2 qemuPackage=qemu-system-arm
# The machine whose kernel, packages and probe these are: another's for an
# agent that runs in a machine of a later CPU of its family.
host=$machine
case "$machine" in
x86-64)
    qemuCommand=(qemu-system-x86_64) console=ttyS0 kernel=linux-image-amd64
    debarch=amd64 triplet=x86_64-linux-gnu cxx=g++ elf="Advanced Micro Devices X86-64"
    ;;
aarch64)
    qemuCommand=(qemu-system-aarch64 -M virt -cpu cortex-a53) console=ttyAMA0 kernel=linux-image-arm64
    debarch=arm64 triplet=aarch64-linux-gnu cxx=aarch64-linux-gnu-g++ elf=AArch64
    ;;
armv7 | armv5)
    qemuCommand=(qemu-system-arm -M virt -cpu cortex-a15) console=ttyAMA0 kernel=linux-image-armmp-lpae
    debarch=armhf triplet=arm-linux-gnueabihf cxx=arm-linux-gnueabihf-g++ elf=ARM
    host=armv7
    ;;
mipsel)
    # Malta: the board Debian's 32-bit MIPS kernel is built for; the 24Kc
    # has no FPU, so Debian's hard-float programs beside the agent run on
    # the kernel's FPU emulator. One CPU and 256 MB: the kernel is built
    # for neither more CPUs nor high memory.
    qemuCommand=(qemu-system-mipsel -M malta -cpu 24Kc) console=ttyS0 kernel=linux-image-4kc-malta
    debarch=mipsel triplet=mipsel-linux-gnu cxx=mipsel-linux-gnu-g++ elf="MIPS R3000"
    memory=256 cpus=1 qemuPackage=qemu-system-mips
    ;;
*)
    echo "vmtest: no machine \"$machine\"; x86-64, aarch64, armv7, armv5 or mipsel" >&2
    exit 2
    ;;
esac
foreign=false
[ "$debarch" = amd64 ] || foreign=true
dir=${VMTEST_DIR:-$top/build-vm}
# shared: the kernel, the packages and the probe, downloaded and built once
# for every machine that uses them.
shared=$dir
$foreign && shared=$dir/$host dir=$dir/$machine
# TCG by default: where /dev/kvm exists it may still not work (nested
# virtualisation), and a machine that hangs at boot tells nothing.
accel=${VMTEST_ACCEL:-tcg}
if [ "$accel" = kvm ] && { $foreign || [ ! -w /dev/kvm ]; }; then
    echo "vmtest: no usable /dev/kvm for $machine, using TCG"
    accel=tcg
fi
# Inside: the watchdog powers the machine off. Outside: the last resort.
# An emulated ARM CPU ran the cases in 40-80 s here, as x86-64 did.
inner=240
$foreign && inner=420
outer=$((inner + 60))
started=$(date +%s)
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit vmtest

if $foreign; then
    "$top/tools/setup.sh" "$qemuPackage" "g++-$triplet" binutils kmod cpio xz-utils
else
    "$top/tools/setup.sh" qemu-system-x86 busybox-static hostapd wpasupplicant iw iproute2 kmod cpio xz-utils
fi
mkdir -p "$dir"
# No rows of an earlier run may pass for this one's.
rm -f "$dir/rows.tsv" "$dir/rss"

# apt for the machine's architecture: the host's own for x86-64; for ARM a
# private state in build-vm/ARCH/apt, read once from the host's sources.
aptOptions=()
if $foreign; then
    apt=$shared/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    [ -f "$apt/status" ] || : >"$apt/status"
    aptOptions=(-o "APT::Architecture=$debarch" -o "APT::Architectures::=$debarch"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status" -o "Dir::Cache=$apt/cache"
        -o APT::Sandbox::User=root)
fi
aptCache() { apt-cache "${aptOptions[@]}" "$@"; }
aptGet() { apt-get -q "${aptOptions[@]}" "$@"; }
aptUpdate() { aptGet -qq update; }

# ------------------------------------------------------------------ kernel
# The versioned package that $kernel depends on, unpacked once.
kernel_package() {
    { aptCache depends "$kernel" 2>/dev/null || true; } | awk '/Depends: linux-image-[0-9]/ && !found { found = $2 } END { print found }'
}
step="the kernel package"
echo "vmtest: finding the kernel package behind $kernel"
package=$(kernel_package)
if [ -z "$package" ]; then
    aptUpdate
    package=$(kernel_package)
fi
[ -n "$package" ] || { echo "vmtest: no kernel package behind $kernel" >&2; exit 1; }
kdir=$shared/kernel/$package
if [ ! -f "$kdir/.unpacked" ]; then
    echo "vmtest: downloading $package and unpacking it into ${kdir#"$top"/}/ (once)"
    rm -rf "$shared/kernel"
    mkdir -p "$kdir"
    download() {
        cd "$shared/kernel" && { aptGet download "$package" 2>/dev/null || { aptUpdate && aptGet download "$package"; }; }
    }
    quietly "vmtest: downloading" "$dir/download.log" download
    quietly "vmtest: unpacking" "$dir/unpack.log" dpkg -x "$shared"/kernel/"$package"_*.deb "$kdir"
    rm -f "$shared"/kernel/"$package"_*.deb
    touch "$kdir/.unpacked"
fi
version=$(ls "$kdir/lib/modules")
# MIPS kernels are plain ELF files, named so.
vmlinuz=$kdir/boot/vmlinuz-$version
[ -f "$vmlinuz" ] || vmlinuz=$kdir/boot/vmlinux-$version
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
if ! $foreign; then
    echo "vmtest: building the agent in Release in ${dir#"$top"/}/agent/"
    quietly "vmtest: configuring" "$dir/agent-configure.log" \
        cmake -S "$top" -B "$dir/agent" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release
    quietly "vmtest: building" "$dir/agent-build.log" cmake --build "$dir/agent" --target tobrix-agent -j2
    agent=$dir/agent/agent/tobrix-agent
else
    variable=VMTEST_AGENT_${machine^^}
    agent=${!variable:-$top/build-routers/$machine/tobrix-agent}
    if [ "$agent" = cross ] && [ "$host" != "$machine" ]; then
        echo "vmtest: $variable=cross: $cxx would build for $host, not $machine" >&2
        exit 2
    fi
    if [ "$agent" = cross ]; then
        # The C library's headers are the same on every architecture; the
        # host's serve. No miniupnpc of the target here.
        echo "vmtest: $variable=cross: building a dynamic glibc agent with $cxx in ${dir#"$top"/}/agent/"
        quietly "vmtest: configuring" "$dir/agent-configure.log" \
            cmake -S "$top" -B "$dir/agent" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}" \
            -DCMAKE_C_COMPILER="${cxx%++}cc" -DCMAKE_CXX_COMPILER="$cxx" -DTOBRIX_AGENT_UPNP=OFF
        quietly "vmtest: building" "$dir/agent-build.log" cmake --build "$dir/agent" --target tobrix-agent -j2
        agent=$dir/agent/agent/tobrix-agent
    fi
    [ -f "$agent" ] || {
        echo "vmtest: FAIL: no agent for $machine at $agent: build it with tools/build-routers.sh, name another" \
            "file with $variable=FILE, or set $variable=cross for a build with Debian's cross compiler" >&2
        exit 1
    }
    # Read whole, then searched: grep -q ending early would kill readelf
    # with SIGPIPE, which pipefail counts as a failure.
    grep -q "Machine: *$elf\$" <<<"$(readelf -h "$agent")" || {
        echo "vmtest: FAIL: $agent is no $machine program: $(readelf -h "$agent" | sed -n 's/^ *Machine: *//p')" >&2
        exit 1
    }
fi
# The agent speaks generic netlink itself: no libnl, linked or opened later
# (hostapd and iw bring their own into the machine, found by their NEEDED).
if strings -a "$agent" | grep -E 'libnl|dlopen'; then
    echo "vmtest: FAIL: $agent names libnl or dlopen" >&2
    exit 1
fi
linking=static
grep -q 'program interpreter' <<<"$(readelf -l "$agent")" && linking=dynamic
echo "vmtest: the agent: ${agent#"$top"/} ($linking)"
probe=$shared/vmprobe
if [ ! -x "$probe" ] || [ "$top/tests/agent/vm/vmprobe.cpp" -nt "$probe" ] ||
    [ "$top/tests/agent/probe.h" -nt "$probe" ] || [ "$top/feed/statuslayout.h" -nt "$probe" ]; then
    echo "vmtest: building the probe that decodes the agent's datagrams inside"
    quietly "vmtest: building the probe" "$dir/vmprobe.log" \
        "$cxx" -std=c++17 -O2 -Wall -Wextra -static -I"$top/tests/agent" -I"$top/feed" \
        "$top/tests/agent/vm/vmprobe.cpp" -o "$probe"
fi

# The ARM machine's programs: Debian's packages of its architecture and every
# library package they depend on, downloaded and unpacked into a sysroot
# once (library packages: lib*, and zlib1g); the initramfs takes from it
# only what the ELF files need.
if $foreign; then
    step="the $debarch packages"
    sysroot=$shared/sysroot
    if [ ! -f "$sysroot/.unpacked" ]; then
        tools=(busybox-static hostapd wpasupplicant iw iproute2 util-linux)
        closure() {
            { aptCache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
                --no-enhances "${tools[@]}" 2>/dev/null || true; } | awk '/^(lib|zlib)/' | sort -u
        }
        libraries=$(closure)
        [ -n "$libraries" ] || { aptUpdate && libraries=$(closure); }
        [ -n "$libraries" ] || { echo "vmtest: no $debarch packages for ${tools[*]}" >&2; exit 1; }
        rm -rf "$sysroot" "$shared/debs"
        mkdir -p "$sysroot" "$shared/debs"
        # shellcheck disable=SC2086 # one word a package
        # Lists older than the mirror name files it no longer has: read
        # them again once.
        downloadAll() {
            cd "$shared/debs" && { aptGet download "${tools[@]}" $libraries ||
                { aptUpdate && aptGet download "${tools[@]}" $libraries; }; }
        }
        quietly "vmtest: downloading ${tools[*]} and their libraries for $debarch" "$dir/download.log" downloadAll
        startTicker "vmtest: unpacking the $debarch packages"
        for deb in "$shared"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
        stopTicker
        rm -rf "$shared/debs"
        touch "$sysroot/.unpacked"
    fi
fi

# ------------------------------------------------------------------ initramfs
step="the initramfs"
echo "vmtest: making the initramfs: busybox, hostapd, wpa_supplicant, iw, ip, the agent, the radios' modules"
startTicker "vmtest: making the initramfs"
root=$dir/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,run,root,home/tester,usr/bin,usr/sbin,usr/lib}
chmod 1777 "$root/tmp"
install -m 755 "$top/tests/agent/vm/init.sh" "$root/init"
# The programs the cases run, where they go in the machine. setpriv is
# util-linux's: busybox's cannot change the user.
programs=(/usr/sbin/hostapd /usr/sbin/wpa_supplicant /usr/sbin/iw /usr/sbin/ip /usr/bin/setpriv)

if ! $foreign; then
    mkdir -p "$root/lib64"
    cp /bin/busybox "$root/bin/busybox"

    # A file and every library this machine's ldd lists for it, at the same
    # paths.
    installWithHostLibraries() { # SOURCE TARGET
        install -D -m 755 "$1" "$root$2"
        { ldd "$1" 2>/dev/null || true; } | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
            while read -r lib; do
                [ -e "$root$lib" ] || install -D -m 755 "$(readlink -f "$lib")" "$root$lib"
            done
    }
    for target in "${programs[@]}"; do
        installWithHostLibraries "$(command -v "${target##*/}")" "$target"
    done
    installWithHostLibraries "$agent" /usr/bin/tobrix-agent
    installWithHostLibraries "$probe" /usr/bin/vmprobe
    printf '%s\n' /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu >"$root/etc/ld.so.conf"
    ldconfig -r "$root"
else
    # Merged /usr, and no ld.so.cache: Debian's dynamic loader looks in
    # /lib/TRIPLET and /usr/lib/TRIPLET by itself.
    ln -s usr/lib "$root/lib"

    # A path of the sysroot with its symbolic links followed inside it.
    inside() { # PATH
        local path=$1 link
        while [ -L "$path" ]; do
            link=$(readlink "$path")
            case "$link" in
            /*) path=$sysroot$link ;;
            *) path=$(dirname "$path")/$link ;;
            esac
        done
        [ -e "$path" ] && echo "$path"
    }
    # The first of the sysroot's program folders that has NAME.
    program() { # NAME
        local folder
        for folder in usr/sbin sbin usr/bin bin; do
            [ -e "$sysroot/$folder/$1" ] && { inside "$sysroot/$folder/$1"; return; }
        done
        echo "vmtest: no $1 in the $debarch packages" >&2
        return 1
    }
    # The dynamic loader and the libraries an ELF file names (NEEDED), and
    # theirs, from the sysroot into the initramfs's /usr/lib/TRIPLET.
    needs() { # FILE
        local loader name path folder
        loader=$(readelf -l "$1" | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p')
        if [ -n "$loader" ] && [ ! -e "$root$loader" ]; then
            path=$(inside "$sysroot$loader" || inside "$sysroot/usr$loader") || {
                echo "vmtest: no $loader in the $debarch packages" >&2
                return 1
            }
            install -D -m 755 "$path" "$root$loader"
        fi
        for name in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
            [ -e "$root/usr/lib/$triplet/$name" ] && continue
            path=
            for folder in lib/$triplet usr/lib/$triplet; do
                path=$(inside "$sysroot/$folder/$name") && break
            done
            [ -n "$path" ] || { echo "vmtest: $name, which ${1#"$sysroot"} needs, is in no $debarch package here" >&2; return 1; }
            install -D -m 755 "$path" "$root/usr/lib/$triplet/$name"
            needs "$path"
        done
    }
    # A file and what it needs from the sysroot.
    installWithSysrootLibraries() { # SOURCE TARGET
        install -D -m 755 "$1" "$root$2"
        needs "$1"
    }
    for target in /bin/busybox "${programs[@]}"; do
        installWithSysrootLibraries "$(program "${target##*/}")" "$target"
    done
    installWithSysrootLibraries "$agent" /usr/bin/tobrix-agent
    installWithSysrootLibraries "$probe" /usr/bin/vmprobe
fi
ln -s /bin/busybox "$root/sbin/modprobe" # the kernel asks it for crypto modules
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
echo "vmtest: booting $package on ${qemuCommand[*]} under $accel (prepared in $((built - started)) s)"
step="the machine"
status=0
timeout --kill-after=10 "$outer" "${qemuCommand[@]}" -accel "$accel" -m "$memory" -smp "$cpus" \
    -nodefaults -no-user-config -nographic -serial stdio -monitor none -nic none -no-reboot \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=$console quiet panic=-1 vmtest.limit=$inner vmtest.capture=$capture" \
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
# For tools/vmtest-routers.sh: the rows, and the agent's peak resident memory.
{ grep -a '^@@VMTEST row' "$results" || true; } | cut -f 2- >"$dir/rows.tsv"
rss=$(sed -n 's/^@@VMTEST rss \([0-9]*\) kB$/\1/p' "$results")
if [ -n "$rss" ]; then
    echo "$rss $linking" >"$dir/rss"
    echo "vmtest: the agent's peak resident memory while it sends (VmHWM): $rss kB ($linking)"
fi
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
