#!/usr/bin/python3
"""Drives the program on a harness desktop as a person would: through its tray
menu (the StatusNotifierItem's D-Bus menu), its windows and its settings file.

    app_desktop.py <scenario> <program>  runs one scenario against the program
    app_desktop.py elsewhere <program> <home>  the second X server's part of "server"

Scenarios: tray, start, settings, hotkey, single, server. Each exits 0 when everything held, 1 with the
reasons on stderr otherwise. Runs inside tests/e2e/harness.sh (DISPLAY and the
session bus are set there)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (PRODUCT, WATCHER_NAME, WATCHER_PATH, Failed, Page, Program, Tray,  # noqa: E402
                     expect, quit_program, run_with_watcher, search_windows, stop, wait_for,
                     window_ids, xdotool)
from gi.repository import GLib  # noqa: E402


# --- scenarios --------------------------------------------------------------------------------

MENU = [
    ("standard", "Ready", False, ""),
    ("separator", "", True, ""),
    ("standard", "Capture region", True, ""),
    ("standard", "Capture window", True, ""),
    ("standard", "Capture screen", True, ""),
    ("standard", "3 s delay", True, "checkmark"),
    ("separator", "", True, ""),
    ("standard", "Settings\u2026", True, ""),
    ("standard", "Install preview updates from the dev website", False, ""),
    ("standard", "Quit", True, ""),
]


def scenario_tray(program_path):
    """Menu, tooltip, the settings window, closing it, and Quit."""
    program = Program(program_path)
    try:
        tray = Tray()
        menu = tray.menu()
        expect("menu", [(m["type"], m["label"] if m["type"] != "separator" else "",
                         m["enabled"] if m["type"] != "separator" else True, m["toggle_type"])
                        for m in menu], MENU)
        expect("delay check mark at start", tray.item("3 s delay")["toggle_state"], 0)
        expect("tooltip", tray.tooltip(), f"{PRODUCT}\nReady")

        title = f"{PRODUCT} settings"
        tray.click("Settings\u2026")
        windows = wait_for("the settings window", lambda: window_ids(title))
        # A second click brings the same window forward instead of opening another.
        tray.click("Settings\u2026")
        time.sleep(0.5)
        expect("settings windows after a second click", len(window_ids(title)), 1)

        # Closing the last window leaves the program running in the tray.
        xdotool("windowactivate", "--sync", windows[0])
        xdotool("key", "--clearmodifiers", "alt+F4")
        wait_for("the settings window to close", lambda: not window_ids(title))
        time.sleep(0.5)
        if not program.running():
            raise Failed("closing the settings window ended the program")
        expect("tooltip after closing the window", tray.tooltip(), f"{PRODUCT}\nReady")

        quit_program(tray, program.proc)
    finally:
        program.close()


def scenario_start(program_path):
    """With accessibility off and the permission setup done before, the program starts into the
    tray and opens no window (screen capture is allowed on this X server)."""
    program = Program(program_path, setup_done=True)
    try:
        tray = Tray()
        expect("tooltip", tray.tooltip(), f"{PRODUCT}\nReady")
        time.sleep(2)
        shown = search_windows("--onlyvisible", "--pid", str(program.proc.pid))
        expect("windows shown at start", shown, [])
        quit_program(tray, program.proc)
    finally:
        program.close()


def scenario_settings(program_path):
    """Typing a name stores it normalized; the delay switch and the tray item follow each other."""
    program = Program(program_path)
    try:
        tray = Tray()
        title = f"{PRODUCT} settings"
        tray.click("Settings\u2026")
        window = wait_for("the settings window", lambda: window_ids(title))[0]
        page = Page(program.proc.pid, title)
        name = page.wait("entry", "Name / initials")
        delay = page.wait("toggle button", "3 s delay before each capture")
        # The page has filled its fields from the stored settings.
        wait_for("the save folder field", lambda: page.text(page.find("entry", "Save folder")))

        xdotool("windowactivate", "--sync", window)
        page.focus(name)
        xdotool("type", "--delay", "30", "  Jane Doe  ")
        # Every keystroke saves without rewriting the field; the stored name is
        # trimmed. The last keystrokes may still be on their way: wait for them.
        wait_for("the whole typed text in the name field",
                 lambda: page.text(name) == "  Jane Doe  ")
        wait_for("the typed name in settings.json",
                 lambda: (program.settings() or {}).get("captured_by") == "Jane Doe")
        # Leaving the field rewrites it with the stored name.
        xdotool("key", "Tab")
        wait_for("the field to show the stored name", lambda: page.text(name) == "Jane Doe")

        # The tray item moves the page's switch.
        expect("delay switch at start", page.checked(delay), False)
        tray.click("3 s delay")
        wait_for("delay in settings.json", lambda: (program.settings() or {}).get("delay") is True)
        wait_for("the page's delay switch to follow the tray", lambda: page.checked(delay))
        expect("tray check mark", tray.item("3 s delay")["toggle_state"], 1)

        # The page's switch moves the tray item.
        page.focus(delay)
        xdotool("key", "space")
        wait_for("delay off in settings.json",
                 lambda: (program.settings() or {}).get("delay") is False)
        wait_for("the tray check mark to follow the page",
                 lambda: tray.item("3 s delay")["toggle_state"] == 0)
        expect("stored settings", program.settings(),
               {"captured_by": "Jane Doe", "save_folder": os.path.join(program.home, "Downloads"),
                "delay": False, "daily_update_check": True})
        if not program.running():
            raise Failed("the program ended")
    finally:
        program.close()


def grab_keys(*args, hold=False):
    helper = os.environ["TAMBERLYN_GRAB_KEYS"]
    if hold:
        p = subprocess.Popen([helper, "hold", *args], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        if p.stdout.readline().strip() != "ready":
            raise Failed(f"could not grab {args} first")
        return p
    r = subprocess.run([helper, "probe", *args], capture_output=True, text=True, check=True)
    return dict(line.split() for line in r.stdout.splitlines())


def scenario_hotkey(program_path):
    """A hotkey that another program holds shows in the tooltip; the others are held."""
    holder = grab_keys("ctrl+shift+2", hold=True)
    program = Program(program_path)
    try:
        tray = Tray()
        lines = tray.tooltip().split("\n")
        if len(lines) != 3:
            raise Failed(f"tooltip {lines!r} does not have three lines")
        expect("tooltip line 1", lines[0], PRODUCT)
        expect("tooltip line 3", lines[2], "Ready")
        note = lines[1]
        prefix = "Hotkey not available: Ctrl+Shift+2 ("
        if not (note.startswith(prefix) and note.endswith(")") and len(note) > len(prefix) + 1
                and "," not in note):
            raise Failed(f"tooltip line 2 is {note!r}")
        expect("status item", tray.item("Ready")["enabled"], False)
        # The other two capture hotkeys belong to the program; Escape does not
        # while no capture runs.
        expect("grabs", grab_keys("ctrl+shift+1", "ctrl+shift+3", "Escape"),
               {"ctrl+shift+1": "taken", "ctrl+shift+3": "taken", "Escape": "free"})
        # Presses reach the program without harm.
        xdotool("key", "Escape")
        xdotool("key", "ctrl+shift+1")
        time.sleep(0.5)
        if not program.running():
            raise Failed("a hotkey press ended the program")
    finally:
        program.close()
        holder.stdin.close()
        holder.wait()


def png_bytes(width, height):
    """A white RGB PNG."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + b"\xff" * (3 * width) for _ in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def plant_stage(staging, capture_id):
    """A capture that an earlier run staged and never finished."""
    os.makedirs(staging, exist_ok=True)
    meta = {
        "id": capture_id, "captured_at_utc": "2026-01-02T03:04:05.678Z", "captured_by": "",
        "mode": "monitor",
        "source": {"app_name": "Notes", "process": {"pid": None, "exe_name": None},
                   "window_title": "Notes", "selection": ""},
        "monitor": {"id": 0, "bounds": {"x": 0, "y": 0, "width": 64, "height": 48},
                    "scale_factor": 1.0},
        "client": {"os": "linux", "os_version": "", "app_name": PRODUCT, "app_version": "0",
                   "timezone": "UTC", "timezone_offset_minutes": 0},
    }
    with open(os.path.join(staging, capture_id + ".stage.png"), "wb") as f:
        f.write(png_bytes(64, 48))
    with open(os.path.join(staging, capture_id + ".stage.json"), "w") as f:
        json.dump(meta, f)


