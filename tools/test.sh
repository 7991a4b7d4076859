#!/usr/bin/env bash
# Installs what is missing, builds the project with its tests and runs them all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=ON
cd "$top/build"
ctest --output-on-failure -j2
