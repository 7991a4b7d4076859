#!/usr/bin/python3
"""The "Immer im Vordergrund" switch as a user (or a screen reader) finds it,
read through AT-SPI from a monitor already running in this D-Bus session:

    ontop_check.py available     the switch is enabled; it is toggled twice
                                 through AT-SPI and ends off
    ontop_check.py unavailable   the switch is disabled (its tooltip says why;
                                 Qt 6.4 hands a menu item's tooltip to no
                                 assistive technology, so it is not read here)

Prints one line per failed check and exits 1 if any.
"""
import sys
import time

import pyatspi

APP = "example.brevalon.TobrixMonitor"
ITEM = "Immer im Vordergrund"


def find_item():
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != APP:
                continue
            found = pyatspi.findDescendant(app, lambda n: n is not None and n.name == ITEM
                                           and n.getRole() == pyatspi.ROLE_MENU_ITEM)
            if found is not None:
                return found
        time.sleep(0.1)
    return None


def main():
    mode = sys.argv[1]
    failures = []
    item = find_item()
    if item is None:
        print(f"FAIL: no menu item '{ITEM}' of {APP} on the accessibility bus")
        return 1
    states = set(item.getState().getStates())
    enabled = pyatspi.STATE_SENSITIVE in states and pyatspi.STATE_ENABLED in states
    if mode == "available":
        if not enabled:
            failures.append(f"'{ITEM}' is disabled")
        action = item.queryAction()
        for expected in (True, False):
            action.doAction(0)
            # The state follows the action once the window has handled it.
            deadline = time.monotonic() + 10
            while True:
                checked = pyatspi.STATE_CHECKED in set(item.getState().getStates())
                if checked == expected or time.monotonic() >= deadline:
                    break
                time.sleep(0.05)
            if checked != expected:
                failures.append(f"'{ITEM}' checked is {checked} after a toggle, not {expected}")
    else:
        if enabled:
            failures.append(f"'{ITEM}' is enabled where it cannot work")
    for failure in failures:
        print("FAIL:", failure)
    print(f"ontop {mode}: {'ok' if not failures else 'failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
