#!/usr/bin/python3
"""Captures on a harness desktop, driven as a person would: hotkeys and drags with
xdotool, the status line read from the tray item over D-Bus, the clipboard read back
by a separate client, the files and the screen checked pixel by pixel.

    capture_desktop.py <scenario> <program> [<program whose renderer never answers>]
    capture_desktop.py clipboard DIR         writes the clipboard's image as each of
                                             CLIPBOARD_TARGETS gives it into DIR (a client
                                             of its own); exits 3 when there is none

Scenarios:
  screen    Ctrl+Shift+3: the pair, its band, digests, clipboard, empty staging folder
  window    Ctrl+Shift+2 on another application's window: its source and its text
  long_title  Ctrl+Shift+3 with a window in front whose title is megabytes long
  region    Ctrl+Shift+1 on two displays: Escape, a second press, a click and a drag
  delay     the countdown on the display under the pointer; region with delay
  renderer  a renderer that never answers, then the recovery at the next start
  webproc   Ctrl+Shift+3 while the web process of the open windows neither loads nor
            answers (stopped): a fresh process serves the capture's windows
  crash     SIGKILL at random moments during 50 captures, a restart after each, and
            Quit during 5 more
  faults    deleted, unwritable and full save folders
  copies    copies on two X servers with one home: each finishes only its own stage or a
            dead copy's (the second program is the build that holds its text reading)
Runs inside tests/e2e/harness.sh (region and delay with --monitors 2). Each scenario
exits 0 when everything held, 1 with the reasons on stderr otherwise."""

import ctypes
import ctypes.util
import datetime
import difflib
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktop  # noqa: E402
from desktop import Failed, expect, wait_for, xdotool  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402

APP_ID = "org.tamberlyn.screenshot"
BAND = bytes([0x49, 0x5D, 0xCC, 0xFF])
NOTES_CLASS = "Tamberlyn Notes"
NOTES_TITLE = "Evidence Notes"
NOTES_LINES = ["Invoice 4711 paid on Friday", "Quarterly figures 2024"]
NOTES_AT = (100, 100)
NOTES_SIZE = (1000, 600)
CAPTURER = "Jo Tester"
# The footer's link text: the build's default, the product name.
LINK = desktop.PRODUCT
# A capture may take its recognition's whole 10 s budget and the footer page's 30 s wait;
# a ceiling for hangs far beyond that, also beside a full test run on every core.
CAPTURE_TIMEOUT = 300.0


# --- the program and its folders ----------------------------------------------------------

class App:
    """The program with a private home that outlives restarts, and its tray item."""

    def __init__(self, program, delay=False, home=None, env=None):
        """With `home`, the program shares that home (another copy's) and leaves it in place
        when closed; `env` adds variables to its environment."""
        self.program = program
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="tamberlyn-capture-e2e-")
        self.save = os.path.join(self.home, "Evidence")
        self.config = os.path.join(self.home, "config", APP_ID)
        self.staging = os.path.join(self.home, "data", APP_ID, "staging")
        self.extra_env = env or {}
        if self.own_home:
            os.makedirs(self.save)
            os.makedirs(self.config)
            self.write_settings(delay)
        self.proc = None
        self.tray = None
        self.before = None

    def write_settings(self, delay):
        with open(os.path.join(self.config, "settings.json"), "w") as f:
            json.dump({"captured_by": CAPTURER, "save_folder": self.save, "delay": delay,
                       "daily_update_check": False}, f)

    def start(self, program=None):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), **self.extra_env)
        self.proc = subprocess.Popen([program or self.program], env=env)
        self.tray = desktop.Tray(pid=self.proc.pid)
        self.before = "Ready"
        return self

    def status(self):
        """The whole status text: the tooltip's last line (the item may show it cut)."""
        return self.tray.tooltip().split("\n")[-1]

    def status_item(self):
        return self.tray.menu()[0]["label"]

    def key(self, *keys):
        """Presses keys; the status before is the one wait_status waits to change."""
        self.before = self.status()
        xdotool("key", *keys)

    def wait_status(self, what, check, timeout=CAPTURE_TIMEOUT):
        """Waits until the status is new (not the one before the last key, or "Ready" after
        a start) and check(status) holds; returns the status."""
        seen = []

        def probe():
            text = self.status()
            if not seen or seen[-1] != text:
                seen.append(text)
            return text if text != self.before and check(text) else None
        try:
            return wait_for(what, probe, timeout)
        except Failed as e:
            raise Failed(f"{e}; the status went {seen!r}") from None

    def wait_saved(self, timeout=CAPTURE_TIMEOUT):
        """Waits for "Saved <id>.png, ..." or an error; returns the id of a saved capture."""
        text = self.wait_status("the capture to end",
                                lambda t: t.startswith("Saved ") or t.startswith("Error"), timeout)
        m = re.fullmatch(r"Saved ([0-9a-f-]{36})\.png, copied to the clipboard", text)
        if not m:
            raise Failed(f"status after the capture: {text!r}")
        expect("status item", self.status_item(), text)
        return m.group(1)

    def windows(self):
        """The program's windows on screen: mapped, and with a visible area (a window waiting
        for its page's first frame is mapped without one)."""
        shown = desktop.search_windows("--onlyvisible", "--pid", str(self.proc.pid))
        return [w for w in shown if has_area(int(w))]

    def quit(self):
        desktop.quit_program(self.tray, self.proc)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # Files.
    def saved_files(self):
        return sorted(os.listdir(self.save))

    def staged_files(self):
        return sorted(os.listdir(self.staging)) if os.path.isdir(self.staging) else []

    def staged_ids(self):
        """The ids of the captures staged now, sorted."""
        return [n[:36] for n in self.staged_files() if n.endswith(".stage.json")]

    def expect_nothing_written(self, what):
        expect(f"save folder after {what}", self.saved_files(), [])
        expect(f"staging folder after {what}", self.staged_files(), [])


