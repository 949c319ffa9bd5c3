#!/usr/bin/python3
"""The first start with accessibility off, on a harness desktop started with --no-a11y:

    guide_setup.py <program> <GTK window with known labels>

The permission-setup page opens at "Allow Accessibility" (screen capture is allowed on this
X server); its button turns the desktop's accessibility support on; the guide sees the grant and
the page moves on to its last step; "Done" writes the setup marker and closes the window; a GTK
window's text can then be read over the accessibility bus. Exits 0 when everything held, 1 with
the reason on stderr otherwise."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as desk  # noqa: E402
from desktop import Failed, expect, wait_for  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

TITLE = "Set up Tamberlyn Screenshot"


def a11y_enabled():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.Status", "IsEnabled")),
                          GLib.VariantType.new("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def find_text(page, text):
    """Whether an element of the page shows exactly this text."""
    frame = page._frame()
    queue = [frame] if frame is not None else []
    while queue:
        node = queue.pop(0)
        try:
            node.clear_cache()
            if "Text" in node.get_interfaces() and page.text(node) == text:
                return True
            queue.extend(c for c in (node.get_child_at_index(i)
                                     for i in range(node.get_child_count())) if c)
        except GLib.Error:
            continue
    return False


def press(page, element):
    page.Atspi.Action.do_action(element, 0)


def run(program_path, fixture_path):
    program = desk.Program(program_path)
    try:
        desk.Tray()
        wait_for("the permission-setup window", lambda: desk.window_ids(TITLE))
        page = desk.Page(program.proc.pid, TITLE)
        page.wait("heading", "Allow Accessibility")
        wait_for("the step line", lambda: find_text(page, "Step 2 of 2"))
        expect("accessibility support before the press", a11y_enabled(), False)

        started = time.monotonic()
        press(page, page.wait("push button", "Turn On Accessibility"))
        page.wait("heading", "You\u2019re ready to capture")
        took = time.monotonic() - started
        print(f"the page moved on {took:.2f} s after the press", file=sys.stderr)
        expect("accessibility support after the press", a11y_enabled(), True)
        # The guide ends one whole second after it saw the grant on its first test (tested
        # with a clock of the test's own in guide_run_test); the press came before that.
        if took < 1.0:
            raise Failed(f"the page moved on after {took:.2f} s")
        marker = os.path.join(program.config, "permission-setup-complete")
        if os.path.exists(marker):
            raise Failed("the setup marker exists before Done")

        press(page, page.wait("push button", "Done"))
        wait_for("the setup marker", lambda: os.path.isfile(marker))
        wait_for("the window to close", lambda: not desk.window_ids(TITLE))
        expect("setup marker size", os.path.getsize(marker), 0)
        if not program.running():
            raise Failed("closing the setup window ended the program")

        # Another program's window text, over the accessibility bus now switched on.
        fixture = subprocess.Popen([fixture_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
        try:
            while fixture.stdout.readline().strip() not in ("ready", ""):
                pass
            label = desk.Page(fixture.pid, "Tamberlyn Fixture")
            wait_for("the fixture's label text",
                     lambda: label.find("label", "First label") is not None)
        finally:
            fixture.stdin.close()
            fixture.terminate()
            fixture.wait()
    finally:
        program.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return desk.run_with_watcher("setup", run, os.path.abspath(sys.argv[1]),
                                 os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
