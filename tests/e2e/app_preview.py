#!/usr/bin/python3
"""The preview window and its highlight editor, driven as a person would: the tray's
"Capture screen", pointer drags, clicks and keys on the preview page, and what lands in
the save folder and on the clipboard.

    app_preview.py preview <program>   a capture's preview, two marked copies, a newer capture;
                                       then its colours under a light and two dark desktops
    app_preview.py full <program>      a save folder on a small tmpfs that fills up: the
                                       capture and then a marked copy are not written

"full" mounts a tmpfs and so needs root in a private mount namespace (app_preview_full.sh
runs it under `unshare -m`). Runs inside tests/e2e/harness.sh. Exits 0 when everything held,
1 with the reasons on stderr otherwise."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import Failed, expect, near, wait_for, xdotool  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

PRODUCT = desktop.PRODUCT
# A save draws its footer in a page that may wait 30 s; a ceiling for hangs far beyond that.
SAVE_TIMEOUT = 300.0
FRAME = (0x49, 0x5D, 0xCC)

# A window that fills the screen with smooth colours, so that dimmed, unchanged and framed
# pixels can be told apart. Runs as a program of its own.
PATTERN = r"""
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
css = Gtk.CssProvider()
css.load_from_data(b"window { background-image:"
                   b" linear-gradient(to bottom, rgba(25, 230, 50, 0), rgba(25, 230, 50, 0.7)),"
                   b" linear-gradient(to right, #f2331a, #1a4cf2); }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, 800)
w = Gtk.Window(title="Pattern")
w.set_decorated(False)
w.set_default_size(1920, 1080)
w.move(0, 0)
w.connect("destroy", Gtk.main_quit)
w.show_all()
print("ready", flush=True)
Gtk.main()
"""


def show_pattern():
    p = subprocess.Popen([sys.executable, "-c", PATTERN], stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise Failed("the pattern window did not start")
    wait_for("the pattern window", lambda: desktop.window_ids("Pattern"))
    # Drawn: its top corners show the two ends of the horizontal gradient.
    wait_for("the pattern on screen",
             lambda: near(screen_strip(0, 0, 0)[0], (0xF2, 0x33, 0x1A), 8)
             and near(screen_strip(1919, 0, 0)[0], (0x1A, 0x4C, 0xF2), 8))
    return p


class Image:
    """A PNG's pixels, read with GdkPixbuf."""

    def __init__(self, source):
        if isinstance(source, GdkPixbuf.Pixbuf):
            pb = source
        else:
            pb = GdkPixbuf.Pixbuf.new_from_file(source)
        self.width, self.height = pb.get_width(), pb.get_height()
        self.channels, self.stride = pb.get_n_channels(), pb.get_rowstride()
        self.data = pb.get_pixels()

    def at(self, x, y):
        i = y * self.stride + x * self.channels
        return tuple(self.data[i:i + 3])

    def rows(self, top, bottom):
        return [bytes(self.data[y * self.stride:y * self.stride + self.width * self.channels])
                for y in range(top, bottom)]


class Preview:
    """The preview window's page through the accessibility bus."""

    def __init__(self, program):
        self.page = desktop.Page(program.proc.pid, PRODUCT)
        self.Atspi = self.page.Atspi

    def extents(self, node):
        e = self.Atspi.Component.get_extents(node, self.Atspi.CoordType.SCREEN)
        return e.x, e.y, e.width, e.height

    def nodes(self):
        frame = self.page._frame()
        queue = [frame] if frame is not None else []
        while queue:
            node = queue.pop(0)
            try:
                node.clear_cache()
                yield node
                queue.extend(c for c in (node.get_child_at_index(i)
                                         for i in range(node.get_child_count())) if c)
            except GLib.Error:
                continue

    def texts(self):
        """The texts of the page's elements that have text, in document order (breadth first)."""
        out = []
        for node in self.nodes():
            try:
                if node.get_text_iface() is None:
                    continue
                text = self.page.text(node).strip()
            except GLib.Error:
                continue
            if text:
                out.append(text)
        return out

    def wait_text(self, what, check):
        return wait_for(what, lambda: next((t for t in self.texts() if check(t)), None),
                        SAVE_TIMEOUT)

    def button(self, name):
        return self.page.wait("push button", name)

    def press(self, name):
        x, y, w, h = self.extents(self.button(name))
        click_at(x + w // 2, y + h // 2)

    def enabled(self, name):
        return self.page.has_state(self.button(name), self.Atspi.StateType.ENABLED)

    def stage(self):
        return next(n for n in self.nodes() if n.get_role_name() == "landmark")

    def hint(self):
        return wait_for(
            "the editor's hint",
            lambda: next((n for n in self.nodes() if n.get_role_name() == "paragraph" and
                          self.page.text(n).startswith("Drag to draw a rectangle.")), None))

    def canvas(self, image_w, image_h):
        """Where the editor canvas is on screen: (left, top, scale). The canvas is not on the
        accessibility bus; it fills the picture area below the hint (12 px gap), inside the
        stage's padding (16 px above and below, 20 px at the sides), shrunk with its
        proportions kept and centred."""
        sx, sy, sw, sh = self.extents(self.stage())
        hx, hy, hw, hh = self.extents(self.hint())
        left, right = sx + 20, sx + sw - 20
        top, bottom = hy + hh + 12, sy + sh - 16
        scale = min((right - left) / image_w, (bottom - top) / image_h, 1.0)
        return (left + (right - left - image_w * scale) / 2,
                top + (bottom - top - image_h * scale) / 2, scale)


def screen_strip(x, y, half=4):
    """The colours of the screen pixels from x - half to x + half on row y."""
    pb = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), int(x) - half, int(y),
                                    2 * half + 1, 1)
    data, n = pb.get_pixels(), pb.get_n_channels()
    return [tuple(data[i * n:i * n + 3]) for i in range(2 * half + 1)]