_x = None


def has_area(window):
    """Whether the X window's bounding shape is not empty."""
    global _x
    if _x is None:
        xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
        xext.XShapeGetRectangles.restype = ctypes.c_void_p
        xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
        # A window may go between the listing and the question: its error is ignored.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        xlib.XSetErrorHandler(handler)
        _x = (xlib, xext, xlib.XOpenDisplay(None), handler)
    xlib, xext, display, _ = _x
    count, ordering = ctypes.c_int(0), ctypes.c_int(0)
    rects = xext.XShapeGetRectangles(display, window, 0, ctypes.byref(count),
                                     ctypes.byref(ordering))  # 0: ShapeBounding
    if rects:
        xlib.XFree(rects)
    return count.value > 0


def geometry(window):
    """(x, y, width, height) of an X window's inside, in root coordinates."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    fields = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        m = re.search(r"^\s*" + key + r":\s+(-?\d+)", out, re.M)
        if not m:
            raise Failed(f"no geometry for window {window}: {out!r}")
        fields[key] = int(m.group(1))
    return tuple(fields.values())


class Notes:
    """Another application's window with known text (notes_window.py)."""

    def __init__(self, title=NOTES_TITLE, at=NOTES_AT, lines=NOTES_LINES):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "notes_window.py"), "--title", title,
             "--at", "%d,%d" % at, *lines],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise Failed("the notes window did not open")

    def set_first_line(self, text):
        self.proc.stdin.write(f"set {text}\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "done":
            raise Failed("the notes window did not change its text")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def set_wm_name(window, title, encoding="UTF8_STRING"):
    """Gives an X window the title `title` (bytes) in WM_NAME of type `encoding` and takes
    its _NET_WM_NAME away, as a client of its own: a title of megabytes does not fit on a
    command line."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_int]
    x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise Failed("no X display for the title")
    try:
        atom = lambda name: x.XInternAtom(display, name.encode(), 0)  # noqa: E731
        wm_name = 39  # XA_WM_NAME
        x.XDeleteProperty(display, int(window), atom("_NET_WM_NAME"))
        x.XChangeProperty(display, int(window), wm_name, atom(encoding), 8, 0, title, len(title))
        x.XSync(display, 0)
    finally:
        x.XCloseDisplay(display)


# --- records --------------------------------------------------------------------------------

def sha256(data):
    return hashlib.sha256(data).hexdigest()


def utc_ms(text):
    """Seconds since the epoch of a record time "%Y-%m-%dT%H:%M:%S.%fZ"."""
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def verify_pair(folder, capture_id):
    """Reads "<id>.png" and "<id>.json", recomputes every digest of the record from the
    files and returns the record; fails on any mismatch."""
    with open(os.path.join(folder, capture_id + ".png"), "rb") as f:
        png = f.read()
    with open(os.path.join(folder, capture_id + ".json"), "rb") as f:
        raw = f.read()
    if not raw.endswith(b"}\n") or raw.endswith(b"}\n\n"):
        raise Failed(f"{capture_id}.json does not end with the closing brace and one line feed")
    rec = json.loads(raw)
    expect(f"{capture_id}: id", rec["id"], capture_id)
    expect(f"{capture_id}: png_file", rec["png_file"], capture_id + ".png")
    expect(f"{capture_id}: png_sha256", rec["png_sha256"], sha256(png))
    expect(f"{capture_id}: ocr_text_sha256", rec["ocr_text_sha256"],
           sha256(rec["ocr_text"].encode()))
    expect(f"{capture_id}: a11y_text_sha256", rec["a11y_text_sha256"],
           sha256(rec["a11y_text"].encode()))
    covered = [rec["id"], rec["captured_at_utc"], rec["captured_by"], rec["mode"],
               rec["source"]["app_name"], rec["source"]["window_title"], rec["url"],
               rec["ocr_text_sha256"], rec["a11y_text_sha256"], rec["png_sha256"]]
    expect(f"{capture_id}: record_sha256", rec["record_sha256"],
           sha256("\n".join(covered).encode()))
    return rec


# --- pixels ---------------------------------------------------------------------------------

def rgba(pixbuf):
    return pixbuf if pixbuf.get_has_alpha() else pixbuf.add_alpha(False, 0, 0, 0)


class Pixels:
    """An image's RGBA rows."""

    def __init__(self, pixbuf):
        self.pixbuf = pixbuf = rgba(pixbuf)
        self.width, self.height = pixbuf.get_width(), pixbuf.get_height()
        self.stride = pixbuf.get_rowstride()
        self.data = pixbuf.get_pixels()

    @classmethod
    def of_file(cls, path):
        return cls(GdkPixbuf.Pixbuf.new_from_file(path))

    @classmethod
    def of_bytes(cls, data):
        loader = GdkPixbuf.PixbufLoader()
        loader.write(data)
        loader.close()
        return cls(loader.get_pixbuf())

    @classmethod
    def of_screen(cls, x, y, w, h):
        """What the X server shows now."""
        Gtk.init_check(None)
        return cls(Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h))

    def row(self, y, x=0, w=None):
        w = self.width - x if w is None else w
        start = y * self.stride + x * 4
        return self.data[start:start + w * 4]

    def pixel(self, x, y):
        return self.row(y, x, 1)


