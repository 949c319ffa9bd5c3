"""When a capture's windows show their content, measured on the screen itself (run by
bench/window_timing_bench.sh inside tests/e2e/harness.sh).

The root window is painted in two colours (LEFT up to x = SPLIT, RIGHT beyond), so every window
of a capture shows something known: the region overlay the frozen screen under its 30 % shade,
the countdown its numerals, the preview the captured screen scaled down, where the right colour
lies left of SPLIT. A few pixels of the root window are read straight from the X server
(XGetImage through ctypes, a fraction of a millisecond a read) in a tight loop from the moment
just before `xdotool key`; nothing here waits on the program.

  overlay     Ctrl+Shift+1 until the frozen screen shows shaded at one point (first change of
              the pixel, then its content); the first capture after start and warm ones
              (Escape between them); `flameshot gui` the same way, first and warm
  countdown   Ctrl+Shift+3 with the delay on: when each numeral appears (the middle of the
              panel, told apart by its pixels) and how long it stays, against the capture
              time in the record (the shutter)
  preview     Ctrl+Shift+3: until the preview shows the captured image at one point, and
              whether anything else (an empty window) showed there before
"""

import ctypes
import ctypes.util
import datetime
import glob
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

W, H = 1920, 1080
SPLIT = 1500
LEFT = (0x30, 0x70, 0xC0)
RIGHT = (0xE0, 0x90, 0x20)
OVERLAY_POINT = (300, 800)       # below the hint, left of the split
PREVIEW_POINT = (1260, 470)      # the desktop is LEFT there, the preview's image RIGHT
NUMERAL = (W // 2 - 18, H // 2 - 26, 36, 52)  # inside the countdown's ring
APP_ID = "org.tamberlyn.screenshot"


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Pixels of the root window, read from the X server."""

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XCreateGC.restype = ctypes.c_void_p
        x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
        x.XCreatePixmap.restype = ctypes.c_ulong
        x.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint]
        x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        x.XSetWindowBackgroundPixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise SystemExit("no X display")
        self.root = x.XDefaultRootWindow(self.d)

    def paint_desktop(self):
        """The root window's background: LEFT up to SPLIT, RIGHT beyond."""
        x, d = self.x, self.d
        pixmap = x.XCreatePixmap(d, self.root, W, H, 24)
        gc = x.XCreateGC(d, pixmap, 0, None)
        for colour, left, width in ((LEFT, 0, SPLIT), (RIGHT, SPLIT, W - SPLIT)):
            x.XSetForeground(d, gc, (colour[0] << 16) | (colour[1] << 8) | colour[2])
            x.XFillRectangle(d, pixmap, gc, left, 0, width, H)
        x.XSetWindowBackgroundPixmap(d, self.root, pixmap)
        x.XClearWindow(d, self.root)
        x.XSync(d, 0)

    def area(self, left, top, width, height):
        """The bytes of a rectangle, 4 a pixel (blue, green, red, unused)."""
        img = self.x.XGetImage(self.d, self.root, left, top, width, height, 0xFFFFFFFF, 2)
        if not img:
            return b""
        i = img.contents
        data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        rows = b"".join(data[r * i.bytes_per_line:r * i.bytes_per_line + width * 4]
                        for r in range(height))
        self.x.XDestroyImage(img)
        return rows

    def pixel(self, point):
        b = self.area(point[0], point[1], 1, 1)
        return (b[2], b[1], b[0]) if b else None


def near(a, b, tolerance=10):
    return a is not None and all(abs(p - q) <= tolerance for p, q in zip(a, b))


def shaded(v, colour=LEFT):
    """`colour` darkened (the frozen screen under an overlay's shade), not black or grey."""
    if v is None:
        return False
    ratios = [p / q for p, q in zip(v, colour)]
    return 0.1 <= min(ratios) and max(ratios) <= 0.85 and max(ratios) - min(ratios) <= 0.08


def watch(screen, probe, until, limit):
    """Calls probe() in a loop; returns [(seconds since start, value)] at every change, until
    until(value) holds or `limit` seconds have passed (the last row is then None)."""
    start = time.monotonic()
    changes, last = [], object()
    while True:
        now = time.monotonic() - start
        value = probe()
        if value != last:
            changes.append((now, value))
            last = value
            if until(value):
                return start, changes
        if now > limit:
            changes.append((now, None))
            return start, changes
        time.sleep(0.0005)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


def press(keys):
    """Presses the keys; returns the monotonic time just before."""
    t = time.monotonic()
    subprocess.Popen(["xdotool", "key", *keys])
    return t


def timed_watch(screen, start_action, probe, until, limit=30):
    """Runs start_action() (which returns the time it began), then watches; the change times
    are relative to that beginning."""
    began = start_action()
    start, changes = watch(screen, probe, until, limit)
    return [(t + start - began, v) for t, v in changes]


# --- the region overlay -------------------------------------------------------------------------

def overlay_times(screen, start_action, close_keys):
    """(first change of the pixel, first frame with the shaded frozen screen) in seconds."""
    changes = timed_watch(screen, start_action, lambda: screen.pixel(OVERLAY_POINT), shaded)
    if changes[-1][1] is None:
        raise SystemExit(f"the overlay never showed; the pixel went {changes}")
    first = next(t for t, v in changes if not near(v, LEFT))
    content = changes[-1][0]
    xdotool("key", *close_keys)
    watch(screen, lambda: screen.pixel(OVERLAY_POINT), lambda v: near(v, LEFT), 20)
    time.sleep(0.3)
    return first, content


def tamberlyn_overlays(program, warm_runs):
    run = ts.Run([program], settings={"delay": False})
    try:
        run.wait_tray()
        time.sleep(3)
        screen = Screen()
        first = overlay_times(screen, lambda: press(["ctrl+shift+1"]), ["Escape"])
        warm = []
        for _ in range(warm_runs):
            time.sleep(1)
            warm.append(overlay_times(screen, lambda: press(["ctrl+shift+1"]), ["Escape"]))
        return first, warm
    finally:
        run.close()


def flameshot_overlays(flameshot, warm_runs):
    """`flameshot gui` started on its own (first) and with its tray process running (warm)."""
    screen = Screen()
    procs = []

    def launch():
        t = time.monotonic()
        procs.append(subprocess.Popen([flameshot, "gui"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        return t

    home = ts.fresh_home()
    env = ts.home_env(home)
    try:
        first = overlay_times(screen, launch, ["Escape"])
        for p in procs:
            ts.desktop.stop(p)
        tray = subprocess.Popen([flameshot], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs.append(tray)
        time.sleep(3)
        warm = []
        for _ in range(warm_runs):
            warm.append(overlay_times(screen, launch, ["Escape"]))
            time.sleep(1)
        return first, warm
    finally:
        for p in procs:
            ts.desktop.stop(p)
        ts.remove_home(home)


# --- the countdown ------------------------------------------------------------------------------

def utc_seconds(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def newest_record(folder, before):
    for path in sorted(glob.glob(os.path.join(folder, "*.json")), key=os.path.getmtime,
                       reverse=True):
        if path not in before and ".highlight" not in path:
            with open(path) as f:
                return json.load(f)
    return None


def countdown_run(run, screen):
    """The numerals in order: [(appeared, on screen for)] in seconds after the key, and the
    shutter (the record's capture time) in seconds after the key."""
    before_files = set(glob.glob(os.path.join(run.save_folder, "*.json")))
    before_status = run.status()
    desktop_patch = screen.area(*NUMERAL)
    wall = time.time()
    began = press(["ctrl+shift+3"])
    start, changes = watch(screen, lambda: screen.area(*NUMERAL), lambda v: False, 5)
    run.wait_saved(before_status)
    record = newest_record(run.save_folder, before_files)
    run.close_preview()
    shutter = utc_seconds(record["captured_at_utc"]) - wall
    # A numeral is a picture of the panel with white pixels (the text); the same picture
    # again (after a frame of the ring in between) continues it.
    numerals = []
    for (t0, v), (t1, _) in zip(changes, changes[1:]):
        if v is None or v == desktop_patch or t0 + start - began >= shutter:
            continue
        white = sum(1 for k in range(0, len(v), 4) if min(v[k], v[k + 1], v[k + 2]) > 200)
        if white < 20:
            continue
        t0, t1 = t0 + start - began, t1 + start - began
        if numerals and numerals[-1][2] == v:
            numerals[-1] = (numerals[-1][0], t1, v)
        else:
            numerals.append((t0, t1, v))
    return [(t0, t1 - t0) for t0, t1, _ in numerals], shutter


def repeated(program, runs, delay, one_run):
    """`one_run(run, screen)` for each of `runs` captures of one program started with the
    delay setting as given, the pointer at (200, 200) for each."""
    out = []
    run = ts.Run([program], settings={"delay": delay})
    try:
        run.wait_tray()
        time.sleep(3)
        screen = Screen()
        for _ in range(runs):
            xdotool("mousemove", "200", "200")
            out.append(one_run(run, screen))
            time.sleep(1)
        return out
    finally:
        run.close()


# --- the preview --------------------------------------------------------------------------------

def preview_run(run, screen):
    """(seconds from the key to the captured image at the point, seconds of other pictures
    (an empty window) shown there before it)."""
    before_status = run.status()
    began = press(["ctrl+shift+3"])
    start, changes = watch(screen, lambda: screen.pixel(PREVIEW_POINT),
                           lambda v: near(v, RIGHT, 24), 60)
    run.wait_saved(before_status)
    run.close_preview()
    if changes[-1][1] is None:
        raise SystemExit(f"the preview never showed the image; the pixel went {changes}")
    blank = 0.0
    for i, (t, v) in enumerate(changes[:-1]):
        if not near(v, LEFT, 24):
            blank += changes[i + 1][0] - t
    return changes[-1][0] + start - began, blank


# --- the report ---------------------------------------------------------------------------------

def ms(v):
    return f"{v * 1000:7.0f}" if v == v else "      -"


def quartiles(values):
    v = sorted(values)
    if not v:
        return float("nan"), float("nan"), float("nan")
    return v[len(v) // 4], ts.median(v), v[(3 * len(v)) // 4]


def main():
    runs, flameshot, builds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    Screen().paint_desktop()
    xdotool("mousemove", "200", "200")
    watcher = ts.desktop.start_watcher()
    rows = {}
    try:
        names = {b: f"tamberlyn ({b[-30:]})" for b in builds}
        for b in builds:
            rows[names[b]] = {"overlay first": [], "overlay first content": [],
                              "overlay warm": [], "overlay warm content": [],
                              "numerals": [], "preview": [], "preview blank": []}
        rows["flameshot gui"] = {"overlay first": [], "overlay first content": [],
                                 "overlay warm": [], "overlay warm content": []}
        for i in range(runs):
            for b in builds:
                program = b + "/tamberlyn-screenshot"
                r = rows[names[b]]
                (f, fc), warm = tamberlyn_overlays(program, 3)
                r["overlay first"].append(f)
                r["overlay first content"].append(fc)
                r["overlay warm"] += [w[0] for w in warm]
                r["overlay warm content"] += [w[1] for w in warm]
                r["numerals"] += repeated(program, 2, True, countdown_run)
                for t, blank in repeated(program, 2, False, preview_run):
                    r["preview"].append(t)
                    r["preview blank"].append(blank)
            r = rows["flameshot gui"]
            (f, fc), warm = flameshot_overlays(flameshot, 3)
            r["overlay first"].append(f)
            r["overlay first content"].append(fc)
            r["overlay warm"] += [w[0] for w in warm]
            r["overlay warm content"] += [w[1] for w in warm]
    finally:
        watcher.terminate()
        watcher.wait()

    print(f"{runs} rounds; ms from the key press (flameshot: from `flameshot gui`);"
          " q1 / median / q3")
    print("\nregion overlay: first change of the pixel, then the shaded frozen screen")
    print(f"{'':<46}{'first after start':>28}{'warm':>28}")
    print(f"{'program':<46}{'change':>14}{'content':>14}{'change':>14}{'content':>14}")
    for name, r in rows.items():
        cells = [quartiles(r[k]) for k in ("overlay first", "overlay first content",
                                           "overlay warm", "overlay warm content")]
        print(f"{name:<46}" + "".join(f"{ms(c[1]).strip():>14}" for c in cells))
        print(f"{'  (q1-q3)':<46}" + "".join(
            f"{(ms(c[0]).strip() + '-' + ms(c[2]).strip()):>14}" for c in cells))
    print("\ncountdown (delay on, Ctrl+Shift+3): when each numeral appears and how long it"
          " stays, and the shutter (record time)")
    for name, r in rows.items():
        if "numerals" not in r:
            continue
        print(name)
        for numerals, shutter in r["numerals"]:
            shown = "  ".join(f"{n}: at {ms(t).strip()} for {ms(d).strip()}"
                              for n, (t, d) in zip("321?????", numerals))
            print(f"  {shown}  shutter {ms(shutter).strip()}")
        threes = [n[0][0] for n, _ in r["numerals"] if n]
        print(f"  \"3\" appears: median {ms(ts.median(threes)).strip()}")
    print("\npreview (Ctrl+Shift+3): until the captured image shows; time something else"
          " (an empty window) showed there first")
    for name, r in rows.items():
        if "preview" not in r:
            continue
        q = quartiles(r["preview"])
        blanks = r["preview blank"]
        print(f"{name:<46} image {ms(q[1]).strip()} ({ms(q[0]).strip()}-{ms(q[2]).strip()})"
              f"  empty shown in {sum(1 for b in blanks if b > 0)}/{len(blanks)} runs,"
              f" longest {ms(max(blanks)).strip()}")


if __name__ == "__main__":
    main()
