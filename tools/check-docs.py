#!/usr/bin/env python3
"""The documents say only what exists: in README.md, CONTRIBUTING.md,
bench/README.md and the pages in docs/ every script they name (tools/*.sh,
tools/*.py, bench/*.sh) is there and every relative link leads to a file
that exists, its #anchor to a heading there (GitHub's anchors); in all of
them but bench/README.md every option shown with a program is in that
program's --help (a script without one: in its text), and in the user's
pages (README.md, docs/) every option shown on its own is some program's.
README.md stays one page: at most 300 lines, the two set-up commands among
the commands of its first 40, and every page in docs/ linked from it.

    tools/check-docs.py [BUILD]    BUILD: a built tree (default build-lint/)

A few seconds; .ci/run runs it after tools/lint.sh has built everything.
"""
import os
import re
import subprocess
import sys
import unicodedata
import urllib.parse

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build-lint"))
PAGES = sorted("docs/" + name for name in os.listdir(os.path.join(top, "docs")) if name.endswith(".md"))
DOCUMENTS = ["README.md", "CONTRIBUTING.md", "bench/README.md"] + PAGES
# The user's pages: an option shown on its own there is some program's
# (CONTRIBUTING's bare flags are the compiler's and cmake's).
USER_PAGES = ["README.md"] + PAGES
WITH_OPTIONS = USER_PAGES + ["CONTRIBUTING.md"]
# README.md is a newcomer's page: what the program is and these two commands
# on its first screen; the rest lives in docs/.
SETUP = ["tools/run.sh --demo", "tools/test.sh"]
README_LINES = 300
FIRST_SCREEN = 40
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


FENCE = re.compile(r" {0,3}(`{3,}|~{3,})")


def withoutCode(text):
    """The text with its fenced code blocks blanked, line for line, so that
    a heading or link shown as an example is none."""
    lines, fence = [], None
    for line in text.split("\n"):
        m = FENCE.match(line)
        if fence is None and m:
            fence = m.group(1)
        elif fence is not None:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) and not line.strip(" `~"):
                fence = None
        else:
            lines.append(line)
            continue
        lines.append("")
    return "\n".join(lines)


def withoutSpans(text):
    """Inline code spans (which may run over a line break) blanked too."""
    return re.sub(r"(?<!`)(`+)(?!`).+?(?<!`)\1(?!`)", " ", text, flags=re.S)


