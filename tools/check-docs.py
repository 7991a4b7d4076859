#!/usr/bin/env python3
"""The documents say only what exists: in README.md, CONTRIBUTING.md and
bench/README.md every script they name (tools/*.sh, tools/*.py, bench/*.sh)
is there and every relative link, anchor included, leads somewhere; in
README.md and CONTRIBUTING.md every option shown with a program is in that
program's --help (a script without one: in its text), and in README.md every
option shown on its own is some program's.

    tools/check-docs.py [BUILD]    BUILD: a built tree (default build-lint/)

A few seconds; .ci/run runs it after tools/lint.sh has built everything.
"""
import os
import re
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build-lint"))
DOCUMENTS = ["README.md", "CONTRIBUTING.md", "bench/README.md"]
WITH_OPTIONS = ["README.md", "CONTRIBUTING.md"]
# Qt's own options, which every Qt program takes and the monitor hides from
# its --help (QGuiApplication's documentation lists them).
QT_OPTIONS = {"-style", "-platform", "-qwindowgeometry", "-geometry", "-display", "-qwindowtitle", "-qwindowicon",
              "-reverse", "-stylesheet", "-widgetcount", "-platformpluginpath", "-platformtheme", "-plugin",
              "-session", "-nograb", "-dograb", "-sync", "-qmljsdebugger"}
faults = []


def helpOf(command):
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=20,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    except OSError as error:
        faults.append(f"cannot run {' '.join(command)}: {error}; build first (tools/lint.sh build)")
        return set()
    return set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", run.stdout + run.stderr))


programs = {
    "tobrix-monitor": helpOf([os.path.join(build, "app/tobrix-monitor"), "--help"]) | QT_OPTIONS,
    "tobrix-agent": helpOf([os.path.join(build, "agent/tobrix-agent"), "--help"]),
    "tobrix-simulator": helpOf([os.path.join(build, "tools/simulator/tobrix-simulator"), "--help"]),
    "run.sh": helpOf([os.path.join(top, "tools/run.sh"), "--help"]),
}
everything = set().union(*programs.values())


def scriptOptions(path):
    """A script without --help: the options its text (usage, case labels) names."""
    text = open(os.path.join(top, path), encoding="utf-8").read()
    return set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", text))


def slug(heading):
    heading = re.sub(r"[`*]", "", heading.strip().lower())
    heading = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    return re.sub(r"[^\w\- ]", "", heading).replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    inCode = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            inCode = not inCode
        if inCode:
            continue
        m = re.match(r"#{1,6}\s+(.*)", line)
        if m:
            s = slug(m.group(1))
            found.add(s if s not in seen else f"{s}-{seen[s]}")
            seen[s] = seen.get(s, 0) + 1
    return found


def checkCommand(doc, line, words):
    """Options of a command line such as `tools/run.sh --local --interface X -- -style Fusion`."""
    program = None
    for i, word in enumerate(words):
        name = os.path.basename(word)
        if program is None:
            if name in programs or re.match(r"(tools|bench)/[\w-]+\.sh$", word):
                program = name if name in programs else word
            continue
        if word == "--":
            # after "--" the monitor's (run.sh) or the benchmark's own options
            program = "tobrix-monitor" if program == "run.sh" else None
            if program is None:
                return
            continue
        option = re.match(r"--?[a-zA-Z][\w-]*", word)
        if not option or word in ("-", "--"):
            continue
        option = option.group(0)
        if program == "run.sh":
            # before "--", --local hands options on to the agent
            known = programs["run.sh"] | (programs["tobrix-agent"] if "--local" in words[:i] else programs["run.sh"])
            if "--local" not in words[:i]:
                known = known | programs["tobrix-monitor"]
        elif program in programs:
            known = programs[program]
        else:
            known = scriptOptions(program) if os.path.exists(os.path.join(top, program)) else set()
        if option not in known:
            faults.append(f"{doc}: `{line.strip()}` shows {option}, which {program} does not know")


for doc in DOCUMENTS:
    path = os.path.join(top, doc)
    text = open(path, encoding="utf-8").read()
    here = os.path.dirname(path)
    # scripts named anywhere in the text
    for script in sorted(set(re.findall(r"(?<![\w/.-])((?:tools|bench)/[\w-]+\.(?:sh|py))", text))):
        if not os.path.isfile(os.path.join(top, script)):
            faults.append(f"{doc}: names {script}, which does not exist")
    # relative links and images, with their anchors
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(here, file)) if file else path
        if not os.path.exists(linked):
            faults.append(f"{doc}: the link {target} leads nowhere")
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            faults.append(f"{doc}: the link {target} names no heading of {os.path.relpath(linked, top)}")
    if doc not in WITH_OPTIONS:
        continue
    blocks = re.findall(r"^```[^\n]*\n(.*?)^```", text, re.M | re.S)
    commands = [line for block in blocks for line in block.splitlines()]
    spans = re.findall(r"`([^`\n]+)`", re.sub(r"^```.*?^```", "", text, flags=re.M | re.S))
    for line in commands + spans:
        words = line.split("#")[0].split() if not line.lstrip().startswith("#") else []
        if not words:
            continue
        if re.match(r"--?[a-zA-Z]", words[0]) and len(words) <= 3:
            if doc != "README.md":
                continue  # CONTRIBUTING's bare flags are the compiler's and cmake's
            # an option on its own, such as `--from ADDRESS`: some program's
            option = re.match(r"--?[a-zA-Z][\w-]*", words[0]).group(0)
            if option not in everything:
                faults.append(f"{doc}: `{line}` is an option of none of the programs")
            continue
        checkCommand(doc, line, words)

for fault in faults:
    print("check-docs: " + fault, file=sys.stderr)
if faults:
    print(f"check-docs: FAILED: {len(faults)} places in the documents name what does not exist", file=sys.stderr)
    sys.exit(1)
print(f"check-docs: the scripts, options and links of {', '.join(DOCUMENTS)} all exist")
