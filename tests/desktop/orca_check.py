#!/usr/bin/python3
"""What the Orca screen reader speaks while a person uses the monitor by the
keyboard. Run by tests/desktop/run.sh inside its own D-Bus session, X
display and runtime folder:

    orca_check.py MONITOR SIMULATOR [CAPTURE_DIR]

Orca runs with a window manager (openbox) and speaks through a
speech-dispatcher of this run's own: its socket, pid file, logs and
configuration lie in the run's folders, it speaks with espeak-ng into
ALSA's null device, and the configuration Orca's environment points at
forbids starting another. What Orca speaks is taken from its own "speech"
log, the one its regression tests read, through a file handler added by a
customization file in a preferences folder of its own.

Each key waits for what Orca says to it, within a bound: for its echo
(Orca speaks Escape, Tab, Return and Alt as they go down), for the words
it must say, and then for a short quiet; the times that remain are the
spans over which the check listens for what must not be said. Keys go in
through xdotool with a person's timing: a modifier goes down, and is
heard, well before its letter, since Qt closes a menu opened by an
instantaneous chord again now and then.

Writes speech.log (every utterance, timestamped) and keys.txt (each key and
what Orca spoke after it) into CAPTURE_DIR when given. Exits 0 when every
check holds, 1 with one line per failed check.
"""
import os
import re
import shutil
import signal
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

# Hands the speech log to a file; Orca loads this from its preferences
# folder as it starts. It also renames the process: "orca --replace", as a
# person restarts a stuck screen reader and as other runs of this check
# once did, SIGKILLs every process of the user named "orca" on the
# machine, and this one is no person's screen reader.
CUSTOMIZATION = """
import ctypes, logging, os
_handler = logging.FileHandler(os.environ["TOBRIX_ORCA_SPEECH"], encoding="utf-8")
_handler.setFormatter(logging.Formatter("%(created).3f %(message)s"))
logging.getLogger("speech").addHandler(_handler)
ctypes.CDLL("libc.so.6").prctl(15, b"orca-tobrix", 0, 0, 0)  # PR_SET_NAME
"""

# The run's own speech-dispatcher: espeak-ng as on a desktop, its sound into
# ALSA's null device, since the machine may have no sound card and no sound
# server (espeak-ng's module then fails to open pulse and the server stops
# answering). No autospawn: a client that cannot reach this server must
# fail, not start one outside the run.
SPEECHD_CONF = """
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "/etc/speech-dispatcher/modules/espeak-ng.conf"
DefaultModule espeak-ng
LanguageDefaultModule "en" "espeak-ng"
DisableAutoSpawn
"""

# Keys Orca echoes as they go down, and how its log writes them.
ECHOED = {"Escape": "escape", "Tab": "tab", "Return": "return", "alt": "left alt"}
# Time allowed for what Orca says to one key, and the quiet after it that
# ends its reading: Orca speaks one reading's parts within milliseconds.
SPEECH_BOUND = 20.0
QUIET = 0.6
# What Orca says as the focus lands on a chart or a panel: its name first.
FOCUS = r" (chart|panel)\.$"
PANEL = r"^Übersicht panel\.$"

failures = []
keys_log = []  # (key, [utterances])


