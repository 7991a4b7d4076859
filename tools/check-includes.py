#!/usr/bin/env python3
"""Every header the project includes from outside (#include <...>) comes from
a Debian package that the script building that code installs, directly or as
a dependency of what it names.

A header installed on a developer's machine by hand compiles there and fails
on CI's fresh Debian 12 machine; valgrind's callgrind.h, included by a
benchmark that tools/lint.sh builds while only bench/run-all.sh installed
valgrind, was one. This check finds that on the developer's machine, in a
second, from dpkg's own records: each header's owner, and the packages each
script names to tools/setup.sh (its base list included) with everything they
depend on.

    tools/check-includes.py      run after the scripts have installed their packages

Exits with 1 and names each header, its package and the script that should
install it.
"""
import glob
import os
import re
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Which script builds which sources, first match wins. tools/run.sh builds
# the program alone and installs only setup.sh's own list.
RULES = [
    (r"^tests/agent/vm/", "tools/vmtest.sh"),
    (r"^tests/", "tools/test.sh"),
    (r"^bench/run-agent\.sh$", "bench/run-agent.sh"),
    (r"^bench/", "tools/lint.sh"),
    (r"^fuzz/", "tools/fuzz.sh"),
    # the logo's drawing program is built by hand, once, and by no script
    (r"^tools/makelogo/", None),
    (r"^(app|plot|feed|agent|launcher|tools/simulator)/", "tools/run.sh"),
]
PACKAGE = re.compile(r"^[a-z0-9][a-z0-9+.-]+$")
INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)


def logical_lines(text):
    """The script's lines with continuations joined and comments dropped."""
    text = text.replace("\\\n", " ")
    return [re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines()]


def named_packages(script):
    """The package names a script hands to tools/setup.sh."""
    names = set()
    for line in logical_lines(open(os.path.join(top, script), encoding="utf-8").read()):
        at = line.find("tools/setup.sh")
        if at >= 0:
            names.update(w for w in line[at:].split()[1:] if PACKAGE.match(w))
    return names


def base_packages():
    """tools/setup.sh's own list: the words of its packages=( ... ) array."""
    text = open(os.path.join(top, "tools/setup.sh"), encoding="utf-8").read()
    block = re.search(r"^packages=\((.*?)^\)", text, re.M | re.S).group(1)
    return {w for line in logical_lines(block) for w in line.split() if PACKAGE.match(w)}


def installed():
    """Installed packages: name -> the names it depends on; virtual -> providers."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Depends}, "
                          "${Pre-Depends}\t${Provides}\n"], capture_output=True, text=True, check=True).stdout
    depends, provides = {}, {}
    for line in out.splitlines():
        status, name, deps, provided = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends[name] = {re.sub(r"[\s(:].*", "", d.strip()) for d in re.split(r"[,|]", deps) if d.strip()}
        for p in provided.split(","):
            if p.strip():
                provides.setdefault(re.sub(r"[\s(].*", "", p.strip()), set()).add(name)
    return depends, provides


def closure(names, depends, provides):
    seen, todo = set(), list(names)
    while todo:
        name = todo.pop()
        for n in {name} | provides.get(name, set()):
            if n in depends and n not in seen:
                seen.add(n)
                todo.extend(depends[n])
    return seen


def owners():
    """Every installed file below an include folder: its path's tails -> packages."""
    found = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[: -len(".list")].split(":")[0]
        for path in open(listing, encoding="utf-8", errors="replace"):
            path = path.rstrip("\n")
            at = path.find("/include/")
            if at < 0:
                continue
            parts = path[at + len("/include/"):].split("/")
            for i in range(len(parts)):
                found.setdefault("/".join(parts[i:]), set()).add(package)
    return found


def main():
    files = subprocess.run(["git", "-C", top, "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    own = {os.path.basename(f) for f in files}
    base = base_packages()
    depends, provides = installed()
    held = owners()
    allowed = {}
    faults = []
    checked = 0
    for f in files:
        script = next((s for pattern, s in RULES if re.search(pattern, f)), None)
        if script is None or not (f.endswith((".cpp", ".h", ".c")) or f == script):
            continue
        text = open(os.path.join(top, f), encoding="utf-8", errors="replace").read()
        for header in sorted(set(INCLUDE.findall(text))):
            if os.path.basename(header) in own and header not in held:
                continue  # one of the project's own, written with <>
            checked += 1
            if script not in allowed:
                named = base | (named_packages(script) if script != "tools/run.sh" else set())
                allowed[script] = closure(named, depends, provides)
            packages = held.get(header, set())
            if not packages:
                faults.append(f"{f}: <{header}> is in no installed package; {script} must install the one that has it")
            elif not packages & allowed[script]:
                faults.append(f"{f}: <{header}> comes from {', '.join(sorted(packages))}, which {script} "
                              f"does not install; add it to its tools/setup.sh call")
    for fault in faults:
        print("check-includes: " + fault, file=sys.stderr)
    if faults:
        print(f"check-includes: FAILED: {len(faults)} of {checked} includes come from packages no script installs",
              file=sys.stderr)
        return 1
    print(f"check-includes: all {checked} includes of other projects' headers come from packages the scripts install")
    return 0


if __name__ == "__main__":
    sys.exit(main())
