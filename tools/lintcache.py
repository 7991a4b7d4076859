#!/usr/bin/env python3
"""Which project sources an analyser has to look at again.

An analyser's verdict on a translation unit depends only on what the
compiler sees: the compile command and the preprocessed source, every
header included. So each unit is keyed by a hash of both (comments kept,
for NOLINT), salted with the analyser's name, version and configuration.
Units whose key was recorded after a clean run are skipped; a changed
header re-runs exactly the units that include it.

  lintcache.py units BUILD TOP
      the project's own .cpp files in BUILD/compile_commands.json
      (generated moc, uic and rcc sources live in BUILD and are left out)
  lintcache.py pending BUILD TOP STAMPS SALT
      the units whose key is not in STAMPS; their keys go to STAMPS.new
  lintcache.py record STAMPS
      after a clean run: STAMPS.new joins STAMPS
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def commands(build, top):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    top = os.path.realpath(top) + os.sep
    build = os.path.realpath(build) + os.sep
    units = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(top) and not path.startswith(build) and path.endswith(".cpp"):
            units[path] = entry
    return units


def key(entry, salt):
    args = entry.get("arguments") or shlex.split(entry["command"])
    # Preprocess instead of compiling: drop the output file and -c.
    pre = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg in ("-c", "-Werror"):
            continue
        pre.append(arg)
    pre += ["-E", "-C", "-o", "-"]
    out = subprocess.run(pre, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    digest = hashlib.sha256()
    digest.update(salt.encode())
    digest.update(json.dumps(args).encode())
    # A unit that does not preprocess is always analysed: the analyser says why.
    digest.update(out.stdout if out.returncode == 0 else os.urandom(16))
    return digest.hexdigest()


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main(argv):
    if argv[1] == "units":
        print("\n".join(sorted(commands(argv[2], argv[3]))))
    elif argv[1] == "pending":
        build, top, stamps, salt = argv[2:6]
        units = commands(build, top)
        known = load(stamps)
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            keys = dict(zip(units, pool.map(lambda path: key(units[path], salt), units)))
        pending = {path: k for path, k in keys.items() if known.get(path) != k}
        with open(stamps + ".new", "w") as f:
            json.dump(pending, f)
        print("\n".join(sorted(pending)))
    elif argv[1] == "record":
        stamps = argv[2]
        known = load(stamps)
        known.update(load(stamps + ".new"))
        with open(stamps, "w") as f:
            json.dump(known, f, indent=0, sort_keys=True)
        os.remove(stamps + ".new")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