class Deaf(Exception):
    """Orca stopped hearing keys: every check after this one would wait out
    its bound and fail too."""


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Speech:
    """Orca's speech log, read from a mark on. Key echoes are kept apart
    from what Orca reads: they carry the voice's settings after the text."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def entries(self):
        """(kind, text) for every line: kind is "key" or "text"."""
        try:
            with open(self.path, encoding="utf-8") as log:
                text = log.read()
        except FileNotFoundError:
            return []
        found = []
        for line in text.splitlines():
            echo = re.match(r"[\d.]+ SPEECH OUTPUT: '(.*) ' \{.*\}$", line)
            spoken = re.match(r"[\d.]+ SPEECH OUTPUT: '(.*)'( voice=\w+)?$", line)
            if echo:
                found.append(("key", echo.group(1)))
            elif spoken:
                found.append(("text", spoken.group(1)))
        return found

    def since_mark(self, kind="text"):
        return [text for what, text in self.entries()[self.mark:] if what == kind]

    def set_mark(self):
        self.mark = len(self.entries())

    def wait_for(self, pattern, seconds, kind="text"):
        """Waits until something said since the mark matches; tells whether."""
        deadline = time.monotonic() + seconds
        while True:
            if any(re.search(pattern, text) for text in self.since_mark(kind)):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def wait_quiet(self, quiet=QUIET, seconds=SPEECH_BOUND):
        """Waits until Orca has said nothing new for `quiet` seconds."""
        deadline = time.monotonic() + seconds
        count, since = len(self.entries()), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = len(self.entries())
            if now != count:
                count, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return True
        return False


def xdotool(*args, seconds=20):
    try:
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=seconds).stdout
    except subprocess.TimeoutExpired:
        return ""


def press(speech, key, expect=None):
    """Presses a key as a person would and returns what Orca read after it:
    "alt+a" holds Alt down until Orca has heard it, at least 80 ms, before
    the letter, and lets go after it. Waits for the key's echo, then for
    `expect` (a pattern) to be said, then for the quiet after; without
    `expect`, for the quiet alone."""
    speech.set_mark()
    parts = key.split("+")
    for modifier in parts[:-1]:
        xdotool("keydown", modifier)
        time.sleep(0.08)
        if modifier in ECHOED and not speech.wait_for(f"^{ECHOED[modifier]}$", SPEECH_BOUND, "key"):
            xdotool("keyup", modifier)
            raise Deaf(f"{key}: Orca never heard {modifier} go down")
    xdotool("key", "--delay", "60", parts[-1])
    for modifier in reversed(parts[:-1]):
        time.sleep(0.05)
        xdotool("keyup", modifier)
    if parts[-1] in ECHOED and not speech.wait_for(f"^{ECHOED[parts[-1]]}$", SPEECH_BOUND, "key"):
        raise Deaf(f"{key}: Orca never heard the key")
    if expect:
        speech.wait_for(expect, SPEECH_BOUND)
    speech.wait_quiet()
    spoken = speech.since_mark()
    keys_log.append((key, spoken))
    return spoken


def listen(speech, what, seconds, first=None, marked=False):
    """What Orca says in the next `seconds`, or, with `first` (a pattern),
    until `seconds` after that was said: for a check that something is said
    once or not at all. From the mark already set when `marked`."""
    if not marked:
        speech.set_mark()
    if first:
        speech.wait_for(first, SPEECH_BOUND)
    time.sleep(seconds)
    heard = speech.since_mark()
    keys_log.append((what, heard))
    return heard


def joined(spoken):
    return " ".join(spoken)


def main():
    monitor, simulator = sys.argv[1], sys.argv[2]
    capture = sys.argv[3] if len(sys.argv) > 3 else None
    # Inside run.sh's runtime folder, which goes with the run even when
    # this script is killed before it can clean up.
    scratch = tempfile.mkdtemp(prefix="orca-", dir=os.environ.get("XDG_RUNTIME_DIR"))
    processes = []
    speech = Speech(os.path.join(scratch, "speech.log"))
    speechd_log = os.path.join(scratch, "speechd", "speech-dispatcher.log")
    # ctest ends a check that runs too long with SIGTERM: the processes
    # below are ended all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        run(monitor, simulator, scratch, speech, processes)
    except Deaf as deaf:
        alive = "running" if processes and orca_running(processes) else "no longer running"
        failures.append(f"{deaf} (Orca is {alive}); the checks after it were not made")
    finally:
        # The last started first: the window, then Orca, then what they
        # talk to. A process that ignores its SIGTERM (a speech server
        # stuck on its sound) is killed after 5 s.
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # Once Orca has spoken, its speech must have gone through the run's
        # server, which logs each text it hands to the synthesizer.
        if speech.entries() and os.path.exists(speechd_log):
            with open(speechd_log, encoding="utf-8", errors="replace") as log:
                spoken = sum(1 for line in log if "Module speak!" in line)
            check(spoken > 0, "Orca's speech never reached the run's speech-dispatcher")
        if capture:
            os.makedirs(capture, exist_ok=True)
            for name, path in (("speech.log", speech.path), ("speechd.log", speechd_log)):
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(capture, name))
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


def orca_running(processes):
    return any(p.args[0] == "orca" and p.poll() is None for p in processes)


def start(processes, command, log=None, **kwargs):
    output = open(log, "w", encoding="utf-8") if log else subprocess.DEVNULL
    process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, **kwargs)
    processes.append(process)
    return process


def wait_until(done, seconds):
    deadline = time.monotonic() + seconds
    while True:
        if done():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def reports(processes, simulator, seconds):
    return start(processes, [simulator, "--rate", "1", "--duration", str(seconds)] + REPORT)


def start_speech_dispatcher(processes, scratch, env):
    """Starts the run's speech-dispatcher in the foreground and returns its
    address once it listens, or None."""
    config = os.path.join(scratch, "config", "speech-dispatcher")
    logs = os.path.join(scratch, "speechd")
    os.makedirs(config)
    os.makedirs(logs)
    with open(os.path.join(config, "speechd.conf"), "w", encoding="utf-8") as conf:
        conf.write(SPEECHD_CONF)
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "speechd.sock")
    # Log level 4 writes a line for each text handed to the synthesizer.
    server = start(processes, ["speech-dispatcher", "--run-single", "--log-level", "4", "--config-dir", config,
                               "--log-dir", logs, "--pid-file", os.path.join(logs, "speechd.pid"),
                               "--communication-method", "unix_socket", "--socket-path", socket, "--timeout", "0"],
                   log=os.path.join(logs, "stderr.txt"), env=env)
    if not wait_until(lambda: os.path.exists(socket) or server.poll() is not None, 30) or server.poll() is not None:
        return None
    return f"unix_socket:{socket}"


def run(monitor, simulator, scratch, speech, processes):
    env = dict(os.environ, TOBRIX_ORCA_SPEECH=speech.path, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    prefs = os.path.join(scratch, "orca")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "orca-customizations.py"), "w", encoding="utf-8") as custom:
        custom.write(CUSTOMIZATION)

    address = start_speech_dispatcher(processes, scratch, env)
    if not check(address, "the run's speech-dispatcher did not start (its log: speechd.log in the capture)"):
        return
    env["SPEECHD_ADDRESS"] = address

    # openbox manages the screen once it has named itself on the root window.
    start(processes, ["openbox"], env=env)
    if not check(wait_until(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout, 30),
            "openbox never took the screen"):
        return
    # No --replace: run.sh gives the check a PID namespace of its own, in
    # which this is the only Orca, and a person's Orca outside it stays.
    orca_log = os.path.join(scratch, "orca.log")
    start(processes, ["orca", "-u", prefs], log=orca_log, env=env)
    # Orca greets once it listens; without that line the capture is broken.
    if not speech.wait_for(r"Screen reader on", 60):
        with open(orca_log, encoding="utf-8", errors="replace") as log:
            said = " / ".join(log.read().split("\n")[-4:]).strip(" /")
        check(False, f"Orca never said 'Screen reader on': no capture (Orca's output: {said or 'none'})")
        return
    speech.wait_quiet()

    window_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    speech.set_mark()
    start(processes, [monitor], env=window_env)
    found = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{APP_TITLE}$", seconds=30).split()
    if not check(found, "the monitor's window never appeared"):
        return
    feed = reports(processes, simulator, 600)
    xdotool("windowactivate", "--sync", found[0])
    # The window has the focus once Orca has read its focused chart.
    check(speech.wait_for(r" chart\.$", SPEECH_BOUND), f"the window's focus was never read: {speech.since_mark()}")
    speech.wait_quiet()

    # The capture on a widget whose reading is Qt's own: the Datei menu's
    # only item.
    spoken = press(speech, "alt+d", r"Beenden")
    if not check(re.search(r"Beenden", joined(spoken)), f"Alt+D: the menu item 'Beenden' not heard: {spoken}"):
        return
    # The first Escape closes the menu, the second leaves the menu bar.
    press(speech, "Escape", r"^Datei")
    press(speech, "Escape", FOCUS)

    # Tab through charts to both panels; each panel's values, all of them.
    heard = {}
    for _ in range(6):
        spoken = joined(press(speech, "Tab", FOCUS))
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
    spoken = joined(press(speech, "KP_Enter", r"Hardware, "))
    missing = [c for c in STATUS if not re.search(re.escape(c) + r",? \S", spoken)]
    check(not missing, f"where am I on 'Übersicht': missing {missing}")

    # The arrow keys reach each value, read with its place, and lead back.
    spoken = joined(press(speech, "Down", r"von 13"))
    check(re.search(r"Benutzer, ich\W+1 von 13", spoken), f"Down in 'Übersicht' read '{spoken}'")
    spoken = joined(press(speech, "End", r"von 13"))
    check(re.search(r"Hardware, WRT54G >=V2\W+13 von 13", spoken), f"End in 'Übersicht' read '{spoken}'")
    press(speech, "Home", r"von 13")
    spoken = joined(press(speech, "Up", PANEL))
    check(spoken.startswith("Übersicht"), f"Up from the first value did not lead back to the panel: '{spoken}'")

    # The menu sequence that once lost the focus: the Anzeige menu opened,
    # closed, opened again, its last item chosen; then About and back.
    press(speech, "alt+a", r"SNR-Graph")
    press(speech, "Escape", r"^Anzeige")
    press(speech, "alt+a", r"SNR-Graph")
    press(speech, "Up", r"Immer im Vordergrund")
    spoken = joined(press(speech, "Return", PANEL))
    check(spoken.startswith("Übersicht"), f"Return on a menu item: focus not back on 'Übersicht', heard '{spoken}'")
    press(speech, "alt+h", r"Über")
    press(speech, "Return", r"Schließen")
    spoken = joined(press(speech, "Escape", PANEL))
    check("Übersicht" in spoken, f"Escape from About: focus not back on 'Übersicht', heard '{spoken}'")
    spoken = joined(press(speech, "alt+a", r"SNR-Graph"))
    check("SNR-Graph" in spoken, f"Alt+A after About did not open the Anzeige menu: heard '{spoken}'")
    press(speech, "Up", r"Immer im Vordergrund")
    press(speech, "Return", PANEL)  # the window stays on top no longer
    press(speech, "Escape")

    # F10 opens the menu bar, as on GNOME.
    spoken = joined(press(speech, "F10", r"Datei|Beenden"))
    check(re.search("Datei|Beenden", spoken), f"F10 did not open the menu bar: heard '{spoken}'")
    press(speech, "Escape")
    press(speech, "Escape", FOCUS)

    # A focused chart stays silent while reports come in, once a second.
    for _ in range(5):
        spoken = joined(press(speech, "Tab", FOCUS))
        if spoken.startswith("Download"):
            break
    check(spoken.startswith("Download"), f"Tab never came back to the Download chart: '{spoken}'")
    check(re.search(r"\d", spoken), f"the focused chart's value is not read on focus: '{spoken}'")
    chatter = listen(speech, "(20 s of reports)", 20)
    check(not chatter, f"the focused chart spoke during 20 s of reports: {chatter[:5]}")

    # The feed stops: said once, 5 s after the last report, and not again
    # in the next 6 s; it comes back: said once.
    feed.terminate()
    feed.wait(5)
    stopped = listen(speech, "(feed stopped, 6 s on)", 6, r"Kein Bericht seit")
    said = [text for text in stopped if re.search(r"Kein Bericht seit", text)]
    check(len(said) == 1, f"a stopped feed was announced {len(said)} times, not once: {stopped}")
    spoken = joined(press(speech, "Tab", FOCUS))
    check(re.search(r"veraltet", spoken), f"a stale value does not say so: '{spoken}'")
    speech.set_mark()
    feed = reports(processes, simulator, 600)
    back = listen(speech, "(feed back, 3 s on)", 3, r"Bericht", marked=True)
    check(len(back) == 1 and re.search(r"Bericht", joined(back)),
          f"reports coming back were not announced once: {back}")

if __name__ == "__main__":
    sys.exit(main())
