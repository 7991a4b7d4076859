#!/usr/bin/python3
"""What the Orca screen reader speaks while a person uses the monitor by the
keyboard. Run by tests/desktop/run.sh inside its own D-Bus session and X
display:

    orca_check.py MONITOR SIMULATOR [CAPTURE_DIR]

Orca runs with a window manager (openbox) and with speech output switched
off; what it would speak is taken from its own "speech" log, the one its
regression tests read, through a file handler added by a customization file
in a preferences folder of its own. Keys go in through xdotool with a
person's timing: a modifier goes down well before its letter, since Qt
closes a menu opened by an instantaneous chord again now and then.

Writes speech.log (every utterance, timestamped) and keys.txt (each key and
what Orca spoke after it) into CAPTURE_DIR when given. Exits 0 when every
check holds, 1 with one line per failed check.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

APP_TITLE = "tobrix Router Monitor"
VOLUME = [f"{row}, {column}" for row in ("Gesamt", "Abzurechnen", "Sitzung")
          for column in ("Gesendet", "Empfangen", "Summe")]
STATUS = ["Benutzer", "Status", "SSID", "BSSID", "Kanal", "Datenrate", "Signal", "Rauschen", "SNR",
          "Externe IP", "Laufzeit", "Firmware", "Hardware"]
# Values the simulator is told to send, so that each can be found whole.
REPORT = ["--user", "ich", "--state", "Connected", "--ssid", "heimnetz", "--bssid", "00:1a:2b:3c:4d:5e",
          "--channel", "6", "--public-ip", "203.0.113.7", "--build", "4711", "--hw-rev", "2", "--seed", "7"]

# Hands the speech log to a file; Orca loads this from its preferences folder.
CUSTOMIZATION = """
import logging, os
_handler = logging.FileHandler(os.environ["TOBRIX_ORCA_SPEECH"], encoding="utf-8")
_handler.setFormatter(logging.Formatter("%(created).3f %(message)s"))
logging.getLogger("speech").addHandler(_handler)
"""

failures = []
keys_log = []  # (key, [utterances])


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Speech:
    """Orca's speech log, read from a mark on."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8") as log:
                text = log.read()
        except FileNotFoundError:
            return []
        spoken = []
        for line in text.splitlines():
            found = re.match(r"([\d.]+) SPEECH OUTPUT: '(.*)'( voice=\w+)?$", line)
            if found:
                spoken.append((float(found.group(1)), found.group(2)))
        return spoken

    def since_mark(self):
        return [text for _, text in self.lines()[self.mark:]]

    def set_mark(self):
        self.mark = len(self.lines())

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(re.search(pattern, text) for text in self.since_mark()):
                return True
            time.sleep(0.1)
        return False


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout


def press(speech, key, settle=1.5):
    """Presses a key as a person would and returns what Orca spoke after it.
    "alt+a" holds Alt down 80 ms before the letter and lets go after it."""
    speech.set_mark()
    parts = key.split("+")
    for modifier in parts[:-1]:
        xdotool("keydown", modifier)
        time.sleep(0.08)
    xdotool("key", "--delay", "60", parts[-1])
    for modifier in reversed(parts[:-1]):
        time.sleep(0.05)
        xdotool("keyup", modifier)
    time.sleep(settle)
    spoken = speech.since_mark()
    keys_log.append((key, spoken))
    return spoken


def joined(spoken):
    return " ".join(spoken)


