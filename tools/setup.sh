#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not yet on this
# Debian 12 machine, and any packages named as arguments. Safe to run again:
# it asks apt only for what is missing, and says nothing when that is nothing.
set -euo pipefail

packages=(
    build-essential cmake
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # Qt's CMake package looks for xkbcommon and says "Could NOT find XKB" without it
    libxkbcommon-dev
    # the fonts the tests measure the window's texts with
    fonts-dejavu-core
    # pkg-config, with which Qt's CMake package finds some of its dependencies
    pkg-config
    # tobrix-agent reads a UPnP Internet gateway through miniupnpc
    libminiupnpc-dev
    # ip, to bring up the loopback of the tests' own network namespace
    iproute2
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
echo "setup: ${#missing[@]} Debian packages are missing: ${missing[*]}"
echo "setup: installing them with apt-get${sudo:+ through sudo}, with what they depend on;"
echo "setup: on a fresh machine that is a few hundred MB and takes some minutes"
echo "setup: apt-get update"
# One line a package list or package (-q leaves out the progress bars that
# a log cannot show), so that a long download is never silent.
$sudo apt-get update -q
echo "setup: apt-get install"
# shellcheck source=tools/progress.sh
. "$(dirname "$0")/progress.sh"
# Another apt-get running (an unattended upgrade, a second script) holds
# dpkg's lock for a while: wait for it rather than fail.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 \
    "${missing[@]}" 2>&1 | heartbeat "setup: apt-get install"
echo "setup: done"
