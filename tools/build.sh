#!/usr/bin/env bash
# Configures and builds the project in the given folder (default: build/),
# with any further arguments handed to cmake's configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
# The first configure looks for the compiler and Qt and takes a while, so
# it shows cmake's own lines; later ones take a second and show only what
# cmake warns about.
first=true
if [ -f "$dir/CMakeCache.txt" ]; then
    first=false
    echo "build: configuring ${dir#"$top"/}/"
    cmake -S "$top" -B "$dir" --log-level=WARNING "$@" \
        | { grep -Ev '^-- (Configuring done|Generating done|Build files have been written)' || true; }
else
    echo "build: configuring ${dir#"$top"/}/ for the first time"
    cmake -S "$top" -B "$dir" "$@"
fi
if $first; then
    echo "build: compiling in ${dir#"$top"/}/ (two jobs; the first build takes some minutes)"
else
    echo "build: compiling what changed in ${dir#"$top"/}/ (two jobs)"
fi
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
# One compile under load can take longer than 10 s: heartbeat fills the gap.
cmake --build "$dir" -j2 2>&1 | heartbeat "build: compiling"
