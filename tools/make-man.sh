#!/usr/bin/env bash
# Writes the manual page of tobrix-monitor from its --help and --version
# with help2man, to resources/man/tobrix-monitor.1 or to the given file.
# The page is committed, so that building needs no help2man; run this after
# changing the options. tools/package.sh checks that the page is current.
#   tools/make-man.sh BUILD_DIR [OUTPUT]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/make-man.sh BUILD_DIR [OUTPUT]}" && pwd)
out=${2:-$top/resources/man/tobrix-monitor.1}
command -v help2man >/dev/null || "$top/tools/setup.sh" help2man
# Run by its bare name, so that the page's usage line names the command and
# not the build folder. The date is the source's, not today's, so that the
# page only changes when the program does.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}
PATH="$build/app:$PATH" help2man --no-info --section=1 --source=brevalon \
    --name="live monitor for a broadband router's UDP status reports" \
    --include="$top/resources/man/tobrix-monitor.h2m" \
    --output="$out" tobrix-monitor
