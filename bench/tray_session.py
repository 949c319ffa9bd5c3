"""What the start-up and leak benchmarks do with a tray program on a harness desktop
(tests/e2e/harness.sh): start it with a fresh home, wait for its tray, read the memory of the
program with every process it started, and drive Tamberlyn Screenshot as a person would (the
settings window from the tray, screen captures with Ctrl+Shift+3)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

SETTINGS_TITLE = f"{desktop.PRODUCT} settings"
# The settings page is loaded once its first field is there.
SETTINGS_FIELD = ("entry", "Name / initials")

_bus = None


def bus():
    global _bus
    if _bus is None:
        _bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return _bus


def _call(name, path, iface, method, args, reply):
    return bus().call_sync(name, path, iface, method, args, GLib.VariantType.new(reply),
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()


def registered_items():
    """The registered StatusNotifierItems by the process id of their bus name."""
    items = _call(desktop.WATCHER_NAME, desktop.WATCHER_PATH, "org.freedesktop.DBus.Properties",
                  "Get", GLib.Variant("(ss)", (desktop.WATCHER_NAME,
                                               "RegisteredStatusNotifierItems")), "(v)")[0]
    out = {}
    for item in items:
        name = item[:item.index("/")] if "/" in item else item
        try:
            pid = _call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            continue
        out[pid] = item
    return out


def processes(pid):
    """The process and every process it started, alive now."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def memory_kib(pid):
    """(resident, proportional) set size of one process in KiB; zeros once it is gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def tree_memory_kib(pid):
    """(own RSS, RSS of the process with all it started, PSS of the same) in KiB."""
    own = memory_kib(pid)[0]
    rss = pss = 0
    for p in processes(pid):
        r, s = memory_kib(p)
        rss += r
        pss += s
    return own, rss, pss


def fresh_home():
    """A new private home with a Downloads folder (the program's default save folder)."""
    home = tempfile.mkdtemp(prefix="tray-bench-")
    os.makedirs(os.path.join(home, "Downloads"))
    return home


def home_env(home):
    """The environment of a program that keeps everything in `home`."""
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
                XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")


class Run:
    """One program started with a fresh home (with a Downloads folder, the default save folder);
    `settings` (keys of the settings file) are written there first, with that save folder."""

    def __init__(self, argv, settings=None):
        self.home = fresh_home()
        self.save_folder = os.path.join(self.home, "Downloads")
        if settings is not None:
            config = os.path.join(self.home, "config", "org.tamberlyn.screenshot")
            os.makedirs(config)
            with open(os.path.join(config, "settings.json"), "w") as f:
                json.dump(dict({"save_folder": self.save_folder, "daily_update_check": False},
                               **settings), f)
        self.argv = argv
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=home_env(self.home), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.tray = None
        self.last_status = ""

    def wait_tray(self, limit=60):
        """Seconds from launch until the program's tray item has registered."""
        while True:
            items = registered_items()
            if self.proc.pid in items:
                ready = time.monotonic() - self.started
                item = items[self.proc.pid]
                tray = desktop.Tray.__new__(desktop.Tray)
                tray.bus = bus()
                slash = item.index("/")
                tray.name, tray.path = item[:slash], item[slash:]
                tray.menu_path = tray.prop("Menu")
                self.tray = tray
                return ready
            if self.proc.poll() is not None:
                raise SystemExit(f"{self.argv[0]} ended with {self.proc.returncode} "
                                 "before its tray was ready")
            if time.monotonic() - self.started > limit:
                raise SystemExit(f"{self.argv[0]}: no tray after {limit} s")
            time.sleep(0.005)

    def memory(self):
        return tree_memory_kib(self.proc.pid)

    def open_menu(self):
        """What a panel does when a person opens the tray menu: AboutToShow, then "opened"."""
        self.tray._call(self.tray.name, self.tray.menu_path, "com.canonical.dbusmenu",
                        "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        self.tray._call(self.tray.name, self.tray.menu_path, "com.canonical.dbusmenu", "Event",
                        GLib.Variant("(isvu)", (0, "opened", GLib.Variant("i", 0), 0)), None)

    def close_menu(self):
        self.tray._call(self.tray.name, self.tray.menu_path, "com.canonical.dbusmenu", "Event",
                        GLib.Variant("(isvu)", (0, "closed", GLib.Variant("i", 0), 0)), None)

    def open_settings(self):
        """Seconds from the click on "Settings..." until the settings page shows its first field.
        The menu is opened half a second before the click, as a person would open it and move
        to the item."""
        page = desktop.Page(self.proc.pid, SETTINGS_TITLE)
        self.open_menu()
        time.sleep(0.5)
        start = time.monotonic()
        self.tray.click("Settings\u2026")
        self.close_menu()
        desktop.wait_for("the settings page", lambda: page.find(*SETTINGS_FIELD), timeout=60)
        return time.monotonic() - start

    def close_settings(self):
        windows = desktop.wait_for("the settings window",
                                   lambda: desktop.window_ids(SETTINGS_TITLE))
        desktop.xdotool("windowactivate", "--sync", windows[0])
        desktop.xdotool("key", "--clearmodifiers", "alt+F4")
        desktop.wait_for("the settings window to close",
                         lambda: not desktop.window_ids(SETTINGS_TITLE))

    def close_preview(self, limit=60):
        """Closes the preview window a capture opened, as a person would (Alt+F4)."""
        windows = desktop.wait_for("the preview window",
                                   lambda: desktop.window_ids(desktop.PRODUCT), timeout=limit)
        desktop.xdotool("windowactivate", "--sync", windows[0])
        desktop.xdotool("key", "--clearmodifiers", "alt+F4")
        desktop.wait_for("the preview window to close",
                         lambda: not desktop.window_ids(desktop.PRODUCT))

    def capture_screen(self, limit=120):
        """Seconds from Ctrl+Shift+3 until the status line reports the capture saved."""
        before = self.status()
        start = time.monotonic()
        desktop.xdotool("key", "ctrl+shift+3")
        self.wait_saved(before, limit)
        return time.monotonic() - start

    def status(self):
        return self.tray.tooltip().split("\n")[-1]

    def wait_saved(self, before, limit=120):
        """Waits until the status line reports a capture saved, other than `before`."""
        def saved():
            status = self.status()
            if status.startswith("Error"):
                raise SystemExit(f"the capture failed: {status}")
            return status.startswith("Saved ") and status != before

        desktop.wait_for("the capture to be saved", saved, timeout=limit)

    def close(self):
        desktop.stop(self.proc)
        shutil.rmtree(self.home, ignore_errors=True)


def remove_home(home):
    shutil.rmtree(home, ignore_errors=True)


def median(values):
    values = sorted(values)
    n = len(values)
    if not n:
        return float("nan")
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2
