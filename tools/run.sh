#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" "$top/build" -DBUILD_TESTING=OFF
exec "$top/build/app/tobrix-monitor" "$@"
