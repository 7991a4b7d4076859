#!/usr/bin/env bash
# The OpenWrt package's scripts: tests/openwrt/initscript.sh (the init
# script's command line under busybox sh and dash, with stand-ins for
# OpenWrt's functions), then tests/openwrt/procd.sh (the init script, the
# postinst and the prerm under OpenWrt 23.05.6's own rc.common,
# functions.sh and procd.sh, and procd's respawn rule through a late WAN).
#
#   OPENWRT_SOURCE=DIR LIBUBOX_SOURCE=DIR tools/openwrttest.sh
#
# OpenWrt's files are not in this tree; without the two checkouts
# (tests/openwrt/README.md) the second test is skipped, and says so. Runs as
# root (procd.sh's chroot); takes a few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit openwrttest

# busybox-static: the router's shell, with no libraries in procd.sh's root;
# dash: the second shell of initscript.sh; bash: ImageBuilder's for postinst;
# util-linux: flock, which procd.sh takes each service's lock with;
# python3: reads the JSON that procd would be sent.
step="setting up"
"$top/tools/setup.sh" busybox-static dash bash util-linux python3

step="tests/openwrt/initscript.sh"
"$top/tests/openwrt/initscript.sh"
step="tests/openwrt/procd.sh"
status=0
"$top/tests/openwrt/procd.sh" || status=$?
[ "$status" -eq 77 ] && status=0
step=""
exit "$status"