def shows_frame(strip):
    """A frame in the frame colour crosses the strip (the capture there is not blue)."""
    return any(b - r > 80 for r, g, b in strip)


def shows_selected(strip):
    """A white frame crosses the strip (nothing else on the canvas is that light)."""
    return any(min(p) > 200 for p in strip)


def click_at(x, y):
    xdotool("mousemove", "--sync", str(int(x)), str(int(y)))
    xdotool("click", "1")


def drag(start, end):
    xdotool("mousemove", "--sync", str(int(start[0])), str(int(start[1])))
    xdotool("mousedown", "1")
    steps = 8
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i / steps
        y = start[1] + (end[1] - start[1]) * i / steps
        xdotool("mousemove", "--sync", str(int(x)), str(int(y)))
        time.sleep(0.02)
    xdotool("mouseup", "1")
    time.sleep(0.2)


def settings_for(folder):
    return json.dumps({"captured_by": "Jo", "save_folder": folder, "delay": False})


def files(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("filler"))


def capture_screen(tray, folder, known):
    """Takes a screen capture from the tray; the new capture's id once its pair is written."""
    tray.click("Capture screen")

    def new_pair():
        ids = {n[:-5] for n in files(folder) if n.endswith(".json") and ".highlight" not in n}
        fresh = ids - known
        return fresh and all(os.path.exists(os.path.join(folder, i + ".png")) for i in fresh) \
            and fresh.pop()
    return wait_for("the capture's pair in the save folder", new_pair, SAVE_TIMEOUT)


def clipboard_image():
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_image()


def shown_saved(preview, folder, capture_id):
    """The preview says where the files went, which they are, and that the image was copied."""
    preview.wait_text("the saved title", lambda t: t == "Saved in " + folder)
    preview.wait_text("the file names", lambda t: capture_id + ".png" in t and
                      capture_id + ".json" in t)
    preview.wait_text("the clipboard line", lambda t: t == "Capture copied to the clipboard.")