def main():
    monitor, simulator = sys.argv[1], sys.argv[2]
    capture = sys.argv[3] if len(sys.argv) > 3 else None
    scratch = tempfile.mkdtemp(prefix="tobrix-orca-")
    processes = []
    speech = Speech(os.path.join(scratch, "speech.log"))
    try:
        run(monitor, simulator, scratch, speech, processes)
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if capture:
            os.makedirs(capture, exist_ok=True)
            if os.path.exists(speech.path):
                shutil.copy(speech.path, os.path.join(capture, "speech.log"))
            with open(os.path.join(capture, "keys.txt"), "w", encoding="utf-8") as table:
                for key, spoken in keys_log:
                    table.write(f"{key}\t{' | '.join(spoken)}\n")
        shutil.rmtree(scratch, ignore_errors=True)
    for key, spoken in keys_log:
        print(f"orca: {key:>14} -> {' | '.join(spoken)}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"orca: {'ok' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


def start(processes, command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    processes.append(process)
    return process


def reports(processes, simulator, seconds):
    return start(processes, [simulator, "--rate", "1", "--duration", str(seconds)] + REPORT)


def run(monitor, simulator, scratch, speech, processes):
    env = dict(os.environ, TOBRIX_ORCA_SPEECH=speech.path)
    prefs = os.path.join(scratch, "orca")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "orca-customizations.py"), "w", encoding="utf-8") as custom:
        custom.write(CUSTOMIZATION)

    start(processes, ["openbox"], env=env)
    time.sleep(1)
    start(processes, ["orca", "--replace", "-u", prefs], env=env)
    # Orca greets once it listens; without that line the capture is broken.
    if not check(speech.wait_for(r"Screen reader on", 30), "Orca never said 'Screen reader on': no capture"):
        return

    window_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    start(processes, [monitor], env=window_env)
    found = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{APP_TITLE}$").split()
    if not check(found, "the monitor's window never appeared"):
        return
    feed = reports(processes, simulator, 600)
    xdotool("windowactivate", "--sync", found[0])
    time.sleep(3)

    # The capture on a widget whose reading is Qt's own: the Datei menu's
    # only item.
    spoken = press(speech, "alt+d")
    if not check(re.search(r"Beenden", joined(spoken)), f"Alt+D: the menu item 'Beenden' not heard: {spoken}"):
        return
    # The first Escape closes the menu, the second leaves the menu bar.
    press(speech, "Escape")
    press(speech, "Escape")

    # Tab through charts to both panels; each panel's values, all of them.
    heard = {}
    for _ in range(6):
        spoken = joined(press(speech, "Tab"))
        for title in ("Download", "Upload", "Datenvolumen", "Übersicht"):
            if spoken.startswith(title) and title not in heard:
                heard[title] = spoken
        if "Übersicht" in heard:
            break
    for title, captions in (("Datenvolumen", VOLUME), ("Übersicht", STATUS)):
        spoken = heard.get(title, "")
        check(spoken, f"Tab never reached '{title}'")
        missing = [c for c in captions if not re.search(re.escape(c) + r",? \S", spoken)]
        check(not missing, f"Tab to '{title}': {len(captions) - len(missing)} of {len(captions)} values heard, "
              f"missing {missing}")
        if title == "Übersicht" and not missing:
            where = [spoken.find(c + ",") for c in captions]
            check(where == sorted(where), f"'{title}' values out of screen order: {spoken}")

    # "Where am I" on the focused panel reads the values too.
    spoken = joined(press(speech, "KP_Enter"))
    missing = [c for c in STATUS if not re.search(re.escape(c) + r",? \S", spoken)]
    check(not missing, f"where am I on 'Übersicht': missing {missing}")

    # The arrow keys reach each value, read with its place, and lead back.
    spoken = joined(press(speech, "Down"))
    check(re.search(r"Benutzer, ich\W+1 von 13", spoken), f"Down in 'Übersicht' read '{spoken}'")
    spoken = joined(press(speech, "End"))
    check(re.search(r"Hardware, WRT54G >=V2\W+13 von 13", spoken), f"End in 'Übersicht' read '{spoken}'")
    press(speech, "Home")
    spoken = joined(press(speech, "Up"))
    check(spoken.startswith("Übersicht"), f"Up from the first value did not lead back to the panel: '{spoken}'")

    # The menu sequence that once lost the focus: the Anzeige menu opened,
    # closed, opened again, its last item chosen; then About and back.
    for key in ("alt+a", "Escape", "alt+a", "Up"):
        press(speech, key)
    spoken = joined(press(speech, "Return"))
    check(spoken.startswith("Übersicht"), f"Return on a menu item: focus not back on 'Übersicht', heard '{spoken}'")
    press(speech, "alt+h", 1.0)
    press(speech, "Return", 2.0)
    spoken = joined(press(speech, "Escape", 2.5))
    check("Übersicht" in spoken, f"Escape from About: focus not back on 'Übersicht', heard '{spoken}'")
    spoken = joined(press(speech, "alt+a"))
    press(speech, "Up")
    press(speech, "Return")  # the window stays on top no longer
    press(speech, "Escape", 0.5)

    # F10 opens the menu bar, as on GNOME.
    spoken = joined(press(speech, "F10"))
    check(re.search("Datei|Beenden", spoken), f"F10 did not open the menu bar: heard '{spoken}'")
    press(speech, "Escape")
    press(speech, "Escape")

    # A focused chart stays silent while reports come in, once a second.
    for _ in range(5):
        spoken = joined(press(speech, "Tab"))
        if spoken.startswith("Download"):
            break
    check(spoken.startswith("Download"), f"Tab never came back to the Download chart: '{spoken}'")
    check(re.search(r"\d", spoken), f"the focused chart's value is not read on focus: '{spoken}'")
    speech.set_mark()
    time.sleep(20)
    chatter = speech.since_mark()
    keys_log.append(("(20 s of reports)", chatter))
    check(not chatter, f"the focused chart spoke during 20 s of reports: {chatter[:5]}")

    # The feed stops: said once; it comes back: said once.
    feed.terminate()
    feed.wait(5)
    speech.set_mark()
    time.sleep(14)
    stopped = speech.since_mark()
    keys_log.append(("(feed stopped, 14 s)", stopped))
    said = [text for text in stopped if re.search(r"Kein Bericht seit", text)]
    check(len(said) == 1, f"a stopped feed was announced {len(said)} times, not once: {stopped}")
    spoken = joined(press(speech, "Tab", 1.0))
    check(re.search(r"veraltet", spoken), f"a stale value does not say so: '{spoken}'")
    speech.set_mark()
    feed = reports(processes, simulator, 600)
    time.sleep(4)
    back = speech.since_mark()
    keys_log.append(("(feed back, 4 s)", back))
    check(len(back) == 1 and re.search(r"Bericht", joined(back)),
          f"reports coming back were not announced once: {back}")


if __name__ == "__main__":
    sys.exit(main())
