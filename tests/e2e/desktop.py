#!/usr/bin/python3
"""What every desktop run of the program shares: a stand-in for the panel's StatusNotifierWatcher,
the program's tray item and D-Bus menu, the program with a private home, a window's page on the
accessibility bus, xdotool, and waits with a bounded timeout. Scenario scripts import it; runs
inside tests/e2e/harness.sh (DISPLAY and the session bus are set there).

    desktop.py watcher   stands in for the panel's StatusNotifierWatcher"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

PRODUCT = "Tamberlyn Screenshot"
# The ceiling of a wait for something that comes: the tray item, a window, a page's element.
# Far beyond the slowest such wait seen beside a full test run on every core (a step of a
# few seconds took up to 25 there), so that only a hang reaches it.
TIMEOUT = 120.0
# The ceiling of a D-Bus call to the program, which answers on its main loop.
CALL_TIMEOUT_MS = 60_000


# --- the watcher ------------------------------------------------------------------------------

def run_watcher():
    """Owns the watcher name and keeps the list of registered items ("<bus name><path>")."""
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    loop = GLib.MainLoop()

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in items:
                items.append(item)
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_owner_changed(conn, sender, path, iface, signal_name, params):
        # An item whose program has ended leaves the list, as with the panel's
        # watcher, so that a restarted program is the only one listed.
        name, _, new_owner = params.unpack()
        if new_owner == "":
            for item in [i for i in items if i.startswith(name + "/")]:
                items.remove(item)
                conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                 "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))

    def on_bus(conn, name):
        conn.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
        conn.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                              "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                              on_owner_changed)

    def on_name(conn, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *a: loop.quit())
    signal.signal(signal.SIGTERM, lambda *a: loop.quit())
    loop.run()


# --- helpers ----------------------------------------------------------------------------------

class Failed(Exception):
    pass


def wait_for(what, check, timeout=TIMEOUT):
    """Calls check() until it returns something true; fails with `what` after the timeout."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = check()
            if value:
                return value
        except GLib.Error as e:  # the other side is not there yet
            last_error = e
        time.sleep(0.1)
    raise Failed(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))


def expect(what, got, want):
    if got != want:
        raise Failed(f"{what}: got {got!r}, want {want!r}")


def near(a, b, tolerance):
    """Whether two colours differ by at most `tolerance` in every channel."""
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Tray:
    """The program's StatusNotifierItem and its D-Bus menu; with `pid`, the item of
    that process."""

    def __init__(self, pid=None, timeout=TIMEOUT):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.pid = pid
        item = wait_for("the tray item to register", self._registered, timeout)
        slash = item.index("/")
        self.name, self.path = item[:slash], item[slash:]
        self.menu_path = self.prop("Menu")

    def _call(self, name, path, iface, method, args, reply):
        return self.bus.call_sync(name, path, iface, method, args,
                                  GLib.VariantType.new(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)

    def _registered(self):
        v = self._call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
                       "(v)")
        for item in v.unpack()[0]:
            if self.pid is None or self._owner_pid(item[:item.index("/")]) == self.pid:
                return item
        return None

    def _owner_pid(self, name):
        try:
            return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", (name,)), "(u)").unpack()[0]
        except GLib.Error:
            return None

    def prop(self, name):
        v = self._call(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return v.unpack()[0]

    def tooltip(self):
        return self.prop("Title")

    def wait_title(self, check, timeout):
        """Waits for a title (the tooltip) for which check(title) holds and returns it with the
        time.monotonic() it was read, or (None, None) after `timeout` s. The title is read when
        the item signals a new one, and every 100 ms besides, so the waiting costs the program
        next to nothing."""
        found = [None, None]
        loop = GLib.MainLoop()

        def look(*_):
            title = self.tooltip()
            if found[0] is None and check(title):
                found[:] = [title, time.monotonic()]
                loop.quit()
            return GLib.SOURCE_CONTINUE

        sub = self.bus.signal_subscribe(self.name, None, "NewTitle", self.path, None,
                                        Gio.DBusSignalFlags.NONE, look)
        poll = GLib.timeout_add(100, look)
        give_up = GLib.timeout_add(int(timeout * 1000),
                                   lambda: loop.quit() or GLib.SOURCE_CONTINUE)
        try:
            look()
            if found[0] is None:
                loop.run()
        finally:
            self.bus.signal_unsubscribe(sub)
            GLib.source_remove(poll)
            GLib.source_remove(give_up)
        return found[0], found[1]

    def menu(self):
        """The top-level items: dicts with id, type, label, enabled, toggle_type, toggle_state."""
        reply = self._call(self.name, self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _, (_, _, children) = reply.unpack()
        out = []
        for child in children:
            item_id, props, _ = child
            if not props.get("visible", True):
                continue
            out.append({
                "id": item_id,
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "toggle_type": props.get("toggle-type", ""),
                "toggle_state": props.get("toggle-state", -1),
            })
        return out

    def item(self, label):
        for entry in self.menu():
            if entry["label"] == label:
                return entry
        raise Failed(f"no menu item {label!r}")

    def click(self, label):
        entry = self.item(label)
        self._call(self.name, self.menu_path, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)),
                   None)


