#!/usr/bin/python3
"""The menu entry as a desktop opens it, read through AT-SPI. Run by
tools/launchertest.sh in a network namespace whose LAN has a UPnP gateway
(miniupnpd, WAN address GATEWAY_IP), inside a D-Bus session and on an X
display of its own:

    launcher_check.py DESKTOP_FILE SIMULATOR GATEWAY_IP SCREENSHOT

Each case opens the entry (or its action) with GLib's desktop launching, as
GNOME does, and then closes the window with Ctrl+Q. Prints one row per case
and a FAIL line per failed check; exits 1 when any check fails.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

APP = "example.brevalon.TobrixMonitor"
TITLE = "tobrix Router Monitor"
WAITING = "Warte auf Statusberichte an UDP-Port 26585"
# What the simulator sends, distinct from anything the gateway could say.
SIM_STATE, SIM_IP = "Simuliert", "203.0.113.77"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def pump(seconds):
    """Lets the GLib loop turn for a while, so that AT-SPI events arrive."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)


def wait_for(find, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        pump(0.1)
    return find()


def own_processes(name):
    """PIDs of processes called NAME in this network namespace: the cases'
    agents and windows, and no other test's on the machine."""
    here = os.readlink("/proc/self/ns/net")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() != name:
                    continue
            if os.readlink(f"/proc/{pid}/ns/net") == here and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
                found.append(int(pid))
        except OSError:
            pass  # gone, or another user's
    return found


def parent(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def frame():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APP:
            for child in app:
                if child is not None and child.name == TITLE:
                    return child
    return None


def panel_value(caption):
    """The status panel's value after CAPTION, as a screen reader reads it."""
    window = frame()
    if window is None:
        return None
    try:
        for node in descendants(window):
            if node.getRole() == pyatspi.ROLE_LIST_ITEM and node.name.startswith(caption + ", "):
                return node.name[len(caption) + 2:]
        return None
    except GLib.Error:
        return None  # the window went while it was read


def shows_text(text):
    window = frame()
    try:
        return window is not None and any(node.name == text for node in descendants(window))
    except GLib.Error:
        return False


def window_ids():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                          capture_output=True, text=True).stdout.split()


def close_windows():
    """Ctrl+Q in each window, as a user ends it; then every window and agent
    must go."""
    for wid in wait_for(window_ids, 5):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "ctrl+q"], check=False)
    gone = wait_for(lambda: not own_processes("tobrix-monitor") and not own_processes("tobrix-agent"), 10)
    check(gone, f"after Ctrl+Q: windows {own_processes('tobrix-monitor')}, "
                f"agents {own_processes('tobrix-agent')} still run")
    for pid in own_processes("tobrix-monitor") + own_processes("tobrix-agent"):
        os.kill(pid, 9)
    # The AT-SPI registry forgets the application.
    wait_for(lambda: frame() is None, 5)


class Simulator:
    """The router simulator reporting once a second to this machine."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIMULATOR, "--state", SIM_STATE, "--public-ip", SIM_IP, *options],
                                        stdout=subprocess.DEVNULL)
        pump(0.3)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def row(case, before):
    """One line per case: ok, or how many of its checks failed."""
    failed = len(failures) - before
    print(f"launcher: {case}: {'ok' if not failed else f'{failed} checks FAILED'}")


def launch(entry, action=None, path=None):
    context = Gio.AppLaunchContext()
    if path:
        context.setenv("PATH", path)
    started = time.monotonic()
    if action:
        entry.launch_action(action, context)
    else:
        entry.launch([], context)
    return started


def router_shown(started, case, check_parent=True):
    """The gateway's state and address in the panel within 10 s of the
    launch, fed by one agent, the window's child."""
    shown = wait_for(lambda: panel_value("Status") == "Verbunden" and panel_value("Externe IP") == GATEWAY_IP,
                     max(0.0, started + 10 - time.monotonic()))
    seconds = time.monotonic() - started
    check(shown, f"{case}: no 'Verbunden' and {GATEWAY_IP} within 10 s; the panel shows "
                 f"{panel_value('Status')!r} and {panel_value('Externe IP')!r}")
    agents, windows = own_processes("tobrix-agent"), own_processes("tobrix-monitor")
    check(len(agents) == 1, f"{case}: {len(agents)} agents run")
    if check_parent and len(agents) == 1 and len(windows) == 1:
        check(parent(agents[0]) == windows[0], f"{case}: the agent is not the window's child")
    return seconds