ALREADY_RUNNING = ("tamberlyn-screenshot: already running on this display; its settings window "
                   "is shown\n")


def scenario_single(program_path):
    """Two copies started at once for one user and display: one stays in the tray and shows
    its settings window; the other says so on stderr and ends with 0 before it makes a tray
    icon or recovers anything. The capture left staged is finished once."""
    home = tempfile.mkdtemp(prefix="tamberlyn-app-e2e-")
    config = os.path.join(home, "config", "org.tamberlyn.screenshot")
    os.makedirs(config)
    # No window of its own at start: only the second copy's request opens one.
    open(os.path.join(config, "permission-setup-complete"), "w").close()
    staging = os.path.join(home, "data", "org.tamberlyn.screenshot", "staging")
    save = os.path.join(home, "Downloads")
    os.makedirs(save)
    capture_id = "018bcfe5-687b-7abc-8def-0123456789ab"
    plant_stage(staging, capture_id)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    logs = [open(os.path.join(home, f"stderr-{n}"), "w+") for n in range(2)]
    procs = [subprocess.Popen([program_path], env=env, stderr=log) for log in logs]
    try:
        ended = wait_for("one copy to end", lambda: [p for p in procs if p.poll() is not None])
        expect("copies that ended", len(ended), 1)
        second = ended[0]
        first = procs[1 - procs.index(second)]
        expect("exit code of the second copy", second.returncode, 0)
        log = logs[procs.index(second)]
        log.seek(0)
        expect("standard error of the second copy", log.read(), ALREADY_RUNNING)

        title = f"{PRODUCT} settings"
        window = wait_for("the settings window", lambda: window_ids(title))
        expect("settings windows", len(window), 1)
        owner = search_windows("--onlyvisible", "--pid", str(first.pid))
        if window[0] not in owner:
            raise Failed("the settings window is not the running copy's")

        tray = Tray(pid=first.pid)
        wait_for("the recovery's status", lambda: tray.menu()[0]["label"] != "Ready", 120)
        expect("status", tray.menu()[0]["label"], "Recovered 1 unfinished capture(s)")
        expect("save folder", sorted(os.listdir(save)),
               [capture_id + ".json", capture_id + ".png"])
        expect("staging folder", os.listdir(staging), [])
        # Nothing else turns up later: one tray item, one copy running.
        time.sleep(2)
        items = tray._call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
                           "(v)").unpack()[0]
        expect("tray items", len(items), 1)
        expect("copies running", [p.poll() is None for p in procs].count(True), 1)

        quit_program(tray, first)
    finally:
        for p in procs:
            stop(p)
        for log in logs:
            log.close()
        shutil.rmtree(home, ignore_errors=True)


