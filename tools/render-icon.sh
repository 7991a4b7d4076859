#!/usr/bin/env bash
# Renders the application icon's bitmap size from its SVG drawing. Run after
# editing the SVG; the PNG is committed so that building needs no SVG tools.
set -euo pipefail
here=$(cd "$(dirname "$0")/../resources/icons" && pwd)
command -v rsvg-convert >/dev/null || { echo "render-icon: needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
rsvg-convert -w 48 -h 48 "$here/example.brevalon.TobrixMonitor.svg" -o "$here/example.brevalon.TobrixMonitor.png"
