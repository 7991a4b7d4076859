# What the tests in network namespaces run beside the real gateway: the
# agent built alone in Release, and the probe that decodes its datagrams
# (tests/agent/upnp/upnpprobe.cpp, built on the feed's byte layout alone).
# Sourced by tools/upnptest.sh, upnpfirmwares.sh, outagetest.sh and
# systemdtest.sh, after they set top.
# shellcheck shell=bash
# shellcheck disable=SC2154 # top is the sourcing script's

# Builds DIR/agent/agent/tobrix-agent.
agentRelease() { # DIR
    cmake -S "$top" -B "$1/agent" -DTOBRIX_AGENT_ONLY=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$1/agent" --target tobrix-agent -j2 >/dev/null
}

# Builds the probe at PATH where it is missing or older than its sources.
upnpProbe() { # PATH
    local source=$top/tests/agent/upnp/upnpprobe.cpp
    if [ ! -x "$1" ] || [ "$source" -nt "$1" ] || [ "$top/tests/agent/probe.h" -nt "$1" ] ||
        [ "$top/feed/statuslayout.h" -nt "$1" ]; then
        g++ -std=c++17 -O2 -Wall -Wextra -I"$top/tests/agent" -I"$top/feed" "$source" -o "$1"
    fi
}
