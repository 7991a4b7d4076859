#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with nothing but a
# loopback interface, so that the tests have UDP port 26585 to themselves:
# a monitor running on this machine cannot hold it, and no other program's
# datagrams reach it.
#   tools/private-net.sh NAME COMMAND [ARGUMENT]...
# NAME starts the one-line note printed where the machine allows no such
# namespace (a container without the right, user namespaces switched off);
# the command then runs on this machine's own network.
set -euo pipefail
name=${1:?usage: tools/private-net.sh NAME COMMAND [ARGUMENT]...}
shift

# Root may make a network namespace directly; any other user (and root in a
# container that lacks the right) makes a user namespace first, in which it
# is root and its files stay its own.
tries=(-rn)
[ "$(id -u)" -ne 0 ] || tries=(-n -rn)
# A new namespace's loopback is down; without it nothing reaches 127.0.0.1.
why="the ip command is missing"
if command -v ip >/dev/null; then
    for flags in "${tries[@]}"; do
        if why=$(unshare "$flags" sh -c 'ip link set lo up' 2>&1); then
            exec unshare "$flags" sh -c 'ip link set lo up && exec "$@"' sh "$@"
        fi
    done
fi
echo "$name: no private network namespace here (${why:-unshare failed}); using this machine's network, so UDP port 26585 must be free" >&2
exec "$@"
