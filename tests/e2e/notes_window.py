#!/usr/bin/python3
"""A GTK window of another application for the capture runs: known text in
large labels, or one picture shown full screen.

    notes_window.py --title T [--at X,Y] LINE...    the lines as labels, 1000 x 600
    notes_window.py --title T --image PNG           the picture, full screen

Prints "ready" once the window is on screen. Reads commands from standard
input: "set <text>" puts <text> into the first label and prints "done"; the
end of input closes the window. Its application class is "Tamberlyn Notes"."""

import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk, Pango  # noqa: E402

APP_CLASS = "Tamberlyn Notes"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--at", default="100,100")
    parser.add_argument("--image")
    parser.add_argument("lines", nargs="*")
    args = parser.parse_args()

    Gdk.set_program_class(APP_CLASS)
    window = Gtk.Window(title=args.title)
    labels = []
    if args.image:
        window.add(Gtk.Image.new_from_file(args.image))
        window.set_decorated(False)
        window.fullscreen()
    else:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=16)
        box.set_border_width(40)
        attrs = Pango.AttrList()
        attrs.insert(Pango.attr_font_desc_new(Pango.FontDescription("DejaVu Sans 28")))
        for line in args.lines:
            label = Gtk.Label(label=line, xalign=0)
            label.set_attributes(attrs)
            box.pack_start(label, False, False, 0)
            labels.append(label)
        window.add(box)
        window.set_default_size(1000, 600)
        x, y = (int(v) for v in args.at.split(","))
        window.move(x, y)
    window.connect("destroy", Gtk.main_quit)

    def after_drawn(ready, then):
        """Calls then() once a frame drawn while ready() holds has reached the X server:
        what the window shows is then what another client reads from the screen."""
        clock = window.get_frame_clock()
        handler = []

        def painted(c):
            if not ready():
                window.queue_draw()
                return
            c.disconnect(handler[0])
            Gdk.Display.get_default().sync()
            then()
        handler.append(clock.connect("after-paint", painted))
        window.queue_draw()

    def placed():
        """Mapped by the window manager (which places a window before it maps it); a
        picture also fills its monitor."""
        if not args.image:
            return True
        area = window.get_display().get_monitor_at_window(window.get_window()).get_geometry()
        return (window.get_allocated_width(), window.get_allocated_height()) == (
            area.width, area.height)

    def on_map(*_):
        # Reported once the window is placed and its first frame is on the screen.
        after_drawn(placed, lambda: print("ready", flush=True))
        return False
    window.connect("map-event", on_map)

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command, _, text = line.rstrip("\n").partition(" ")
        if command == "set" and labels:
            labels[0].set_text(text)
            # Drawn before the answer goes out.
            after_drawn(lambda: True, lambda: print("done", flush=True))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