def expect_same_pixels(what, a, b, ax=0, ay=0, bx=0, by=0, w=None, h=None):
    """The w x h area at (ax, ay) of a equals the one at (bx, by) of b."""
    w = a.width - ax if w is None else w
    h = a.height - ay if h is None else h
    for y in range(h):
        if a.row(ay + y, ax, w) != b.row(by + y, bx, w):
            raise Failed(f"{what}: row {y} differs")


def band_lines_text(pixels, top, height):
    """The text of the footer band, as the tesseract command reads it (4 times enlarged)."""
    band = pixels.pixbuf.new_subpixbuf(0, top, pixels.width, height)
    big = band.scale_simple(pixels.width * 4, height * 4, GdkPixbuf.InterpType.HYPER)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "band.png")
        big.savev(path, "png", [], [])
        # One thread: the command's thread pool only waits on a busy machine.
        r = subprocess.run(["tesseract", path, "-", "-l", "eng", "--psm", "6"],
                           capture_output=True, text=True,
                           env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return [line.strip() for line in r.stdout.splitlines() if line.strip()]


def expect_line(what, lines, want):
    """One of the recognized lines begins with `want`, up to a character or two."""
    best = max((difflib.SequenceMatcher(None, line[:len(want)], want).ratio() for line in lines),
               default=0)
    if best < 0.9:
        raise Failed(f"{what}: no footer line reads {want!r} in {lines!r}")


def expect_band(what, png, top, band_height, lines):
    """Rows top.. of the PNG are the footer: #495DCC where no text is, and the lines."""
    pad = 13
    for y in range(top, top + band_height):
        if png.row(y, 0, pad) != BAND * pad or png.row(y, png.width - pad, pad) != BAND * pad:
            raise Failed(f"{what}: the band's padding is not #495DCC at row {y}")
    # Below the last line's text the band is plain.
    for y in range(top + band_height - 6, top + band_height):
        if png.row(y) != BAND * png.width:
            raise Failed(f"{what}: the band's bottom row {y} is not plain #495DCC")
    text = band_lines_text(png, top, band_height)
    expect(f"{what}: number of lines", len(text), len(lines))
    for line in lines:
        expect_line(what, text, line)
    # The link text closes the last line.
    if difflib.SequenceMatcher(None, text[-1][-len(LINK):], LINK).ratio() < 0.9:
        raise Failed(f"{what}: the last line {text[-1]!r} does not end with {LINK!r}")


def footer_height(lines):
    """The band's height at scale 1 when the link shares the last line: 11 to the first
    line, 15 between lines, 18 below the last."""
    return 11 + (lines - 1) * 15 + 18


# What another program pastes: the PNG as it was saved, and the image converted to a
# format without compression.
CLIPBOARD_TARGETS = {"image/png": "clipboard.png", "image/bmp": "clipboard.bmp"}


def read_clipboard():
    """The clipboard's image as another program gets it for each of CLIPBOARD_TARGETS
    (target: bytes), or None when it holds none."""
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([sys.executable, os.path.abspath(__file__), "clipboard", tmp],
                           capture_output=True, text=True, timeout=desktop.TIMEOUT)
        if r.returncode == 3:
            return None
        if r.returncode != 0:
            raise Failed(f"the clipboard client failed: {r.stderr.strip()}")
        held = {}
        for target, name in CLIPBOARD_TARGETS.items():
            with open(os.path.join(tmp, name), "rb") as f:
                held[target] = f.read()
        return held


def clipboard_client(out):
    Gtk.init_check(None)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    for target, name in CLIPBOARD_TARGETS.items():
        data = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
        if data is None or data.get_length() <= 0:
            return 3
        with open(os.path.join(out, name), "wb") as f:
            f.write(data.get_data())
    return 0


# --- drags ----------------------------------------------------------------------------------

def drag(x0, y0, x1, y1):
    xdotool("mousemove", str(x0), str(y0))
    xdotool("mousedown", "1")
    for i in range(1, 5):
        xdotool("mousemove", str(x0 + (x1 - x0) * i // 4), str(y0 + (y1 - y0) * i // 4))
    xdotool("mouseup", "1")


def screen_pixel(x, y):
    return list(Pixels.of_screen(x, y, 1, 1).pixel(0, 0))


def wait_overlay_drawn(before, x=500, y=500):
    """Waits until the overlay shows the frozen screen under its shade, as a person waits
    to see it before dragging: the pixel at (x, y), `before` when frozen, darkened by the
    shade (30 % black). Until then the overlay's page may not take the pointer yet."""
    want = [round(v * 0.7) for v in before[:3]]
    wait_for("the overlay to show the frozen screen",
             lambda: all(abs(a - b) <= 2 for a, b in zip(screen_pixel(x, y)[:3], want)))


# A capture's windows may need a web process started first: beside a full test run on every
# core that can take many seconds.
WINDOW_TIMEOUT = 1.5 * desktop.TIMEOUT


def wait_windows(app, count, what):
    return wait_for(what, lambda: (lambda w: w if len(w) == count else None)(app.windows()),
                    timeout=WINDOW_TIMEOUT)


def wait_no_windows(app, what):
    wait_for(what, lambda: not app.windows())


def window_title(window):
    return xdotool("getwindowname", window).stdout.strip()


def wait_preview(app):
    """A saved capture ends with its preview as the program's only window; returns it."""
    def probe():
        shown = app.windows()
        return shown if len(shown) == 1 and window_title(shown[0]) == desktop.PRODUCT else None
    return wait_for("the preview as the only window", probe)[0]


def close_window(app, window):
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "--clearmodifiers", "alt+F4")
    wait_no_windows(app, "the window to close")


# --- scenarios ------------------------------------------------------------------------------

def scenario_screen(program, _):
    """Ctrl+Shift+3 on a 1920 x 1080 screen that shows another application's text, with the
    program's settings window open over it."""
    notes = Notes()
    app = App(program).start()
    try:
        xdotool("mousemove", "1500", "900")
        screen = Pixels.of_screen(0, 0, 1920, 1080)
        settings_title = f"{desktop.PRODUCT} settings"
        app.tray.click("Settings\u2026")
        settings = wait_for("the settings window", lambda: desktop.window_ids(settings_title))[0]
        settings_frame = geometry(settings)
        before = time.time()
        app.key("ctrl+shift+3")
        capture_id = app.wait_saved()
        after = time.time()
        # The settings window was out of the picture and is back where it was.
        expect("settings window after the capture", desktop.window_ids(settings_title),
               [settings])
        expect("settings window frame", geometry(settings), settings_frame)

        expect("save folder", app.saved_files(), [capture_id + ".json", capture_id + ".png"])
        expect("staging folder", app.staged_files(), [])
        rec = verify_pair(app.save, capture_id)
        if not before - 1 <= utc_ms(rec["captured_at_utc"]) <= after:
            raise Failed(f"capture time {rec['captured_at_utc']} is outside the run")
        expect("mode", rec["mode"], "monitor")
        expect("captured_by", rec["captured_by"], CAPTURER)
        expect("source", (rec["source"]["app_name"], rec["source"]["window_title"],
                          rec["source"]["selection"]),
               (NOTES_CLASS, NOTES_TITLE, "frontmost_unchecked"))
        expect("monitor bounds", rec["monitor"]["bounds"],
               {"x": 0, "y": 0, "width": 1920, "height": 1080})
        for line in NOTES_LINES:
            if line not in rec["ocr_text"]:
                raise Failed(f"recognized text {rec['ocr_text']!r} lacks {line!r} "
                             f"(ocr {rec['ocr']!r})")

        # The image is the screen; the band below it carries the footer's lines.
        png = Pixels.of_file(os.path.join(app.save, capture_id + ".png"))
        band = footer_height(3)
        expect("PNG size", (png.width, png.height), (1920, 1080 + band))
        expect_same_pixels("the capture against the screen without the program's windows", png,
                           screen, h=1080)
        expect_band("footer", png, 1080, band, [
            f"Captured by: {CAPTURER}", f"Time (UTC): {rec['captured_at_utc']}",
            f"Source: {NOTES_CLASS} · {NOTES_TITLE}"])

        # Another program gets the final image from the clipboard.
        # The PNG it pastes is the saved file byte for byte; another format carries the
        # same pixels.
        clip = read_clipboard()
        if clip is None:
            raise Failed("the clipboard holds no image")
        expect("the clipboard's PNG digest", sha256(clip["image/png"]), rec["png_sha256"])
        bmp = Pixels.of_bytes(clip["image/bmp"])
        expect("clipboard BMP size", (bmp.width, bmp.height), (png.width, png.height))
        expect_same_pixels("the clipboard's BMP against the saved PNG", bmp, png)
        if app.proc.poll() is not None:
            raise Failed("the program ended")
    finally:
        app.close()
        notes.close()


def capture_notes_window(app, notes, what):
    """Ctrl+Shift+2 with the notes window in front: the record names it, its process and
    its text; returns the capture's id."""
    app.key("ctrl+shift+2")
    capture_id = app.wait_saved()
    rec = verify_pair(app.save, capture_id)
    exe = os.path.basename(os.readlink(f"/proc/{notes.proc.pid}/exe"))
    expect(f"mode {what}", rec["mode"], "window")
    expect(f"source {what}", rec["source"], {
        "app_name": NOTES_CLASS, "process": {"pid": notes.proc.pid, "exe_name": exe},
        "window_title": NOTES_TITLE, "selection": "frontmost"})
    expect(f"accessibility reason {what}", rec["a11y"]["reason"], "")
    for line in [NOTES_TITLE, *NOTES_LINES]:
        if line not in rec["a11y_text"]:
            raise Failed(f"accessibility text {what} {rec['a11y_text']!r} lacks {line!r}")
    return capture_id


def scenario_window(program, _):
    """Ctrl+Shift+2 with another application's window in front; then with that window
    claiming the process of another window behind it, and claiming no process."""
    notes = Notes()
    app = App(program).start()
    decoy = None
    try:
        # The window as it is now: the preview opens over it once the capture is taken.
        w, h = NOTES_SIZE
        notes_window = desktop.window_ids(NOTES_TITLE)[0]
        x, y, _, _ = geometry(notes_window)
        window = Pixels.of_screen(x, y, w, h)
        capture_id = capture_notes_window(app, notes, "in front")

        # The window's own area, with the band below.
        png = Pixels.of_file(os.path.join(app.save, capture_id + ".png"))
        expect("PNG size", (png.width, png.height), (w, h + footer_height(3)))
        expect_same_pixels("the capture against the window", png, window, h=h)
        expect("staging folder", app.staged_files(), [])

        # The process is the one the X server knows for the window's client, whatever
        # _NET_WM_PID says: the client writes it, and may name another process or none.
        decoy = Notes(title="Decoy Notes", at=(300, 300), lines=["Nothing to see here"])
        for what, claim in (
                ("with the decoy's pid", ["-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                                          str(decoy.proc.pid)]),
                ("without a pid", ["-remove", "_NET_WM_PID"])):
            close_window(app, wait_preview(app))
            subprocess.run(["xprop", "-id", notes_window, *claim], check=True)
            xdotool("windowactivate", "--sync", notes_window)
            capture_notes_window(app, notes, what)
        wait_preview(app)
    finally:
        app.close()
        notes.close()
        if decoy:
            decoy.close()


# About 4 MiB of title: line ends, accents, signs outside the BMP; more than the
# footer draws by far, and more than 4,000,000 bytes.
LONG_TITLE = ("Évidence 😀 notes\r\nline · " * 140_000).encode()


def scenario_long_title(program, _):
    """Ctrl+Shift+3 while the window in front has a WM_NAME of megabytes: saved (the time it
    takes is measured by bench/long_title_bench.sh), the record keeps the whole title, the
    footer draws three lines of it."""
    notes = Notes()
    app = App(program).start()
    try:
        set_wm_name(desktop.window_ids(NOTES_TITLE)[0], LONG_TITLE)
        xdotool("mousemove", "1500", "900")
        start = time.monotonic()
        app.key("ctrl+shift+3")
        capture_id = app.wait_saved()
        print(f"long_title: {len(LONG_TITLE)} bytes of title, saved after "
              f"{time.monotonic() - start:.2f} s", flush=True)
        rec = verify_pair(app.save, capture_id)
        title = LONG_TITLE.decode().replace("\r\n", "\n")
        if rec["source"]["window_title"] != title:
            raise Failed(f"the record's title ({len(rec['source']['window_title'])} characters) "
                         f"is not the window's ({len(title)})")
        expect("app name", rec["source"]["app_name"], NOTES_CLASS)
        # Captured by, time and three full lines of source; the link on a line of its own.
        png = Pixels.of_file(os.path.join(app.save, capture_id + ".png"))
        expect("PNG size", (png.width, png.height), (1920, 1080 + footer_height(6)))
    finally:
        app.close()
        notes.close()


def scenario_region(program, _):
    """Ctrl+Shift+1 with two displays: Escape, a second press and a click end the capture
    without a file; a drag on overlay 0 saves the region as it was when frozen."""
    if os.environ.get("TAMBERLYN_E2E_MONITORS") != "2":
        raise Failed("the region scenario runs on two displays (harness.sh --monitors 2)")
    notes = Notes()
    app = App(program).start()
    try:
        ready = app.status()
        unshaded = screen_pixel(500, 500)
        # Two overlays, each covering its display; the first has the keyboard.
        app.key("ctrl+shift+1")
        overlays = wait_windows(app, 2, "two region overlays")
        frames = sorted((geometry(w), w) for w in overlays)
        expect("overlay frames", [f for f, _ in frames],
               [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)])
        wait_for("overlay 0 to take the keyboard",
                 lambda: xdotool("getwindowfocus").stdout.strip() == frames[0][1])
        xdotool("key", "Escape")
        wait_no_windows(app, "Escape to close the overlays")
        app.expect_nothing_written("Escape")

        app.key("ctrl+shift+1")
        wait_windows(app, 2, "the overlays again")
        app.key("ctrl+shift+1")
        wait_no_windows(app, "a second Ctrl+Shift+1 to close the overlays")
        app.expect_nothing_written("a second Ctrl+Shift+1")

        # Pressed twice at once, the freeze's late result is dropped: no overlay opens.
        xdotool("key", "ctrl+shift+1", "ctrl+shift+1")
        time.sleep(3)
        expect("windows after a double press", app.windows(), [])

        # A click as soon as the overlays are on screen reaches the page: a panel shows
        # with its page, never before it can take the pointer.
        app.key("ctrl+shift+1")
        wait_windows(app, 2, "the overlays for a click")
        xdotool("mousemove", "600", "400")
        xdotool("click", "1")
        wait_no_windows(app, "a click to close the overlays")
        app.expect_nothing_written("a click without a drag")
        expect("status after the captures that ended without a file", app.status(), ready)

        # The drag comes well after the freeze; the capture keeps the freeze's time.
        frozen_screen = Pixels.of_screen(0, 0, 1920, 1080)
        before = time.time()
        app.key("ctrl+shift+1")
        wait_windows(app, 2, "the overlays for a drag")
        frozen = time.time()
        wait_overlay_drawn(unshaded)
        time.sleep(1.5)
        dragged = time.time()
        drag(700, 450, 150, 150)  # right to left: the same rectangle
        capture_id = app.wait_saved()
        rec = verify_pair(app.save, capture_id)
        taken = utc_ms(rec["captured_at_utc"])
        if not before - 1 <= taken <= frozen:
            raise Failed(f"capture time {rec['captured_at_utc']} is not the freeze's "
                         f"(drag at {dragged:.3f})")
        expect("mode", rec["mode"], "region")
        png = Pixels.of_file(os.path.join(app.save, capture_id + ".png"))
        expect("PNG size", (png.width, png.height), (550, 300 + footer_height(3)))
        expect_same_pixels("the region against the frozen screen", png, frozen_screen,
                           bx=150, by=150, h=300)
        expect("staging folder", app.staged_files(), [])
    finally:
        app.close()
        notes.close()


def scenario_delay(program, _):
    """With the delay on, the countdown shows centred on the display under the pointer and
    the capture follows 3 s later; a region is captured again after its countdown."""
    if os.environ.get("TAMBERLYN_E2E_MONITORS") != "2":
        raise Failed("the delay scenario runs on two displays (harness.sh --monitors 2)")
    notes = Notes()
    app = App(program, delay=True).start()
    try:
        # The countdown lasts 3 s whether or not its page has loaded; on a busy machine the
        # program's first page can take longer than that (the web engine and its process
        # start with the first window). A window opened and closed before keeps them running.
        settings_title = f"{desktop.PRODUCT} settings"
        app.tray.click("Settings\u2026")
        settings = wait_for("the settings window", lambda: desktop.window_ids(settings_title))[0]
        close_window(app, settings)

        # Screen: the pointer is on the right display.
        xdotool("mousemove", "2500", "300")
        before = time.time()
        app.key("ctrl+shift+3")
        panel = wait_windows(app, 1, "the countdown panel")[0]
        expect("countdown frame", geometry(panel), (1920 + 960 - 60, 540 - 60, 120, 120))
        capture_id = app.wait_saved()
        rec = verify_pair(app.save, capture_id)
        if utc_ms(rec["captured_at_utc"]) < before + 3:
            raise Failed(f"captured at {rec['captured_at_utc']}, less than 3 s after the key")
        expect("captured display", rec["monitor"]["bounds"],
               {"x": 1920, "y": 0, "width": 1920, "height": 1080})
        close_window(app, wait_preview(app))

        # Region: the screen changes during the countdown; the new content is saved.
        notes.set_first_line("Before the countdown 12345")
        unshaded = screen_pixel(500, 500)
        app.key("ctrl+shift+1")
        wait_windows(app, 2, "the region overlays")
        wait_overlay_drawn(unshaded)
        # Taken before the drag: the countdown starts with the button's release, after this.
        dragged = time.time()
        drag(110, 110, 710, 330)
        panel = wait_windows(app, 1, "the countdown panel after the drag")[0]
        expect("countdown frame", geometry(panel), (960 - 60, 540 - 60, 120, 120))
        notes.set_first_line("After the countdown 67890")
        changed = Pixels.of_screen(110, 110, 600, 220)
        capture_id = app.wait_saved()
        rec = verify_pair(app.save, capture_id)
        taken = utc_ms(rec["captured_at_utc"])
        if taken < dragged + 2.9:
            raise Failed(f"captured at {rec['captured_at_utc']} ({taken:.3f}), not after the "
                         f"countdown (drag at {dragged:.3f})")
        if "67890" not in rec["ocr_text"]:
            raise Failed(f"recognized text {rec['ocr_text']!r} is not the changed screen")
        png = Pixels.of_file(os.path.join(app.save, capture_id + ".png"))
        expect("PNG size", (png.width, png.height), (600, 220 + footer_height(3)))
        wait_preview(app)
        expect_same_pixels("the region against the screen after the countdown", png,
                           changed, h=220)
    finally:
        app.close()
        notes.close()


def scenario_renderer(program, silent_program):
    """A footer page that never answers: after 30 s the capture fails and stays staged; the
    next start finishes it."""
    notes = Notes()
    app = App(program).start(silent_program)
    try:
        started = time.monotonic()
        app.key("ctrl+shift+3")
        app.wait_status("the render to give up",
                        lambda t: t.startswith("Error") or t.startswith("Saved"))
        waited = time.monotonic() - started
        expect("status", app.status(), "Error: Footer renderer did not answer")
        if waited < 30:
            raise Failed(f"the render gave up after {waited:.1f} s, before 30 s")
        staged = app.staged_files()
        if len(staged) != 2 or not staged[0].endswith(".stage.json"):
            raise Failed(f"staging folder {staged!r} does not hold one stage")
        capture_id = staged[0][:36]
        expect("save folder", app.saved_files(), [])
        app.quit()

        app.start()
        app.wait_status("the recovery", lambda t: True)
        expect("status", app.status(), "Recovered 1 unfinished capture(s)")
        expect("save folder", app.saved_files(), [capture_id + ".json", capture_id + ".png"])
        expect("staging folder", app.staged_files(), [])
        rec = verify_pair(app.save, capture_id)
        expect("texts of a recovered capture",
               (rec["url"], rec["url_source"], rec["url_reason"], rec["a11y_text"],
                rec["a11y"]["reason"]),
               ("", "none", "recovered_after_restart", "", "recovered_after_restart"))
        if NOTES_LINES[0] not in rec["ocr_text"]:
            raise Failed(f"recognized text {rec['ocr_text']!r} is not the staged image's")
        if read_clipboard() is not None:
            raise Failed("the recovery put an image on the clipboard")
    finally:
        app.close()
        notes.close()


# WebKit's web processes, by the 15 characters of their name the kernel keeps; the program is
# the only one of the run that starts them.
WEB_PROCESS = "WebKitWebProc"


def scenario_webproc(program, _):
    """A web process that stops answering without a word, as one that WebKit ends under load
    without telling the program: the settings window's process is stopped, then a screen is
    captured. The capture's windows would wait in it forever; instead the program gives the
    process up, and the capture is saved with its preview."""
    notes = Notes()
    app = App(program).start()
    stopped = []
    try:
        app.tray.click("Settings\u2026")
        wait_for("the settings window", lambda: desktop.window_ids(f"{desktop.PRODUCT} settings"))
        serving = wait_for("one web process", lambda: (lambda p: p if len(p) == 1 else None)(
            running_of_run(WEB_PROCESS)))
        os.kill(serving[0], signal.SIGSTOP)
        stopped.append(serving[0])
        app.key("ctrl+shift+3")
        capture_id = app.wait_saved()
        expect("save folder", app.saved_files(), [capture_id + ".json", capture_id + ".png"])
        verify_pair(app.save, capture_id)
        running = running_of_run(WEB_PROCESS)
        if serving[0] in running:
            raise Failed("the stopped web process was left running")
        expect("web processes after the capture", len(running), 1)
        # The settings window is back, its page loaded again in the fresh process.
        wait_for("the settings window again",
                 lambda: desktop.window_ids(f"{desktop.PRODUCT} settings"))
        if app.proc.poll() is not None:
            raise Failed("the program ended")
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        app.close()
        notes.close()


def running_of_run(prefix):
    """Processes of this run (the harness's marker) whose name starts with prefix."""
    marker = ("TAMBERLYN_E2E_RUN=" + os.environ.get("TAMBERLYN_E2E_RUN", "")).encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2]
        if name.startswith(prefix) and state != "Z":
            found.append(int(pid))
    return found


def expect_whole_pairs(app, verified):
    """Only whole pairs and no part file in the save folder; new pairs verify."""
    names = app.saved_files()
    parts = [n for n in names if n.endswith(".tamberlyn-part")]
    if parts:
        raise Failed(f"part files left in the save folder: {parts}")
    ids = {n[:-5] for n in names if n.endswith(".json")}
    pngs = {n[:-4] for n in names if n.endswith(".png")}
    if ids != pngs:
        raise Failed(f"half pairs in the save folder: {sorted(ids ^ pngs)}")
    for capture_id in sorted(ids - verified):
        verify_pair(app.save, capture_id)
        verified.add(capture_id)


def scenario_crash(program, _, kills=50, quits=5):
    """SIGKILL at random moments during captures, a restart after each; then Quit at random
    moments, which ends the program with 0 whatever its workers are doing."""
    seed = int(os.environ.get("TAMBERLYN_E2E_SEED", str(int(time.time()))))
    rnd = random.Random(seed)
    print(f"crash: seed {seed}", flush=True)
    notes = Notes()
    app = App(program).start()
    verified = set()
    moments = []
    try:
        # One whole capture tells how long one takes here.
        started = time.monotonic()
        app.key("ctrl+shift+3")
        app.wait_saved()
        span = (time.monotonic() - started) * 1.2
        for i, end in enumerate(["kill"] * kills + ["quit"] * quits):
            app.key("ctrl+shift+3")
            moment = rnd.uniform(0, span)
            moments.append(moment)
            time.sleep(moment)
            what = f"{end} {i} at {moment:.2f} s"
            if end == "kill":
                app.kill()
            else:
                app.quit()
            pending = [n[:36] for n in app.staged_files() if n.endswith(".stage.json")]
            # A stage whose record was written already is only removed, not counted.
            unfinished = [i for i in pending
                          if not os.path.exists(os.path.join(app.save, i + ".json"))]

            app.start()
            # Every capture that was staged is finished by this start's recovery.
            if unfinished:
                app.wait_status(f"the recovery of {unfinished}", lambda t: True)
                expect(f"status after {what}", app.status(),
                       f"Recovered {len(unfinished)} unfinished capture(s)")
            wait_for(f"the recovery to remove the stages after {what}",
                     lambda: not [n for n in app.staged_files() if n.endswith(".stage.json")])
            for capture_id in pending:
                if not os.path.exists(os.path.join(app.save, capture_id + ".json")):
                    raise Failed(f"{what}: staged capture {capture_id} was not finished")
            expect_whole_pairs(app, verified)
        app.quit()
        expect_whole_pairs(app, set())
        # Nothing of the ended programs lives on.
        wait_for("the web processes of the ended programs to end",
                 lambda: not running_of_run("WebKit"))
        print(f"crash: {kills} kills and {quits} quits between {min(moments):.2f} and "
              f"{max(moments):.2f} s (a capture took {span / 1.2:.2f} s), {len(verified)} pairs "
              f"saved", flush=True)
    except Failed as e:
        raise Failed(f"{e} (seed {seed})")
    finally:
        app.close()
        notes.close()


def scenario_copies(program, held_program):
    """A copy of the program per X server, both with one home: a capture of the first copy,
    whose text reading the held build keeps waiting, stays staged while on a second X server
    a third copy is killed with its own capture staged and a second copy starts. The second
    copy finishes the killed copy's capture only; the first copy then saves its own capture
    with the texts it read, and nobody reports it as recovered or already there."""
    release = os.path.join(tempfile.mkdtemp(prefix="tamberlyn-hold-"), "release")
    notes = Notes()
    first = App(held_program, env={"TAMBERLYN_E2E_HOLD": release}).start()
    try:
        first.key("ctrl+shift+2")
        own = wait_for("the first copy's capture to be staged", first.staged_ids,
                       CAPTURE_TIMEOUT)
        expect("stages of the first copy", len(own), 1)

        other = subprocess.run(
            [os.path.join(HERE, "harness.sh"), "--", sys.executable, os.path.abspath(__file__),
             "copies_other", program, held_program, first.home],
            capture_output=True, text=True, timeout=540)
        sys.stdout.write(other.stdout)
        if other.returncode != 0:
            raise Failed(f"on the second X server: {other.stderr.strip()}")
        expect("stages after the second copy's start", first.staged_ids(), own)
        expect("status of the first copy while its text is read", first.status(), "Ready")

        open(release, "w").close()
        expect("the first copy's capture", first.wait_saved(), own[0])
        rec = verify_pair(first.save, own[0])
        expect("accessibility reason", rec["a11y"]["reason"], "")
        for line in NOTES_LINES:
            if line not in rec["a11y_text"]:
                raise Failed(f"accessibility text {rec['a11y_text']!r} lacks {line!r}")
        if rec["url_reason"] == "recovered_after_restart":
            raise Failed("the first copy's capture was recovered by another copy")
        expect("staging folder", first.staged_files(), [])
    finally:
        first.close()
        notes.close()
        shutil.rmtree(os.path.dirname(release), ignore_errors=True)


def scenario_copies_other(program, held_program, home):
    """The second X server of the copies scenario, with the first copy's home: a third copy
    (held) stages a capture and is killed; a second copy then finishes that capture alone."""
    notes = Notes()
    held = set(App(program, home=home).staged_ids())
    third = App(held_program, home=home,
                env={"TAMBERLYN_E2E_HOLD": os.path.join(home, "never-released")}).start()
    second = None
    try:
        third.key("ctrl+shift+2")
        dead = wait_for("the third copy's capture to be staged",
                        lambda: sorted(set(third.staged_ids()) - held), CAPTURE_TIMEOUT)
        expect("stages of the third copy", len(dead), 1)
        third.kill()

        second = App(program, home=home).start()
        second.wait_status("the second copy's recovery", lambda t: True)
        expect("status of the second copy", second.status(), "Recovered 1 unfinished capture(s)")
        expect("stages left to their copy", second.staged_ids(), sorted(held))
        rec = verify_pair(second.save, dead[0])
        expect("texts of the killed copy's capture", (rec["url_reason"], rec["a11y"]["reason"]),
               ("recovered_after_restart", "recovered_after_restart"))
        second.quit()
    finally:
        third.close()
        if second:
            second.close()
        notes.close()


def in_private_mounts():
    """Runs this scenario again in a mount namespace of its own (root only), so that its
    file systems are seen by nobody else; returns False when that is not possible."""
    if os.geteuid() != 0 or os.environ.get("TAMBERLYN_E2E_PRIVATE_MOUNTS"):
        return False
    if shutil.which("unshare") is None:
        return False
    env = dict(os.environ, TAMBERLYN_E2E_PRIVATE_MOUNTS="1")
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                        *sys.argv], env=env)
    sys.exit(r.returncode)


