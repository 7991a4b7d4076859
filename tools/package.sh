#!/usr/bin/env bash
# Builds the Debian package of the monitor, validates its desktop entry and
# AppStream metainfo, and unpacks it into a scratch root to check that every
# installed file is there. Prints the package's path at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-package

"$top/tools/setup.sh" desktop-file-utils appstream dpkg-dev file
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

echo "package: $deb is complete (Depends: $depends)"
