#!/usr/bin/python3
"""The guide's floating panel on a harness desktop, against a stand-in for the settings program:

    guide_panel.py follow <guide_probe> <stand-in>   the panel on the settings window: place,
                                                     moves, other windows, captures, drags,
                                                     nudge, grant, replacement
    guide_panel.py gone <guide_probe> <stand-in>     no settings program, and one that quits
    guide_panel.py looks <guide_probe> <out folder>  the three contents in the light and the dark
                                                     look: screenshots written to the folder and
                                                     checked by a few pixels

Exits 0 when everything held, 1 with the reason on stderr otherwise."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import TIMEOUT, Failed, expect, near, search_windows, wait_for  # noqa: E402

PANEL = "Permission guide"
SCREEN = (0, 0, 1920, 1080)


STARTED = time.monotonic()


def note(what):
    """Progress on stderr, so that a run that fails or hangs shows how far it came."""
    print(f"[{time.monotonic() - STARTED:7.2f}] {what}", file=sys.stderr, flush=True)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


class Lines:
    """A child's output lines, collected by a thread, with the time each arrived."""

    def __init__(self, proc, name):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        for line in proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def all(self):
        with self.lock:
            return list(self.lines)

    def wait(self, pattern, after=0, timeout=TIMEOUT):
        """The first line from index `after` on that matches; returns (index, match)."""
        rx = re.compile(pattern)

        def find():
            for i, line in enumerate(self.all()[after:], start=after):
                m = rx.search(line)
                if m:
                    return (i, m)
            return None
        return wait_for(f"{self.name} to say {pattern!r}", find, timeout)

    def mark(self):
        return len(self.all())


class Probe:
    def __init__(self, path, grant, payload, env=None):
        self.proc = subprocess.Popen([path, grant, payload], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, **(env or {})))
        self.out = Lines(self.proc, "the probe")
        self.out.wait(r"^\d+ ready$")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class StandIn:
    def __init__(self, path, geometry="900x640+300+150"):
        self.proc = subprocess.Popen([path, "--geometry", geometry], stdout=subprocess.PIPE,
                                     text=True)
        self.out = Lines(self.proc, "the settings stand-in")
        self.window = self.out.wait(r"^ready (\d+)$")[1].group(1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def geometry(window):
    """The window's rectangle in root coordinates and whether it is mapped, or None."""
    info = run("xwininfo", "-id", str(window)).stdout
    try:
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        w = int(re.search(r"Width:\s+(\d+)", info).group(1))
        h = int(re.search(r"Height:\s+(\d+)", info).group(1))
    except AttributeError:
        return None
    return (x, y, w, h), "IsViewable" in info


def panel_windows():
    return search_windows("--name", "^" + PANEL + "$")


def shown_panel():
    """The panel's rectangle while one is on screen, else None."""
    for w in panel_windows():
        g = geometry(w)
        if g and g[1]:
            return g[0]
    return None


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def anchor(win):
    """Where the panel belongs on a window of the settings program (one screen)."""
    x, y, w, h = win
    px = x + 232 + max(0, (w - 232 - 380) * 0.5)
    py = y + h - 104 - 14
    sx, sy, sw, sh = SCREEN
    if min(x + w, sx + sw) > max(x, sx) and min(y + h, sy + sh) > max(y, sy):
        px = max(min(px, sx + sw - 380 - 8), sx + 8)
        py = max(min(py, sy + sh - 104 - 8), sy + 8)
    return (round_half_away(px), round_half_away(py), 380, 104)


def panel_at(rect, what):
    def there():
        got = shown_panel()
        return got == rect
    try:
        wait_for(what, there)
    except Failed:
        raise Failed(f"{what}: the panel is at {shown_panel()!r}, want {rect!r}")


def panel_hidden(what):
    wait_for(what, lambda: shown_panel() is None)


def drag(frm, to):
    """A press on `frm`, a move in small steps to `to`, and a release, as a hand would."""
    run("xdotool", "mousemove", str(frm[0]), str(frm[1]))
    time.sleep(0.2)
    run("xdotool", "mousedown", "1")
    time.sleep(0.2)
    steps = 20
    for i in range(1, steps + 1):
        x = frm[0] + (to[0] - frm[0]) * i // steps
        y = frm[1] + (to[1] - frm[1]) * i // steps
        run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.03)
    time.sleep(0.5)
    run("xdotool", "mousemove", str(to[0] + 2), str(to[1] + 2))
    time.sleep(0.3)
    run("xdotool", "mouseup", "1")