def mount_tmpfs(path, options):
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tamberlyn-e2e", path], check=True)


def scenario_faults(program, _):
    """A deleted, an unwritable and (as root) a full save folder."""
    private = os.environ.get("TAMBERLYN_E2E_PRIVATE_MOUNTS") == "1"
    notes = Notes()
    app = App(program).start()
    try:
        xdotool("mousemove", "1500", "900")
        # Deleted: nothing starts.
        os.rmdir(app.save)
        app.key("ctrl+shift+3")
        app.wait_status("the deleted folder's error", lambda t: t.startswith("Error"))
        expect("status", app.status(), f"Error: Save folder does not exist: {app.save}")
        expect("staging folder", app.staged_files(), [])
        os.mkdir(app.save)

        # Unwritable: nothing starts.
        if private:
            mount_tmpfs(app.save, "ro,size=1m")
        else:
            os.chmod(app.save, 0o555)
        app.key("ctrl+shift+1")
        prefix = f"Error: Cannot write to save folder {app.save}: "
        app.wait_status("the unwritable folder's error", lambda t: t.startswith(prefix))
        expect("windows", app.windows(), [])
        expect("staging folder", app.staged_files(), [])
        if private:
            subprocess.run(["umount", app.save], check=True)
        else:
            os.chmod(app.save, 0o755)
        expect("save folder", app.saved_files(), [])

        if not private:
            print("faults: a full disk needs root; left out", flush=True)
            return
        # Full at the final write: the capture stays staged and is finished at the next
        # start, once there is room.
        mount_tmpfs(app.save, "size=16k")
        app.key("ctrl+shift+3")
        app.wait_status("the full folder's error", lambda t: t.startswith("Error") or
                        t.startswith("Saved"))
        expect("status", app.status(), "Error: Files not written: No space left on device")
        expect("save folder", app.saved_files(), [])
        staged = app.staged_files()
        if len(staged) != 2:
            raise Failed(f"staging folder {staged!r} does not hold one stage")
        capture_id = staged[0][:36]
        app.quit()
        subprocess.run(["mount", "-o", "remount,size=64m", app.save], check=True)
        app.start()
        app.wait_status("the recovery", lambda t: True)
        expect("status", app.status(), "Recovered 1 unfinished capture(s)")
        expect("save folder", app.saved_files(), [capture_id + ".json", capture_id + ".png"])
        verify_pair(app.save, capture_id)
        expect("staging folder", app.staged_files(), [])
        app.quit()
    finally:
        app.close()
        notes.close()


SCENARIOS = {"screen": scenario_screen, "window": scenario_window,
             "long_title": scenario_long_title, "region": scenario_region,
             "delay": scenario_delay, "renderer": scenario_renderer, "crash": scenario_crash,
             "faults": scenario_faults, "copies": scenario_copies,
             "webproc": scenario_webproc}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "clipboard":
        return clipboard_client(sys.argv[2])
    if len(sys.argv) == 5 and sys.argv[1] == "copies_other":
        return desktop.run_with_watcher(sys.argv[1], scenario_copies_other,
                                        *[os.path.abspath(p) for p in sys.argv[2:4]], sys.argv[4])
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == "faults":
        in_private_mounts()
    programs = [os.path.abspath(p) for p in sys.argv[2:]] + [None]
    return desktop.run_with_watcher(sys.argv[1], SCENARIOS[sys.argv[1]], programs[0], programs[1])


if __name__ == "__main__":
    sys.exit(main())
