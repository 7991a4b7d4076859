#!/bin/sh
# A machine without libnl's headers, as pkg-config sees it: configuring the
# agent must stop and name the packages, unless Wi-Fi is turned off on
# purpose, which must then configure.
#   configure-without-libnl.sh CMAKE SOURCE-DIR WORK-DIR
set -u
cmake=$1 source=$2 work=$3
rm -rf "$work"
export PKG_CONFIG_LIBDIR="$work/no-pkgconfig" PKG_CONFIG_PATH=
if "$cmake" -S "$source" -B "$work/on" -DTOBRIX_AGENT_ONLY=ON >"$work.log" 2>&1; then
    echo "configured without libnl's headers:"; cat "$work.log"; exit 1
fi
for package in libnl-3-dev libnl-genl-3-dev pkg-config TOBRIX_AGENT_NL80211=OFF; do
    tr -s ' \n' '  ' <"$work.log" | grep -q -- "$package" || { echo "the failure does not name $package:"; cat "$work.log"; exit 1; }
done
"$cmake" -S "$source" -B "$work/off" -DTOBRIX_AGENT_ONLY=ON -DTOBRIX_AGENT_NL80211=OFF >"$work.log" 2>&1 \
    || { echo "Wi-Fi turned off does not configure:"; cat "$work.log"; exit 1; }
grep -q "Wi-Fi link through nl80211: OFF" "$work.log" || { cat "$work.log"; exit 1; }
rm -rf "$work" "$work.log"
echo "without libnl: configure stops and names the packages; with TOBRIX_AGENT_NL80211=OFF it configures"