def home_env(home, **extra):
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_DATA_HOME=os.path.join(home, "data"), **extra)


def scenario_server(program_path):
    """One copy per X server: starts that name the harness's X server in other ways (another
    host part, a screen number, a leading zero) ask the running copy for its settings window
    and end; a start on a second X server with the same home runs a copy there."""
    program = Program(program_path, setup_done=True)
    try:
        tray = Tray(pid=program.proc.pid)
        number = os.environ["DISPLAY"][1:]
        title = f"{PRODUCT} settings"
        for display in (f"unix:{number}", f":{number}.0", f":0{number}", f"unix:{number}.0"):
            with tempfile.TemporaryFile("w+") as log:
                start = subprocess.Popen([program_path], stderr=log,
                                         env=home_env(program.home, DISPLAY=display))
                try:
                    wait_for(f"the start on {display} to end (a second copy runs)",
                             lambda: start.poll() is not None, 90)
                finally:
                    stop(start)
                log.seek(0)
                expect(f"exit code of the start on {display}", start.returncode, 0)
                expect(f"standard error of the start on {display}", log.read(), ALREADY_RUNNING)
            window = wait_for("the settings window", lambda: window_ids(title), 90)
            expect(f"settings windows after the start on {display}", len(window), 1)
            owner = search_windows("--onlyvisible", "--pid", str(program.proc.pid))
            if window[0] not in owner:
                raise Failed("the settings window is not the running copy's")
        items = tray._call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
                           "(v)").unpack()[0]
        expect("tray items", len(items), 1)

        # A second X server (with a session bus of its own) in a nested harness.
        harness = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness.sh")
        nested = subprocess.run([harness, "--", sys.executable, os.path.abspath(__file__),
                                 "elsewhere", program_path, program.home],
                                capture_output=True, text=True, timeout=300)
        if nested.returncode != 0:
            raise Failed(f"the copy on a second X server: exit {nested.returncode}\n"
                         f"{nested.stdout}{nested.stderr}")
        if not program.running():
            raise Failed("the first copy ended")
        quit_program(tray, program.proc)
    finally:
        program.close()


def scenario_elsewhere(program_path, home):
    """Run by scenario_server in a nested harness: the program started with the same home as a
    copy on another X server runs here, with its own tray item, until Quit."""
    with tempfile.TemporaryFile("w+") as log:
        proc = subprocess.Popen([program_path], stderr=log, env=home_env(home))
        try:
            tray = Tray(pid=proc.pid)
            time.sleep(1)
            if proc.poll() is not None:
                log.seek(0)
                raise Failed(f"the copy ended with {proc.returncode}: {log.read()!r}")
            quit_program(tray, proc)
        finally:
            stop(proc)
        log.seek(0)
        text = log.read()
        if "already running" in text:
            raise Failed(f"standard error: {text!r}")


SCENARIOS = {"tray": scenario_tray, "start": scenario_start, "settings": scenario_settings,
             "hotkey": scenario_hotkey, "single": scenario_single, "server": scenario_server,
             "elsewhere": scenario_elsewhere}


def main():
    args = sys.argv[1:]
    expected = 3 if args[:1] == ["elsewhere"] else 2
    if len(args) != expected or args[0] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    return run_with_watcher(args[0], SCENARIOS[args[0]], os.path.abspath(args[1]), *args[2:])


if __name__ == "__main__":
    sys.exit(main())