def stays_simulated(case, seconds=5.0):
    """Over a few seconds every value read is the simulator's, and no agent
    runs: nothing else is mixed in."""
    shown = wait_for(lambda: panel_value("Status") == SIM_STATE, 10)
    if not check(shown, f"{case}: the simulator's reports never showed ({panel_value('Status')!r})"):
        return
    seen, agents = set(), set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.add((panel_value("Status"), panel_value("Externe IP")))
        agents.update(own_processes("tobrix-agent"))
        pump(0.2)
    check(not agents, f"{case}: agents ran: {sorted(agents)}")
    check(seen == {(SIM_STATE, SIM_IP)}, f"{case}: the panel showed {sorted(seen, key=str)}")


def stays_waiting(case, seconds=4.0):
    pump(seconds)
    check(frame() is not None, f"{case}: no window")
    check(not own_processes("tobrix-agent"), f"{case}: an agent runs")
    check(shows_text(WAITING), f"{case}: the window does not say '{WAITING}'")
    check(panel_value("Status") != "Verbunden", f"{case}: the panel shows the gateway")


def main():
    global SIMULATOR, GATEWAY_IP
    desktop_file, SIMULATOR, GATEWAY_IP, screenshot = sys.argv[1:5]
    entry = Gio.DesktopAppInfo.new_from_filename(desktop_file)
    if not check(entry is not None, f"GLib cannot read {desktop_file}"):
        return report()
    print(f"launcher: the entry runs {entry.get_commandline()}; its actions {entry.list_actions()}")
    check(entry.list_actions() == ["listen"], f"the entry's actions are {entry.list_actions()}")
    state = os.path.join(os.environ["XDG_STATE_HOME"], "tobrix-agent")

    case, before = "nothing set up", len(failures)
    started = launch(entry)
    seconds = router_shown(started, case)
    print(f"launcher: {case}: the gateway shown {seconds:.1f} s after the launch")
    wids = window_ids()
    if wids:
        subprocess.run(["import", "-window", wids[0], screenshot], check=False)
    # A second window finds the port taken and adds no second agent.
    launch(entry)
    wait_for(lambda: len(own_processes("tobrix-monitor")) == 2, 5)
    pump(3)
    check(len(own_processes("tobrix-monitor")) == 2, f"{case}, a second window: not opened")
    check(len(own_processes("tobrix-agent")) == 1,
          f"{case}, a second window: {len(own_processes('tobrix-agent'))} agents run")
    close_windows()
    saved = [f for f in os.listdir(state) if f.startswith("upnp-") and f.endswith(".state")] \
        if os.path.isdir(state) else []
    check(saved, f"{case}: the agent kept no month in {state}")
    row(case, before)

    case, before = "a router already reports", len(failures)
    simulator = Simulator()
    launch(entry)
    stays_simulated(case)
    close_windows()
    simulator.stop()
    row(case, before)

    # Datagrams that are no report do not count as a feed.
    case, before = "only malformed datagrams arrive", len(failures)
    simulator = Simulator("--malformed", "1")
    router_shown(launch(entry), case)
    close_windows()
    simulator.stop()
    row(case, before)

    case, before = "a user unit is active", len(failures)
    stub = os.path.join(os.environ["TMPDIR"], "bin")
    os.makedirs(stub, exist_ok=True)
    with open(os.path.join(stub, "systemctl"), "w") as script:
        script.write('#!/bin/sh\n[ "$*" = "--user is-active --quiet tobrix-agent.service '
                     'tobrix-agent-upnp.service" ]\n')
    os.chmod(os.path.join(stub, "systemctl"), 0o755)
    launch(entry, path=f"{stub}:{os.environ['PATH']}")
    stays_waiting(case)
    close_windows()
    row(case, before)

    case, before = "action 'Nur zuhören'", len(failures)
    launch(entry, action="listen")
    stays_waiting(case)
    close_windows()
    row(case, before)
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    print(f"launcher: {'ok' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    os.environ.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    sys.exit(main())