def check_marked_copy(folder, capture_id, stem, expected_rects):
    """The marked PNG against the capture: dimmed outside the rectangles, unchanged inside,
    framed in the frame colour, and a footer one line taller than the capture's."""
    capture = Image(os.path.join(folder, capture_id + ".png"))
    marked = Image(os.path.join(folder, stem + ".png"))
    record = json.load(open(os.path.join(folder, stem + ".json")))
    parent = json.load(open(os.path.join(folder, capture_id + ".json")))
    expect("parent digest", record["parent_record_sha256"], parent["record_sha256"])
    expect("png file in the record", record["highlight_png_file"], stem + ".png")
    rects = [(r["x"], r["y"], r["w"], r["h"]) for r in record["rects"]]
    if len(rects) != len(expected_rects):
        raise Failed(f"rectangles {rects}, not ones near {expected_rects}")
    for got, want in zip(rects, expected_rects):
        # The drags were aimed at these image pixels; screen pixels are ~2.7 image pixels.
        if not near(got, want, 6):
            raise Failed(f"rectangle {got} is not the one drawn near {want}")

    width, height = 1920, 1080
    expect("marked copy width", marked.width, width)
    # The footer has one line more, "Highlighted (UTC): ", 15 px at scale 1.
    expect("marked copy footer height", marked.height - height, capture.height - height + 15)
    # The footer's first line ("Captured by: Jo") is drawn alike in both.
    if capture.rows(height, height + 18) != marked.rows(height, height + 18):
        raise Failed("the footer's first line differs from the capture's")
    expect("footer colour", marked.at(5, marked.height - 2), FRAME)

    def inside_any(x, y, margin):
        return any(rx - margin <= x < rx + rw + margin and ry - margin <= y < ry + rh + margin
                   for rx, ry, rw, rh in rects)

    for rx, ry, rw, rh in rects:
        # Inside (away from the rounded corners): the capture's own pixels.
        for x, y in [(rx + rw // 2, ry + rh // 2), (rx + 5, ry + rh // 2), (rx + rw - 6, ry + 5),
                     (rx + rw // 2, ry + rh - 6)]:
            expect(f"pixel {x},{y} inside {rx},{ry},{rw},{rh}", marked.at(x, y), capture.at(x, y))
        # The 3-pixel frame lies wholly outside the rectangle.
        for x, y in [(rx - 1, ry + rh // 2), (rx - 2, ry + rh // 2), (rx - 3, ry + rh // 2),
                     (rx + rw // 2, ry - 2), (rx + rw + 1, ry + rh // 2),
                     (rx + rw // 2, ry + rh + 1)]:
            if not inside_any(x, y, -1):
                expect(f"frame pixel {x},{y}", marked.at(x, y), FRAME)
    # Outside every rectangle and frame: the capture under a 40 % black veil.
    checked = 0
    for y in range(7, height, 97):
        for x in range(11, width, 131):
            if inside_any(x, y, 8):
                continue
            want = tuple(round(c * 0.6) for c in capture.at(x, y))
            if not near(marked.at(x, y), want, 2):
                raise Failed(f"pixel {x},{y} is {marked.at(x, y)}, not the dimmed {want}")
            checked += 1
    if checked < 100:
        raise Failed(f"only {checked} dimmed pixels checked")
    return marked


def open_editor(preview):
    """Presses "Highlight"; the mapping from image pixels to screen pixels of the canvas."""
    preview.press("Highlight")
    left, top, scale = preview.canvas(1920, 1080)
    return lambda x, y: (left + x * scale, top + y * scale)


def highlight_and_save(preview, editor_rects):
    """Opens the editor and draws `editor_rects` (image pixels); returns the canvas mapping."""
    screen = open_editor(preview)
    for x, y, w, h in editor_rects:
        drag(screen(x, y), screen(x + w, y + h))
    return screen


def scenario_preview(program_path):
    """A capture opens its preview; two marked copies are saved beside it; a newer capture
    closes the older preview and its own preview works."""
    folder = tempfile.mkdtemp(prefix="tamberlyn-shots-")
    pattern = show_pattern()
    program = desktop.Program(program_path, settings_for(folder))
    try:
        tray = desktop.Tray()
        capture_id = capture_screen(tray, folder, set())
        wait_for("one window titled with the product name",
                 lambda: len(desktop.window_ids(PRODUCT)) == 1)
        preview = Preview(program)
        shown_saved(preview, folder, capture_id)
        expect("files after the capture", files(folder),
               [capture_id + ".json", capture_id + ".png"])

        # The image shown is the one with the footer: its proportions are the final PNG's.
        final = Image(os.path.join(folder, capture_id + ".png"))
        image = preview.page.wait("image", "Capture")

        def image_has_footer():
            _, _, w, h = preview.extents(image)
            return w > 0 and abs(h - w * final.height / final.width) <= 2
        wait_for("the image with its footer", image_has_footer)

        # Two rectangles; the first is selected by a click and deleted; another one is drawn.
        first, second, third = (100, 120, 400, 300), (700, 500, 500, 250), (1300, 150, 450, 600)
        screen = open_editor(preview)
        # Pointer and key events reach the page by separate ways, so each step waits until the
        # canvas shows the one before: the first rectangle's left frame turns white when it is
        # selected, and goes again when it is deleted.
        frame = screen(first[0] - 1.5, first[1] + first[3] / 2)
        for x, y, w, h in (first, second):
            drag(screen(x, y), screen(x + w, y + h))
        wait_for("the first rectangle's frame", lambda: shows_frame(screen_strip(*frame)))
        click_at(*screen(first[0] + first[2] / 2, first[1] + first[3] / 2))
        wait_for("the first rectangle to be selected",
                 lambda: shows_selected(screen_strip(*frame)))
        xdotool("key", "Delete")
        wait_for("the first rectangle to go", lambda: not shows_frame(
            strip := screen_strip(*frame)) and not shows_selected(strip))
        drag(screen(third[0], third[1]), screen(third[0] + third[2], third[1] + third[3]))
        wait_for("Save to be enabled", lambda: preview.enabled("Save"))
        clipboard_before = clipboard_image()
        preview.press("Save")
        stem = capture_id + ".highlight"
        wait_for("the marked copy's pair",
                 lambda: {stem + ".png", stem + ".json"} <= set(files(folder)), SAVE_TIMEOUT)
        preview.wait_text("the highlight result", lambda t: t.startswith("Highlight saved"))
        preview.wait_text("the highlight's clipboard line",
                          lambda t: t == "Highlight copied to the clipboard.")
        marked = check_marked_copy(folder, capture_id, stem, [second, third])

        # The clipboard holds the marked copy.
        held = wait_for("the marked copy on the clipboard", lambda: (
            (img := clipboard_image()) is not None and img.get_height() == marked.height and img))
        if Image(held).data != marked.data:
            raise Failed("the clipboard's image is not the marked copy")
        if clipboard_before is not None and clipboard_before.get_height() == marked.height:
            raise Failed("the clipboard held an image of the marked copy's size before saving")

        # A second marked copy gets the next name.
        highlight_and_save(preview, [(40, 40, 200, 200)])
        wait_for("Save to be enabled", lambda: preview.enabled("Save"))
        preview.press("Save")
        stem2 = capture_id + ".highlight-2"
        wait_for("the second marked copy",
                 lambda: {stem2 + ".png", stem2 + ".json"} <= set(files(folder)), SAVE_TIMEOUT)
        check_marked_copy(folder, capture_id, stem2, [(40, 40, 200, 200)])

        # A newer capture: the older preview closes, the newer one shows its own capture and
        # its editor still reaches it after the older window went away.
        newer = capture_screen(tray, folder, {capture_id})
        shown_saved(preview, folder, newer)
        wait_for("one preview window", lambda: len(desktop.window_ids(PRODUCT)) == 1)
        preview.press("Highlight")
        preview.hint()
        if not program.running():
            raise Failed("the program ended")
    finally:
        program.close()
        pattern.terminate()
        pattern.wait()
        shutil.rmtree(folder, ignore_errors=True)
    check_appearances(program_path)


# The preview's background (the page's window colour) under each appearance of the desktop: the
# program's added environment, files under its XDG_CONFIG_HOME, and the colour.
DARK = (0x23, 0x23, 0x26)
APPEARANCES = [
    ("the light default", {}, {}, (0xF6, 0xF6, 0xF8)),
    ("the GTK theme Adwaita:dark", {"GTK_THEME": "Adwaita:dark"}, {}, DARK),
    ("the desktop's colour scheme prefer-dark", {"GSETTINGS_BACKEND": "keyfile"},
     {"glib-2.0/settings/keyfile": "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n"},
     DARK),
]
# What the GL driver maps (Mesa and the compiler of its software renderer).
GL_DRIVER = ("libLLVM", "mesa", "libgallium", "_dri.so")


def web_processes(pid):
    """The process ids of WebKit's web processes that the program `pid` started."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    out.append(p)
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def bar_colour(preview):
    """The colour in the bar's padding, left of the line that says where the files went."""
    def saved_line():
        for node in preview.nodes():
            try:
                if node.get_text_iface() and preview.page.text(node).startswith("Saved in "):
                    return node
            except GLib.Error:
                continue
    x, y, w, h = preview.extents(wait_for("the saved line", saved_line))
    return screen_strip(x - 8, y + h // 2, 0)[0]


def check_appearances(program_path):
    """Under each appearance the preview shows its page's colours, and neither the program nor its
    web process (which draws the pages in software) maps a GL driver."""
    for name, env, config_files, colour in APPEARANCES:
        folder = tempfile.mkdtemp(prefix="tamberlyn-shots-")
        program = desktop.Program(program_path, settings_for(folder), env=env,
                                  config_files=config_files)
        try:
            capture_id = capture_screen(desktop.Tray(), folder, set())
            wait_for("the preview", lambda: desktop.window_ids(PRODUCT))
            preview = Preview(program)
            shown_saved(preview, folder, capture_id)
            seen = []
            try:
                wait_for(f"the background {colour} under {name}",
                         lambda: seen.append(bar_colour(preview)) or seen[-1] == colour, 10)
            except Failed as e:
                raise Failed(f"{e}: it is {seen[-1] if seen else 'unknown'}")
            for pid, process in [(program.proc.pid, "the program")] + [
                    (pid, "its web process") for pid in web_processes(program.proc.pid)]:
                with open(f"/proc/{pid}/maps") as f:
                    maps = f.read()
                driver = [d for d in GL_DRIVER if d in maps]
                if driver:
                    raise Failed(f"{process} maps the GL driver ({', '.join(driver)}) under {name}")
        finally:
            program.close()
            shutil.rmtree(folder, ignore_errors=True)


def fill(folder):
    """Fills the file system of `folder` to the last byte."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for size in (65536, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)


def scenario_full(program_path):
    """A save folder on a 2 MiB tmpfs: when it is full the capture's preview says why it was not
    saved; later a marked copy fails the same way, leaves no file, and succeeds once there is
    room again."""
    folder = tempfile.mkdtemp(prefix="tamberlyn-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", folder], check=True)
    pattern = show_pattern()
    program = desktop.Program(program_path, settings_for(folder))
    try:
        tray = desktop.Tray()
        preview = None

        # Full before the capture: the folder check passes (it needs no space), the write fails.
        fill(folder)
        tray.click("Capture screen")
        wait_for("the preview", lambda: desktop.window_ids(PRODUCT), SAVE_TIMEOUT)
        preview = Preview(program)
        preview.wait_text("the failure", lambda t: t.startswith("Capture not saved: "))
        expect("the failure", next(t for t in preview.texts() if t.startswith("Capture not")),
               "Capture not saved: Files not written: No space left on device")
        expect("files after the failed capture", files(folder), [])
        if any(t.startswith("Saving capture") for t in preview.texts()):
            raise Failed("the preview still says it is saving")

        # Room again: a capture is saved; then the folder fills up before a marked copy.
        os.remove(os.path.join(folder, "filler"))
        capture_id = capture_screen(tray, folder, set())
        shown_saved(preview, folder, capture_id)
        highlight_and_save(preview, [(300, 300, 600, 400)])
        wait_for("Save to be enabled", lambda: preview.enabled("Save"))
        fill(folder)
        preview.press("Save")
        error = preview.wait_text("the highlight failure",
                                  lambda t: t.startswith("Highlight not saved: "))
        expect("the highlight failure", error,
               "Highlight not saved: Files not written: No space left on device")
        expect("files after the failed marked copy", files(folder),
               [capture_id + ".json", capture_id + ".png"])
        # The editor keeps its rectangle: Save can be pressed again.
        wait_for("Save to be enabled again", lambda: preview.enabled("Save"))
        os.remove(os.path.join(folder, "filler"))
        preview.press("Save")
        stem = capture_id + ".highlight"
        wait_for("the marked copy after the retry",
                 lambda: {stem + ".png", stem + ".json"} <= set(files(folder)), SAVE_TIMEOUT)
        check_marked_copy(folder, capture_id, stem, [(300, 300, 600, 400)])
        if not program.running():
            raise Failed("the program ended")
    finally:
        program.close()
        pattern.terminate()
        pattern.wait()
        subprocess.run(["umount", folder])
        os.rmdir(folder)


SCENARIOS = {"preview": scenario_preview, "full": scenario_full}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    return desktop.run_with_watcher(sys.argv[1], SCENARIOS[sys.argv[1]],
                                    os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
