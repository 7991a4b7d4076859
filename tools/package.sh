#!/usr/bin/env bash
# Builds the Debian package of the monitor, validates its desktop entry and
# AppStream metainfo, unpacks it into a scratch root to check that every
# installed file is there, checks its manual page and runs lintian on it.
# Prints the package's path at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-package
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit package

# binutils: readelf and strings, for what the programs need.
"$top/tools/setup.sh" desktop-file-utils appstream dpkg-dev file lintian help2man man-db binutils systemd
"$top/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
echo "package: packaging with cpack"
# cpack's own lines matter only when it fails.
(cd "$dir" && quietly "package: cpack" "$dir/cpack.log" cpack -G DEB)
echo "package: checking the package"
deb=$(ls -t "$dir"/tobrix-monitor_*.deb | head -n 1)

root=$(mktemp -d)
# The scratch root goes, and a failure still ends with its verdict line.
trap 'status=$?; stopTicker; rm -rf "$root"; [ "$status" -eq 0 ] || echo "package: FAILED with status $status" >&2' EXIT
dpkg-deb -x "$deb" "$root"

id=example.brevalon.TobrixMonitor
expected=(
    usr/bin/tobrix-monitor
    usr/libexec/tobrix-monitor/tobrix-launcher
    usr/share/applications/$id.desktop
    usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/icons/hicolor/48x48/apps/$id.png
    usr/share/man/man1/tobrix-monitor.1.gz
    usr/share/doc/tobrix-monitor/copyright
    usr/share/doc/tobrix-monitor/changelog.gz
)
for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || { echo "package: $f is missing from $deb" >&2; exit 1; }
done
[ -x "$root/usr/bin/tobrix-monitor" ] || { echo "package: tobrix-monitor is not executable" >&2; exit 1; }

desktop-file-validate "$root/usr/share/applications/$id.desktop"
# The menu entry runs the launcher, its action "Nur zuhören" the monitor
# alone, each by its installed path.
execs=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop" | tr '\n' ' ')
[ "$execs" = "/usr/libexec/tobrix-monitor/tobrix-launcher /usr/bin/tobrix-monitor " ] \
    || { echo "package: the desktop entry runs $execs" >&2; exit 1; }
for program in $execs; do
    [ -x "$root$program" ] || { echo "package: the desktop entry runs $program, which is not executable" >&2; exit 1; }
done
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$dir/appstream.log" \
    || { cat "$dir/appstream.log" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
# The package names in a Depends or Recommends field, without versions.
names() { tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/[[:space:]]//g; s/:.*//' | grep . || true; }
# The Debian package that holds a library of this machine, by its soname.
owner() { # soname
    local path
    path=$(ldconfig -p | awk -v lib="$1" '$1 == lib && /x86-64/ && !found { found = $NF } END { print found }')
    [ -n "$path" ] || return 1
    # Merged /usr: dpkg knows each file under one of its two names.
    { dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null; } |
        head -n 1 | cut -d: -f1
}
# What each installed program needs, read off the binary rather than kept in a
# list that a new dependency would outgrow: each library it links (ELF NEEDED)
# must come from a package in Depends; each one it only names, to open it with
# dlopen() when it needs it, from a package in Depends or Recommends, or
# pulled in by one of those.
declared=$( (names <<<"$depends"; names <<<"$recommends") | sort -u)
for program in "$root"/usr/bin/* "$root"/usr/libexec/tobrix-monitor/*; do
    needed=$(readelf -d "$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
    for lib in $needed; do
        package=$(owner "$lib") || { echo "package: ${program##*/} links $lib, which no package here holds" >&2; exit 1; }
        names <<<"$depends" | grep -qx "$package" \
            || { echo "package: ${program##*/} links $lib ($package), which Depends lacks: $depends" >&2; exit 1; }
    done
    for lib in $(strings -a "$program" | grep -xE 'lib[A-Za-z0-9_+.-]+\.so(\.[0-9]+)*' | sort -u); do
        grep -qxF "$lib" <<<"$needed" && continue
        package=$(owner "$lib") || { echo "package: ${program##*/} opens $lib, which no package here holds" >&2; exit 1; }
        # A declared package need not be installed here (qt6-wayland).
        pulled=$(for p in $declared; do dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$p" 2>/dev/null || true; done |
            names)
        (echo "$declared"; echo "$pulled") | grep -qx "$package" || {
            echo "package: ${program##*/} opens $lib ($package) with dlopen(); neither Depends nor Recommends" \
                "brings it: $depends; $recommends" >&2
            exit 1
        }
        echo "package: ${program##*/} opens $lib when it needs it; $package is declared"
    done
done
# Qt finds its platform plugins by path, never by a name in the binary: named
# here by hand, as in Install.cmake.
names <<<"$depends" | grep -qx qt6-qpa-plugins || { echo "package: Depends lacks qt6-qpa-plugins: $depends" >&2; exit 1; }
names <<<"$recommends" | grep -qx qt6-wayland || { echo "package: Recommends lacks qt6-wayland: $recommends" >&2; exit 1; }

