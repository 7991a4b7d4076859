#!/usr/bin/env bash
# Checks the RUNPATH and RPATH of every ELF file below the given folders. An
# empty entry (a leading, trailing or doubled colon, or nothing at all) makes
# the dynamic loader search the current folder: fails on any. With --none,
# as for installed programs, which link only the system's libraries, fails
# on any RUNPATH or RPATH at all.
#   tools/check-runpath.sh [--none] FOLDER...
set -euo pipefail
none=0
if [ "${1:-}" = --none ]; then
    none=1
    shift
fi
bad=0
checked=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    while IFS= read -r path; do
        if [ "$none" = 1 ]; then
            echo "runpath: $file has a search path, none needed: [$path]" >&2
            bad=1
        elif [ -z "$path" ] || [[ "$path" == :* || "$path" == *: || "$path" == *::* ]]; then
            echo "runpath: $file searches the current folder, an empty entry in [$path]" >&2
            bad=1
        fi
    done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f -perm -u+x -print0)
[ "$checked" -gt 0 ] || { echo "runpath: no ELF files below $*" >&2; exit 1; }
[ "$bad" = 0 ] || exit 1
echo "runpath: $checked ELF files, no empty search path entry$([ "$none" = 1 ] && echo ", none with a search path")"