def slug(heading):
    """GitHub's anchor of a heading: the rendered text in lower case, without
    what is neither letter, mark, digit, connector, space nor hyphen, each
    space a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip())
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"[`*]|(?<!\w)_+|_+(?!\w)", "", text).lower()
    text = "".join(c for c in text if c in " -" or unicodedata.category(c)[0] in "LMN"
                   or unicodedata.category(c) == "Pc")
    return text.replace(" ", "-")


# What GitHub makes of headings like ours; slug() must agree before any link
# is judged by it.
SLUGS = [
    ("What the window shows, and why", "what-the-window-shows-and-why"),
    ("`tools/run.sh --local` stops with \"unknown interface\"", "toolsrunsh---local-stops-with-unknown-interface"),
    ("The agent says \"the state file … holds\"", "the-agent-says-the-state-file--holds"),
    ("Über die *Anzeige* und snake_case", "über-die-anzeige-und-snake_case"),
    ("With `--upnp`: a UPnP Internet gateway", "with---upnp-a-upnp-internet-gateway"),
    ("Flood: robustness under a million datagrams", "flood-robustness-under-a-million-datagrams"),
]
for heading, expected in SLUGS:
    if slug(heading) != expected:
        faults.append(f"check-docs.py: the anchor of \"{heading}\" is {expected} on GitHub, not {slug(heading)}")


def headings(text):
    """ATX (# Title) and setext (Title over === or ---) headings, outside code."""
    lines = withoutCode(text).split("\n")
    for i, line in enumerate(lines):
        m = re.match(r" {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$", line)
        if m:
            yield m.group(1) or ""
        elif i > 0 and re.match(r" {0,3}(=+|-+)[ \t]*$", line) and lines[i - 1].strip() \
                and not re.match(r" {0,3}([-*+>|#]|\d+[.)])", lines[i - 1]):
            yield lines[i - 1]


anchorCache = {}


def anchors(path):
    """Every anchor of a page, numbered as GitHub numbers repeated headings
    (the second "Usage" is usage-1), with the ids of its HTML anchors."""
    if path not in anchorCache:
        text = open(path, encoding="utf-8").read()
        found, count = set(), {}
        for heading in headings(text):
            base = slug(heading)
            anchor = base
            while anchor in found:
                count[base] = count.get(base, 0) + 1
                anchor = f"{base}-{count[base]}"
            found.add(anchor)
        html = re.findall(r"<a\s[^>]*\b(?:name|id)=\"([^\"]+)\"", withoutCode(text))
        anchorCache[path] = found | set(html)
    return anchorCache[path]


def linkTargets(text):
    """Link and image targets: inline, reference definitions and HTML, none
    inside code."""
    prose = withoutSpans(withoutCode(text))
    inline = re.findall(r"\]\(\s*<?([^)\s>]*)>?(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)", prose)
    defined = re.findall(r"^ {0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?", prose, re.M)
    html = re.findall(r"<(?:a|img)\s[^>]*?\b(?:href|src)=\"([^\"]*)\"", prose)
    return inline + defined + html


def checkLinks(doc):
    """Each relative link leads to a file of the tree, and its #anchor, in a
    Markdown page, to one of that page's headings."""
    path = os.path.join(top, doc)
    for target in linkTargets(open(path, encoding="utf-8").read()):
        if re.match(r"[a-zA-Z][a-zA-Z0-9+.-]*:|//", target):
            continue  # https:, mailto: and the like: not this tree's
        file, _, anchor = target.partition("#")
        file = urllib.parse.unquote(file)
        if file.startswith("/"):
            linked = os.path.normpath(os.path.join(top, file.lstrip("/")))
        else:
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not target:
            faults.append(f"{doc}: a link with no target")
        elif os.path.relpath(linked, top).startswith(".."):
            faults.append(f"{doc}: the link {target} leads out of the tree")
        elif not os.path.exists(linked):
            faults.append(f"{doc}: the link {target} leads nowhere")
        elif anchor and linked.endswith(".md") and urllib.parse.unquote(anchor) not in anchors(linked):
            faults.append(f"{doc}: the link {target} names no heading of {os.path.relpath(linked, top)}")


def checkReadmeShape():
    """One page, with the two set-up commands on its first screen and every
    page of docs/ one link away. Returns its number of lines."""
    path = os.path.join(top, "README.md")
    text = open(path, encoding="utf-8").read()
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    if len(lines) > README_LINES:
        faults.append(f"README.md: {len(lines)} lines, more than {README_LINES}; the details belong in docs/")
    first = "\n".join(lines[:FIRST_SCREEN])
    blocks = re.findall(r"^```[^\n]*\n(.*?)^```", first, re.M | re.S)
    commands = {line.split("#")[0].strip() for block in blocks for line in block.splitlines()}
    for command in SETUP:
        if command not in commands:
            faults.append(f"README.md: `{command}` is not among the commands of its first {FIRST_SCREEN} lines")
    linked = {os.path.normpath(os.path.join(top, urllib.parse.unquote(target.partition("#")[0])))
              for target in linkTargets(text)}
    for page in PAGES:
        if os.path.join(top, page) not in linked:
            faults.append(f"README.md: links {page} nowhere")
    return len(lines)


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


readmeLines = checkReadmeShape()
for doc in DOCUMENTS:
    path = os.path.join(top, doc)
    text = open(path, encoding="utf-8").read()
    # scripts named anywhere in the text
    for script in sorted(set(re.findall(r"(?<![\w/.-])((?:tools|bench)/[\w-]+\.(?:sh|py))", text))):
        if not os.path.isfile(os.path.join(top, script)):
            faults.append(f"{doc}: names {script}, which does not exist")
    checkLinks(doc)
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
            if doc not in USER_PAGES:
                continue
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
print(f"check-docs: the scripts, options and links of {', '.join(DOCUMENTS)} all exist;"
      f" README.md is one page of {readmeLines} lines")
