#!/usr/bin/env bash
# Installs what is missing, builds the project with its tests in build/ and
# runs them all, in a network namespace of their own where the machine
# allows it (tools/private-net.sh): a monitor running beside them, or any
# program sending to UDP port 26585, cannot disturb them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=ON
echo "test: running every test with ctest in build/"
cd "$top/build"
"$top/tools/private-net.sh" test ctest --output-on-failure -j2
