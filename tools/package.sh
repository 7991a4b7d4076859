#!/usr/bin/env bash
# Builds the Debian package of the monitor, validates its desktop entry and
# AppStream metainfo, unpacks it into a scratch root to check that every
# installed file is there, checks its manual page and runs lintian on it.
# Prints the package's path at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-package

"$top/tools/setup.sh" desktop-file-utils appstream dpkg-dev file lintian help2man man-db
"$top/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/tobrix-monitor_*.deb | head -n 1)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

id=example.brevalon.TobrixMonitor
expected=(
    usr/bin/tobrix-monitor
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
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6network6 qt6-qpa-plugins; do
    case "$depends" in
        *"$lib"*) ;;
        *) echo "package: Depends lacks $lib: $depends" >&2; exit 1 ;;
    esac
done

# --- tobrix-agent: executable, manual page, systemd user unit ---
for f in usr/bin/tobrix-agent usr/share/man/man1/tobrix-agent.1.gz usr/lib/systemd/user/tobrix-agent.service; do
    [ -f "$root/$f" ] || { echo "package: $f is missing from $deb" >&2; exit 1; }
done
"$root/usr/bin/tobrix-agent" --version | grep -qx "tobrix-agent [0-9.]*" \
    || { echo "package: tobrix-agent --version does not answer" >&2; exit 1; }
"$root/usr/bin/tobrix-agent" --version | grep -q "^Wi-Fi: built in" \
    || { echo "package: tobrix-agent was built without Wi-Fi" >&2; exit 1; }
# Installed programs link only the system's libraries: no search path, and
# above all no empty entry, which would search the current folder.
"$top/tools/check-runpath.sh" --none "$root/usr/bin" >/dev/null
grep -qx "ExecStart=/usr/bin/tobrix-agent" "$root/usr/lib/systemd/user/tobrix-agent.service" \
    || { echo "package: the user unit does not start /usr/bin/tobrix-agent" >&2; exit 1; }
grep -qx "WantedBy=default.target" "$root/usr/lib/systemd/user/tobrix-agent.service" \
    || { echo "package: the user unit cannot be enabled" >&2; exit 1; }
# Every option of --help has its place in the manual page.
manual=$(zcat "$root/usr/share/man/man1/tobrix-agent.1.gz" | sed 's/\\-/-/g')
for option in $("$root/usr/bin/tobrix-agent" --help | grep -o -- '--[a-z-]*' | sort -u); do
    case "$manual" in
        *"$option"*) ;;
        *) echo "package: the manual page of tobrix-agent lacks $option" >&2; exit 1 ;;
    esac
done
# systemd's own check of the unit's keys. The unit names the installed path,
# which is not installed here, so that one complaint is expected.
if command -v systemd-analyze >/dev/null; then
    complaints=$(systemd-analyze verify --man=no "$root/usr/lib/systemd/user/tobrix-agent.service" 2>&1 \
        | grep -v "Command /usr/bin/tobrix-agent is not executable" || true)
    [ -z "$complaints" ] || { echo "package: systemd rejects the user unit: $complaints" >&2; exit 1; }
fi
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
lintian --fail-on error,warning --no-tag-display-limit "$deb"
# --- end of lintian --------------------------------------------------------------

echo "package: $deb is complete (Depends: $depends)"
