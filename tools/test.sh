#!/usr/bin/env bash
# Installs what is missing, builds the project with its tests in build/ and
# runs them all, in a network namespace of their own where the machine
# allows it (tools/private-net.sh): a monitor running beside them, or any
# program sending to UDP port 26585, cannot disturb them. Arguments go to
# ctest: tools/test.sh -R tst_plotscale runs one suite, built afresh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The desktop checks (tests/desktop/) look at the window through the
# clients a desktop uses: Xvfb, xprop and xdotool, a D-Bus session with the
# AT-SPI registry and pyatspi, weston with Qt's Wayland plugin, the Orca
# screen reader with the openbox window manager, and speech-dispatcher with
# its espeak-ng module as Orca speaks through them on every desktop (Orca
# depends on speech-dispatcher, which recommends the module). Here they
# must run, not skip.
"$top/tools/setup.sh" xvfb x11-utils xdotool dbus-daemon at-spi2-core python3-pyatspi python3-gi \
    weston qt6-wayland orca openbox speech-dispatcher speech-dispatcher-espeak-ng python3-speechd
export TOBRIX_DESKTOP_TESTS=required
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=ON
echo "test: running every test with ctest in build/"
cd "$top/build"
"$top/tools/private-net.sh" test ctest --output-on-failure -j2 "$@"