def client_rect(standin):
    g = geometry(standin.window)
    if not g:
        raise Failed("the stand-in's window is gone")
    return g[0]


# --- scenarios ------------------------------------------------------------------------------------

def scenario_follow(probe_path, standin_path, work):
    grant = os.path.join(work, "grant")
    payload = os.path.join(work, "org.tamberlyn.screenshot.desktop")
    with open(payload, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Tamberlyn Screenshot\n")
    standin = StandIn(standin_path)
    probe = Probe(probe_path, grant, payload)
    other = None
    try:
        probe.send("start screen_recording")
        probe.out.wait(r" answer ok$")
        standin.out.wait(r"^page privacy$")
        probe.out.wait(r" guide waiting run 0$")
        run("xdotool", "windowactivate", "--sync", standin.window)

        note("guide started")
        # Inside the bottom of the settings window, right of its sidebar.
        panel_at(anchor(client_rect(standin)), "the panel on the settings window")

        note("panel placed")
        # It follows the window, and stays inside the screen.
        for x, y in ((120, 60), (1300, 600)):
            run("xdotool", "windowmove", "--sync", standin.window, str(x), str(y))
            wait_for("the move", lambda: client_rect(standin)[0] != 0)
            panel_at(anchor(client_rect(standin)), f"the panel after a move to {x},{y}")
        run("xdotool", "windowmove", "--sync", standin.window, "300", "150")
        time.sleep(0.3)
        plain = anchor(client_rect(standin))
        panel_at(plain, "the panel back on the window")

        note("panel follows")
        # Only what is drawn of a window counts: client-side decorations keep
        # their shadow inside the window's own rectangle.
        run("xprop", "-id", standin.window, "-f", "_GTK_FRAME_EXTENTS", "32c", "-set",
            "_GTK_FRAME_EXTENTS", "20, 20, 10, 30")
        x, y, w, h = client_rect(standin)
        panel_at(anchor((x + 20, y + 10, w - 40, h - 40)), "the panel inside the frame extents")
        run("xprop", "-id", standin.window, "-remove", "_GTK_FRAME_EXTENTS")
        panel_at(plain, "the panel without frame extents")

        note("frame extents")
        # Another program's window in front hides it.
        other = subprocess.Popen(["xmessage", "-geometry", "+60+60", "another program"],
                                 stderr=subprocess.DEVNULL)
        other_window = wait_for("the other window", lambda: search_windows(
            "--onlyvisible", "--name", "^xmessage$"))[0]
        run("xdotool", "windowactivate", "--sync", other_window)
        panel_hidden("the panel to hide behind another program")
        run("xdotool", "windowactivate", "--sync", standin.window)
        panel_at(plain, "the panel back with the settings window in front")

        note("other window")
        # A capture in progress hides it; a capture's preview does not.
        mark = probe.out.mark()
        probe.send("capture")
        probe.out.wait(r" panel hide$", mark)
        for phase in (1, 2, 3):
            probe.send(f"phase {phase}")
            panel_hidden(f"the panel to hide in capture phase {phase}")
        # A hidden window may be anywhere when it is mapped again (a window
        # manager that places windows itself puts it where it likes): the
        # panel asks for its place whenever it shows.
        for w in panel_windows():
            run("xdotool", "windowmove", w, "20", "30")
        for phase in (4, 0):
            probe.send(f"phase {phase}")
            panel_at(plain, f"the panel in capture phase {phase}")

        note("captures")
        # A drop refused by its target is not a drop.
        px, py, _, _ = plain
        sx, sy, sw, sh = client_rect(standin)
        row = (px + 146, py + 30)
        drag(row, (sx + sw * 3 // 4, sy + 200))
        refused = standin.out.wait(r"^refused (.*)$")[1].group(1)
        expect("the refused drag's payload", refused, "file://" + payload)
        time.sleep(0.5)
        if any(" guide dropped" in line for line in probe.out.all()):
            raise Failed("a refused drop counted as a drop")
        panel_at(plain, "the panel after a refused drop")

        note("refused drop")
        # A taken drop counts, and the panel nudges 15 s after it.
        drag(row, (sx + sw // 4, sy + 200))
        taken = standin.out.wait(r"^taken (.*)$")[1].group(1)
        expect("the dragged payload", taken, "file://" + payload)
        i, m = probe.out.wait(r"^(\d+) guide dropped run 0 at (\d+)$")
        dropped_at = int(m.group(1))
        if not any(line.endswith(" panel show %d %d instruct" % plain[:2]) for line in probe.out.all()[i:]):
            panel_at(plain, "the panel after the drop")
        j, m = probe.out.wait(r"^(\d+) panel show \S+ \S+ nudge$", i)
        # When the nudge comes is tested with a clock of the test's own (guide_run_test); here
        # the probe's times are only shown: it looks at the guide's phase every 20 ms, and a
        # busy machine delays either report.
        note(f"nudge {int(m.group(1)) - dropped_at} ms after the drop was seen")

        note("nudge")
        # A second start replaces the guide: one panel, a new run.
        probe.send("start screen_recording")
        probe.out.wait(r" guide waiting run 1$", j)
        panel_at(plain, "the new guide's panel")
        mapped = [w for w in panel_windows() if (geometry(w) or (None, False))[1]]
        expect("panels on screen after the replacement", len(mapped), 1)

        note("replaced")
        # The grant: "Allowed", then the end.
        mark = probe.out.mark()
        open(grant, "w").close()
        k, m = probe.out.wait(r"^(\d+) panel show \S+ \S+ allowed$", mark)
        shown_at = int(m.group(1))
        _, m = probe.out.wait(r"^(\d+) panel close$", k)
        note(f"'Allowed' shown for {int(m.group(1)) - shown_at} ms")
        probe.out.wait(r" guide none$", k)
        panel_hidden("the panel to go after the grant")
        if probe.proc.poll() is not None:
            raise Failed("the probe ended")
    finally:
        if other:
            other.terminate()
            other.wait()
        probe.close()
        standin.close()


def scenario_gone(probe_path, standin_path, work):
    grant = os.path.join(work, "grant")
    payload = os.path.join(work, "payload.desktop")
    open(payload, "w").close()
    probe = Probe(probe_path, grant, payload)
    try:
        # Nothing answers for the settings program: the opener's error, no guide.
        probe.send("start screen_recording")
        _, m = probe.out.wait(r" answer (.*)$")
        expect("the answer without a settings program", m.group(1),
               "error open failed: exit status: 1")
        time.sleep(0.5)
        if any(" panel open" in line or " guide waiting" in line for line in probe.out.all()):
            raise Failed("a guide started without a settings program")

        # The settings program quits while the guide runs: the guide ends 15 s after its start.
        standin = StandIn(standin_path)
        try:
            probe.send("start screen_recording")
            # The guide begins after the command has answered.
            i, m = probe.out.wait(r"^(\d+) answer ok$")
            started = int(m.group(1))
            probe.out.wait(r" guide waiting run 0$", i)
            run("xdotool", "windowactivate", "--sync", standin.window)
            panel_at(anchor(client_rect(standin)), "the panel on the settings window")
        finally:
            standin.close()
        panel_hidden("the panel to hide when the settings program is gone")
        _, m = probe.out.wait(r"^(\d+) panel close$", i)
        # The 15 s are tested with a clock of the test's own (guide_run_test).
        note(f"ended {int(m.group(1)) - started} ms after the start")
        probe.out.wait(r" guide none$", i)
    finally:
        probe.close()


# The colours of the panel's look (guide/panel.cpp).
LOOKS = {
    "light": {"background": (246, 245, 244), "green": (46, 194, 126), "accent": (53, 132, 228)},
    "dark": {"background": (53, 53, 53), "green": (51, 209, 122), "accent": (120, 174, 237)},
}


def pixels(path):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    expect(f"bytes of {path}", len(raw), 380 * 104 * 3)
    return lambda x, y: tuple(raw[(y * 380 + x) * 3:(y * 380 + x) * 3 + 3])


def count(px, box, test):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(px(x, y)))


def arrow_frames(count=3, gap=0.25):
    """The arrow's strip of a panel at 100,100 (RGB, 8 bits a channel), taken a few times in a
    row."""
    frames = []
    for _ in range(count):
        frames.append(subprocess.run(["import", "-window", "root", "-crop", "24x104+114+100",
                                      "+repage", "-depth", "8", "rgb:-"], capture_output=True,
                                     check=True).stdout)
        time.sleep(gap)
    return frames


def arrow_drawn():
    """Whether the arrow's strip of a panel at 100,100 shows the arrow, in either look."""
    strip = arrow_frames(1, 0)[0]
    accents = [colours["accent"] for colours in LOOKS.values()]
    return any(near(strip[i:i + 3], accent, 40)
               for i in range(0, len(strip), 3) for accent in accents)


def shoot(path):
    """Takes the screen under a panel at 100,100 into `path`; its pixels."""
    subprocess.run(["import", "-window", "root", "-crop", "380x104+100+100", "+repage", path],
                   check=True)
    return pixels(path)


def right_of_arrow(px):
    """The pixels of a panel at 100,100 right of the arrow's strip, where nothing moves."""
    return [px(x, y) for y in range(104) for x in range(38, 380)]


def look_fault(px, colours, mode, what):
    """What is wrong with the panel's pixels for its look and mode; None when nothing is."""
    if not near(px(5, 52), colours["background"], 3):
        return f"{what}: background {px(5, 52)}"
    if near(px(0, 0), colours["background"], 3):
        return f"{what}: the corner is not rounded off"
    ink = count(px, (52, 40, 364, 104), lambda p: not near(p, colours["background"], 60))
    if mode == "allowed":
        green = count(px, (0, 0, 380, 104), lambda p: near(p, colours["green"], 30))
        if green < 300:
            return f"{what}: only {green} pixels of the check's green"
        label = count(px, (200, 30, 300, 74), lambda p: not near(p, colours["background"], 60))
        if label < 60:
            return f"{what}: no label beside the check ({label})"
    else:
        if ink < 150:
            return f"{what}: no message text ({ink} pixels)"
        arrow = count(px, (14, 0, 38, 104), lambda p: near(p, colours["accent"], 40))
        if arrow < 40:
            return f"{what}: no arrow ({arrow} pixels)"
    return None


def scenario_looks(probe_path, out):
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tamberlyn-guide-looks-")
    try:
        # The arrow bounces, unless the desktop asks for no animations.
        calm = os.path.join(work, "calm")
        os.makedirs(os.path.join(calm, "gtk-3.0"))
        with open(os.path.join(calm, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        for animated, env in ((True, {}), (False, {"XDG_CONFIG_HOME": calm})):
            probe = Probe(probe_path, os.path.join(work, "grant"), os.path.join(work, "p.desktop"),
                          env)
            try:
                probe.send("open accessibility")
                probe.send("show instruct 100 100")
                panel_at((100, 100, 380, 104), "the panel for the arrow")
                wait_for("the arrow", arrow_drawn)
                if animated:
                    # Frames until one differs from the first: a busy machine may hold the
                    # animation still for a while, but not until the ceiling.
                    first = arrow_frames(1, 0)[0]
                    wait_for("the arrow to move", lambda: arrow_frames(1, 0)[0] != first)
                else:
                    expect("the arrow stands still", len(set(arrow_frames())), 1)
                if animated:
                    # The close button reports itself; the panel stays until the guide says.
                    mark = probe.out.mark()
                    run("xdotool", "mousemove", str(100 + 362), str(100 + 18), "click", "1")
                    probe.out.wait(r" action close$", mark)
            finally:
                probe.close()

        for look in ("light", "dark"):
            colours = LOOKS[look]
            env = {"GTK_THEME": "Adwaita:dark"} if look == "dark" else {"GTK_THEME": "Adwaita"}
            probe = Probe(probe_path, os.path.join(work, "grant"), os.path.join(work, "p.desktop"),
                          env)
            try:
                probe.send("open screen_recording")
                probe.out.wait(r" dark %d$" % (look == "dark"))
                for mode in ("instruct", "nudge", "allowed"):
                    path = os.path.join(out, f"guide-panel-{mode}-{look}.png")
                    what = f"{look} {mode}"
                    before = right_of_arrow(shoot(path))
                    mark = probe.out.mark()
                    probe.send(f"show {mode} 100 100")
                    probe.out.wait(r" panel show 100 100 %s$" % mode, mark)
                    panel_at((100, 100, 380, 104), f"the {look} {mode} panel")
                    # Drawn: the screen shot has changed since the show and is right for the
                    # look and mode.
                    fault = [f"{what}: the panel is not drawn"]

                    def drawn():
                        px = shoot(path)
                        fault[0] = (f"{what}: the screen has not changed since the show"
                                    if right_of_arrow(px) == before
                                    else look_fault(px, colours, mode, what))
                        return fault[0] is None
                    try:
                        wait_for(f"the {what} panel drawn", drawn)
                    except Failed:
                        raise Failed(fault[0])
            finally:
                probe.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("follow", "gone", "looks"):
        print(__doc__, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="tamberlyn-guide-e2e-")
    try:
        if sys.argv[1] == "looks":
            scenario_looks(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
        elif sys.argv[1] == "follow":
            scenario_follow(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), work)
        else:
            scenario_gone(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), work)
    except Failed as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{sys.argv[1]}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
