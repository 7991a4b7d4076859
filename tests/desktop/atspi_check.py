#!/usr/bin/python3
"""What a screen reader finds in the monitor's window, read from outside
through AT-SPI as Orca reads it. Run by tests/desktop/run.sh inside its own
D-Bus session and X display:

    atspi_check.py MONITOR SIMULATOR

Exits 0 when every check holds, 1 with one line per failed check.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP = "example.brevalon.TobrixMonitor"
VOLUME = [f"{row}, {column}" for row in ("Gesamt", "Abzurechnen", "Sitzung")
          for column in ("Gesendet", "Empfangen", "Summe")]
STATUS = ["Benutzer", "Status", "SSID", "BSSID", "Kanal", "Datenrate", "Signal", "Rauschen", "SNR",
          "Externe IP", "Laufzeit", "Firmware", "Hardware"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def wait_for(find, seconds=10.0):
    """Polls `find` while the GLib loop turns, so that events arrive."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        found = find()
        if found:
            return found
        time.sleep(0.05)
    return None


def quiet(count, seconds, bound=10.0):
    """Waits, within `bound`, until `count()` has stood still for `seconds`
    while events arrive."""
    deadline = time.monotonic() + bound
    last, since = count(), time.monotonic()
    while time.monotonic() < deadline:
        wait_for(lambda: False, 0.05)
        now = count()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return True
    return False


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APP:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def states(node):
    return set(node.getState().getStates())


def relations(node):
    return [(pyatspi.relationToString(r.getRelationType()), r.getTarget(0).name) for r in node.getRelationSet()]