def quit_program(tray, proc):
    """Chooses "Quit" in the tray menu and expects the program to end with exit code 0. The
    program may end before it answers the click; the bus then reports that it left without a
    reply."""
    try:
        tray.click("Quit")
    except GLib.Error as e:
        if "NoReply" not in str(e) and "disconnected" not in str(e):
            raise
    try:
        code = proc.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failed("Quit did not end the program")
    expect("exit code after Quit", code, 0)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True)


def search_windows(*criteria):
    """The ids of the windows `xdotool search` finds for `criteria`. xdotool ends on the first
    X error, so a window destroyed while it walks the tree cuts its list short, often to
    nothing: such a walk is not an answer, and it walks again."""
    for _ in range(50):
        r = xdotool("search", *criteria)
        if "X Error" not in r.stderr:
            return [w for w in r.stdout.split() if w]
        time.sleep(0.05)
    raise Failed(f"xdotool search {' '.join(criteria)} kept failing: {r.stderr.strip()}")


def window_ids(name):
    return search_windows("--onlyvisible", "--name", "^" + name + "$")


class Program:
    """The program with a private home; stops it on exit when it is still running. `env` adds
    variables to its environment; `config_files` maps paths under its XDG_CONFIG_HOME to the
    texts written there before it starts."""

    def __init__(self, path, settings_json=None, setup_done=False, env=None, config_files=None):
        self.home = tempfile.mkdtemp(prefix="tamberlyn-app-e2e-")
        self.config = os.path.join(self.home, "config", "org.tamberlyn.screenshot")
        if settings_json is not None or setup_done:
            os.makedirs(self.config)
        for name, text in (config_files or {}).items():
            file = os.path.join(self.home, "config", name)
            os.makedirs(os.path.dirname(file), exist_ok=True)
            with open(file, "w") as f:
                f.write(text)
        if settings_json is not None:
            with open(os.path.join(self.config, "settings.json"), "w") as f:
                f.write(settings_json)
        if setup_done:
            open(os.path.join(self.config, "permission-setup-complete"), "w").close()
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), **(env or {}))
        self.proc = subprocess.Popen([path], env=env)

    def settings(self):
        try:
            with open(os.path.join(self.config, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def running(self):
        return self.proc.poll() is None

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.home, ignore_errors=True)


class Page:
    """A window's web page as the accessibility bus shows it."""

    def __init__(self, pid, window_title):
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        self.pid = pid
        self.title = window_title

    def _frame(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_process_id() != self.pid:
                continue
            for k in range(app.get_child_count()):
                frame = app.get_child_at_index(k)
                if frame is not None and frame.get_name() == self.title:
                    return frame
        return None

    def find(self, role, name):
        """The first element of this role and name (breadth first), or None."""
        frame = self._frame()
        queue = [frame] if frame is not None else []
        while queue:
            node = queue.pop(0)
            try:
                node.clear_cache()
                if node.get_role_name() == role and node.get_name() == name:
                    return node
                queue.extend(c for c in (node.get_child_at_index(i)
                                         for i in range(node.get_child_count())) if c)
            except GLib.Error:
                continue
        return None

    def wait(self, role, name):
        return wait_for(f"the {role} {name!r}", lambda: self.find(role, name))

    def has_state(self, element, state):
        element.clear_cache()
        return element.get_state_set().contains(state)

    def checked(self, element):
        return self.has_state(element, self.Atspi.StateType.CHECKED)

    def focus(self, element):
        self.Atspi.Component.grab_focus(element)
        wait_for("the keyboard focus", lambda: self.has_state(element, self.Atspi.StateType.FOCUSED))

    def text(self, element):
        element.clear_cache()
        return self.Atspi.Text.get_text(element, 0, self.Atspi.Text.get_character_count(element))


def stop(proc):
    """Ends a process: SIGTERM, and SIGKILL when it has not ended 10 s later."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def start_watcher():
    w = subprocess.Popen([sys.executable, os.path.abspath(__file__), "watcher"],
                         stdout=subprocess.PIPE, text=True)
    if w.stdout.readline().strip() != "ready":
        raise Failed("the StatusNotifierWatcher did not start")
    return w


def run_with_watcher(name, run, *args):
    """Runs run(*args) with a StatusNotifierWatcher on the session bus; prints "FAILED: ..."
    or "<name>: ok" and returns the exit code."""
    watcher = start_watcher()
    try:
        run(*args)
    except Failed as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        watcher.terminate()
        watcher.wait()
    print(f"{name}: ok")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] != ["watcher"]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    run_watcher()