# --- tobrix-agent: executable, manual page, systemd user unit ---
for f in usr/bin/tobrix-agent usr/share/man/man1/tobrix-agent.1.gz usr/lib/systemd/user/tobrix-agent.service; do
    [ -f "$root/$f" ] || { echo "package: $f is missing from $deb" >&2; exit 1; }
done
"$root/usr/bin/tobrix-agent" --version | grep -qx "tobrix-agent [0-9.]*" \
    || { echo "package: tobrix-agent --version does not answer" >&2; exit 1; }
"$root/usr/bin/tobrix-agent" --version | grep -q "^Wi-Fi: built in" \
    || { echo "package: tobrix-agent was built without Wi-Fi" >&2; exit 1; }
# It speaks generic netlink itself: a router has no libnl to link or open.
if strings -a "$root/usr/bin/tobrix-agent" | grep -E '^(libnl|dlopen)'; then
    echo "package: tobrix-agent names libnl or dlopen" >&2
    exit 1
fi
# Installed programs link only the system's libraries: no search path, and
# above all no empty entry, which would search the current folder.
"$top/tools/check-runpath.sh" --none "$root/usr/bin" "$root/usr/libexec" >/dev/null
grep -qx 'ExecStart=/usr/bin/tobrix-agent $TOBRIX_AGENT_OPTIONS' "$root/usr/lib/systemd/user/tobrix-agent.service" \
    || { echo "package: the user unit does not start /usr/bin/tobrix-agent" >&2; exit 1; }
grep -qx "WantedBy=default.target" "$root/usr/lib/systemd/user/tobrix-agent.service" \
    || { echo "package: the user unit cannot be enabled" >&2; exit 1; }
# The units' ExecReload runs /bin/kill, which only procps brings; the
# prerm stops running units, so that none goes on from a deleted binary.
names <<<"$depends" | grep -qx procps || { echo "package: Depends lacks procps (/bin/kill): $depends" >&2; exit 1; }
dpkg-deb -I "$deb" prerm | grep -q "deb-systemd-invoke --user stop tobrix-agent.service tobrix-agent-upnp.service" \
    || { echo "package: the prerm does not stop the agent's user units" >&2; exit 1; }
# Every option of --help has its place in the manual page.
manual=$(zcat "$root/usr/share/man/man1/tobrix-agent.1.gz" | sed 's/\\-/-/g')
for option in $("$root/usr/bin/tobrix-agent" --help | grep -o -- '--[a-z-]*' | sort -u); do
    case "$manual" in
        *"$option"*) ;;
        *) echo "package: the manual page of tobrix-agent lacks $option" >&2; exit 1 ;;
    esac
done
# systemd's own check of the unit's keys. The unit names the installed path,
# which is not installed here, so that one complaint is expected. Installed
# above, never skipped: a machine without systemd-analyze would pass any unit.
complaints=$(systemd-analyze verify --man=no "$root/usr/lib/systemd/user/tobrix-agent.service" 2>&1 \
    | grep -v "Command /usr/bin/tobrix-agent is not executable" || true)
[ -z "$complaints" ] || { echo "package: systemd rejects the user unit: $complaints" >&2; exit 1; }
# The sandbox stays: systemd's exposure score (0 to 10, shown times ten
# to --threshold) below 5 for each user unit.
for unit in "$root"/usr/lib/systemd/user/tobrix-agent*.service; do
    score=$(systemd-analyze security --offline=true "$unit" 2>&1 | tail -n 1)
    echo "package: $(basename "$unit"): ${score#→ }"
    systemd-analyze security --offline=true --threshold=50 "$unit" >/dev/null 2>&1 || {
        echo "package: $(basename "$unit") scores 5 or more in systemd-analyze security" >&2
        exit 1
    }
done
# --- end tobrix-agent ---

# --- tobrix-monitor: manual page ---------------------------------------------
# The committed page must say what the program's --help says today (the
# date line aside), and render without a single groff or man warning.
page=$(mktemp)
"$top/tools/make-man.sh" "$dir" "$page"
if ! diff -u -I '^\.TH ' "$top/resources/man/tobrix-monitor.1" "$page"; then
    rm -f "$page"
    echo "package: resources/man/tobrix-monitor.1 is out of date; run tools/make-man.sh $dir" >&2
    exit 1
fi
rm -f "$page"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$root/usr/share/man/man1/tobrix-monitor.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "package: the manual page renders with warnings:" >&2; echo "$warnings" >&2; exit 1; }
# --- end of tobrix-monitor: manual page ----------------------------------------

# --- lintian ---------------------------------------------------------------------
# No errors and no warnings; an override must say why (resources/debian/).
# lintian only reads the package, so running it as root (as CI does) is
# harmless, and --allow-root says so instead of warning about it.
lintian_root=()
[ "$(id -u)" -ne 0 ] || lintian_root=(--allow-root)
echo "package: lintian"
lintian "${lintian_root[@]}" --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | heartbeat "package: lintian"
# --- end of lintian --------------------------------------------------------------

echo "package: $deb is complete (Depends: $depends; Recommends: $recommends)"