def main():
    monitor, simulator = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    window = subprocess.Popen([monitor], env=env)
    try:
        run(simulator, window)
    finally:
        window.terminate()
        window.wait(10)
    for failure in failures:
        print("FAIL:", failure)
    print(f"atspi: {'ok' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


def run(simulator, window):
    names = []  # (role, name) of each object whose name changed, read when it did

    # Qt 6.4's bridge hands over the object itself as the event's data, not
    # the new name; a screen reader reads the new name off the source.
    def on_name(event):
        names.append((event.source.getRoleName(), event.source.name))

    focused = []

    def on_focus(event):
        if event.detail1:
            focused.append((event.source.getRoleName(), event.source.name))

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

    app = wait_for(application)
    if not check(app is not None, f"no application named {APP} on the accessibility bus"):
        return
    frame = wait_for(lambda: next((c for c in app if c and c.name == "tobrix Router Monitor"), None))
    if not check(frame is not None, "no frame 'tobrix Router Monitor'"):
        return

    # Two reports with known values; the second changes the signal.
    subprocess.run([simulator, "--count", "1", "--user", "ich", "--seed", "1"], check=True,
                   stdout=subprocess.DEVNULL)
    signal = lambda: next((n for n in descendants(frame) if n.name.startswith("Benutzer, ich")), None)
    check(wait_for(signal) is not None, "the first report never reached the panel values")
    names.clear()
    subprocess.run([simulator, "--count", "1", "--user", "du", "--seed", "2"], check=True,
                   stdout=subprocess.DEVNULL)
    wait_for(lambda: any(name == "Benutzer, du" for _, name in names), 5)

    nodes = list(descendants(frame))
    panels = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_PANEL}
    for title, captions in (("Datenvolumen", VOLUME), ("Übersicht", STATUS)):
        panel = panels.get(title)
        if not check(panel is not None, f"no panel '{title}'"):
            continue
        children = [c for c in panel if c is not None]
        # Items, not labels: Orca reads a focused panel's labels only when
        # their names have three words or more; the panel's description
        # holds every value instead.
        check([c.getRole() for c in children] == [pyatspi.ROLE_LIST_ITEM] * len(captions),
              f"'{title}' holds {[c.getRoleName() for c in children]}, not {len(captions)} items alone")
        check(panel.description == ". ".join(c.name for c in children),
              f"panel '{title}' is described as '{panel.description}', not by its values")
        for child, caption in zip(children, captions):
            check(re.fullmatch(re.escape(caption) + r", \S.*", child.name) is not None,
                  f"value in '{title}' reads '{child.name}', not '{caption}, <value>'")
            check(relations(child) == [], f"'{child.name}' has relations {relations(child)}")
        check(relations(panel) == [], f"panel '{title}' has relations {relations(panel)}")
        check(pyatspi.STATE_FOCUSABLE in states(panel), f"panel '{title}' is not focusable")

    # Nobody hears a caption alone or a divider line.
    every_name = [n.name for n in nodes]
    for caption in ["Gesendet", "Empfangen", "Summe", "Gesamt"] + STATUS:
        check(caption not in every_name, f"the caption '{caption}' is an object of its own")
    lines = [n for n in nodes if n.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_SEPARATOR)
             and n.name in ("Datenvolumen", "Übersicht")]
    check(not lines, f"{len(lines)} divider lines are announced")

    charts = [n for n in nodes if n.getRole() == pyatspi.ROLE_CHART]
    check([c.name for c in charts] == ["Download", "Upload", "Signal-Rausch-Verhältnis"],
          f"charts {[c.name for c in charts]}")
    for chart in charts:
        check(pyatspi.STATE_FOCUSABLE in states(chart), f"chart '{chart.name}' is not focusable")
        check(re.fullmatch(r"-?[\d.]+ \S+", chart.description) is not None,
              f"chart '{chart.name}' is described as '{chart.description}'")

    # A new value is announced: the name of the very object, whole.
    check(("list item", "Benutzer, du") in names, f"no name change announced for 'Benutzer, du': {names[:5]}")

    # Tab moves the focus, and AT-SPI hears it: each key waits for the focus
    # event it must bring, within a bound, and the check reads where the
    # focus went.
    wid = subprocess.run(["xdotool", "search", "--sync", "--name", "^tobrix Router Monitor$"],
                         capture_output=True, text=True, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    wait_for(lambda: focused[-1:] == [("chart", "Download")])
    focused.clear()
    for expected in (("chart", "Upload"), ("panel", "Datenvolumen"), ("panel", "Übersicht")):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        wait_for(lambda: focused[-1:] == [expected])
    check(focused == [("chart", "Upload"), ("panel", "Datenvolumen"), ("panel", "Übersicht")],
          f"Tab reached {focused}")

    # A focused chart tells of no new description: a screen reader speaks
    # every description change of the focused object, once a second here.
    # Qt 6.4 sends the object instead of the text, which Orca fails to
    # speak; a Qt that sends the text would make the chart chatter.
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    wait_for(lambda: focused[-1:] == [("chart", "Download")])
    check(focused[-1:] == [("chart", "Download")], f"Tab from 'Übersicht' reached {focused[-1:]}")
    described = []

    def on_description(event):
        if pyatspi.STATE_FOCUSED in states(event.source):
            described.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_description, "object:property-change:accessible-description")
    # The reports have arrived once the panel has named their user, and
    # all three once no value has been renamed for half a second: the
    # chart's description changes with the same reports.
    names.clear()
    subprocess.run([simulator, "--count", "3", "--rate", "5", "--seed", "3", "--user", "drei"], check=True,
                   stdout=subprocess.DEVNULL)
    check(wait_for(lambda: ("list item", "Benutzer, drei") in names),
          "three reports sent to a focused chart never reached the panel")
    quiet(lambda: len(names), 0.5)
    check(not described, f"a focused chart announced {len(described)} new descriptions: {described[:3]}")
    pyatspi.Registry.deregisterEventListener(on_description, "object:property-change:accessible-description")

    # Menu toggles: their state is there. Qt 6.4's bridge sends no
    # "checkable" state and gives checkable items the plain menu item role,
    # so a toggle that is off reads like a command; see docs/window.md.
    items = {n.name: n for n in nodes if n.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)}
    for name, checked in (("SNR-Graph anzeigen", False), ("Status anzeigen", True),
                          ("Automatische Skalierung", False), ("Immer im Vordergrund", False)):
        item = items.get(name)
        if check(item is not None, f"no menu item '{name}'"):
            check((pyatspi.STATE_CHECKED in states(item)) == checked, f"'{name}' checked is not {checked}")
            check(pyatspi.STATE_SENSITIVE in states(item), f"'{name}' is not enabled under X11")
    print("atspi: menu toggles checkable:",
          all(pyatspi.STATE_CHECKABLE in states(items[n]) for n in ("SNR-Graph anzeigen", "Status anzeigen")
              if n in items))

    panel_value = next((n for n in panels.get("Übersicht", []) if n.name.startswith("Signal, ")), None)
    if panel_value is not None:
        print(f"atspi: one panel value: [{panel_value.getRoleName()}] name={panel_value.name!r} "
              f"description={panel_value.description!r} interfaces={pyatspi.listInterfaces(panel_value)} "
              f"relations={relations(panel_value)}")


if __name__ == "__main__":
    sys.exit(main())
