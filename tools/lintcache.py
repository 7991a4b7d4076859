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
  lintcache.py pending BUILD TOP STAMPS SALT [DIGESTS]
      the units whose key is not in STAMPS; their keys go to STAMPS.new.
      The preprocessed sources are hashed once into DIGESTS and read from
      there by the next analyser of the same run.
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


def digest(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    # Preprocess instead of compiling: drop the output file and -c. Only the
    # directives are run (gcc), which is several times faster than a full
    # expansion and still takes in every included header, #defines and all.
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
    pre += ["-E", "-C", "-fdirectives-only", "-o", "-"]
    out = subprocess.run(pre, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    hashed = hashlib.sha256()
    hashed.update(json.dumps(args).encode())
    # A unit that does not preprocess is always analysed: the analyser says why.
    hashed.update(out.stdout if out.returncode == 0 else os.urandom(16))
    return hashed.hexdigest()


def digests(units, path):
    known = load(path) if path else {}
    if set(known) != set(units):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            known = dict(zip(units, pool.map(lambda unit: digest(units[unit]), units)))
        if path:
            with open(path, "w") as f:
                json.dump(known, f)
    return known


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main(argv):
    if argv[1] == "units":
        for path in sorted(commands(argv[2], argv[3])):
            print(path)
    elif argv[1] == "pending":
        build, top, stamps, salt = argv[2:6]
        units = commands(build, top)
        known = load(stamps)
        sums = digests(units, argv[6] if len(argv) > 6 else None)
        keys = {path: hashlib.sha256((salt + sums[path]).encode()).hexdigest() for path in units}
        pending = {path: k for path, k in keys.items() if known.get(path) != k}
        with open(stamps + ".new", "w") as f:
            json.dump(pending, f)
        # One path a line and nothing else: an empty line would read as a
        # pattern that matches every file of the compile database.
        for path in sorted(pending):
            print(path)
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
