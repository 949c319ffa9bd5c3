"""The inner part of bench/capture_memory_bench.sh, run on the harness desktop that shows the
page of text: memory of a screen capture, sampled every 50 ms, for Tamberlyn Screenshot (one or
more builds) beside `flameshot gui`, `flameshot full` and the `tesseract` command.

    capture_memory.py RUNS SCREEN_PNG FLAMESHOT TESSERACT PROGRAM...
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

PERIOD = 0.05
# The moments after the preview closes at which the figures are read, in seconds.
AFTER = (2, 30, 70)
# How long the preview stays open once the capture is saved (a look at it).
LOOK = 5
# How long flameshot's overlay shows before it is closed.
OVERLAY = 2


def is_web_process(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().startswith("WebKitWebProc")
    except OSError:
        return False


class Sampler:
    """Samples a process with everything it started every 50 ms on a thread: (seconds, RSS of
    all, PSS of all, RSS of the web processes, PSS of the web processes), in KiB."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            start = time.monotonic()
            rss = pss = web_rss = web_pss = 0
            for p in ts.processes(self.pid):
                r, s = ts.memory_kib(p)
                rss += r
                pss += s
                if is_web_process(p):
                    web_rss += r
                    web_pss += s
            if rss:
                self.samples.append((start, rss, pss, web_rss, web_pss))
            self._stop.wait(max(0.0, PERIOD - (time.monotonic() - start)))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.samples

    def mark(self):
        return time.monotonic()

    def peak(self, since=0.0, until=float("inf")):
        """The largest of each figure between two moments."""
        window = [s for s in self.samples if since <= s[0] <= until]
        return tuple(max((s[i] for s in window), default=0) for i in range(1, 5))

    def at(self, moment):
        """The figures of the last sample taken by `moment`."""
        before = [s for s in self.samples if s[0] <= moment]
        return before[-1][1:] if before else (0, 0, 0, 0)


def our_run(program):
    run = ts.Run([program])
    try:
        run.wait_tray()
        time.sleep(3)
        idle = run.memory()
        sampler = Sampler(run.proc.pid)
        start = sampler.mark()
        run.capture_screen()
        time.sleep(LOOK)
        run.close_preview()
        closed = sampler.mark()
        time.sleep(AFTER[-1] + 0.2)
        sampler.stop()
        out = {"idle": (idle[1], idle[2]), "peak": sampler.peak(start)}
        for after in AFTER:
            out[after] = sampler.at(closed + after)
        return out
    finally:
        run.close()


def peer_run(argv, home, until_ended, finish=None, env=None):
    """The peak of a command with everything it started: it runs until it ends by itself, or
    `finish(proc)` ends it."""
    proc = subprocess.Popen(argv, env=dict(ts.home_env(home), **(env or {})),
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    sampler = Sampler(proc.pid)
    try:
        if finish:
            finish(proc)
        proc.wait(timeout=until_ended)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        sampler.stop()
    return {"peak": sampler.peak()}


def close_overlay(proc):
    """Once flameshot's overlay shows: the whole screen selected, a look, then Escape."""
    def window():
        out = subprocess.run(["xdotool", "search", "--pid", str(proc.pid)],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    ts.desktop.wait_for("flameshot's overlay", window, timeout=30)
    time.sleep(0.5)
    ts.desktop.xdotool("mousemove", "5", "5", "mousedown", "1", "mousemove", "1915", "1075",
                       "mouseup", "1")
    time.sleep(OVERLAY)
    ts.desktop.xdotool("key", "Escape")


def main():
    runs, screen, flameshot, tesseract = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    programs = {f"tamberlyn ({os.path.dirname(p)})": p for p in sys.argv[5:]}
    results = {name: [] for name in programs}
    peers = {
        "flameshot gui": lambda home: peer_run([flameshot, "gui"], home, 30, close_overlay),
        "flameshot full": lambda home: peer_run(
            [flameshot, "full", "-p", os.path.join(home, "full.png")], home, 30),
        "tesseract": lambda home: peer_run(
            [tesseract, screen, os.path.join(home, "text")], home, 120,
            env={"OMP_THREAD_LIMIT": "1"}),
    }
    peer_idle = []
    for name in peers:
        results[name] = []
    watcher = ts.desktop.start_watcher()
    try:
        for i in range(runs):
            for name, path in programs.items():
                results[name].append(our_run(path))
            for name, peer in peers.items():
                home = ts.fresh_home()
                try:
                    results[name].append(peer(home))
                finally:
                    ts.remove_home(home)
            daemon = ts.Run([flameshot])
            try:
                daemon.wait_tray()
                time.sleep(3)
                _, rss, pss = daemon.memory()
                peer_idle.append((rss, pss))
            finally:
                daemon.close()
    finally:
        watcher.terminate()
        watcher.wait()

    mib = lambda kib: kib / 1024  # noqa: E731

    def med(rs, key, index):
        return mib(ts.median([r[key][index] for r in rs]))

    print(f"runs: {runs} (medians); MiB; all = the program with every process it started, "
          "web = its web processes alone")
    print(f"a capture: Ctrl+Shift+3 on a 1920x1080 page of text, the preview open {LOOK} s after "
          "\"Saved\", then closed; peak over all of it, then the figures "
          + ", ".join(f"+{a} s" for a in AFTER) + " after the preview closed")
    head = f"{'program':<44}{'idle':>8}{'idle':>8}{'peak':>8}{'peak':>8}{'peak':>8}{'peak':>8}"
    sub = f"{'':<44}{'RSS':>8}{'PSS':>8}{'RSS':>8}{'PSS':>8}{'web RSS':>8}{'web PSS':>8}"
    for after in AFTER:
        head += f"{f'+{after} s':>8}{f'+{after} s':>8}{f'+{after} s':>8}"
        sub += f"{'RSS':>8}{'PSS':>8}{'web PSS':>8}"
    print(head)
    print(sub)
    for name in programs:
        rs = results[name]
        line = (f"{name[-44:]:<44}{med(rs, 'idle', 0):>8.1f}{med(rs, 'idle', 1):>8.1f}"
                f"{med(rs, 'peak', 0):>8.1f}{med(rs, 'peak', 1):>8.1f}"
                f"{med(rs, 'peak', 2):>8.1f}{med(rs, 'peak', 3):>8.1f}")
        for after in AFTER:
            line += f"{med(rs, after, 0):>8.1f}{med(rs, after, 1):>8.1f}{med(rs, after, 3):>8.1f}"
        print(line)
    idle_rss = mib(ts.median([r for r, _ in peer_idle]))
    idle_pss = mib(ts.median([p for _, p in peer_idle]))
    print(f"{'flameshot (tray daemon, idle)':<44}{idle_rss:>8.1f}{idle_pss:>8.1f}")
    for name in peers:
        rs = results[name]
        print(f"{name:<44}{'':>16}{med(rs, 'peak', 0):>8.1f}{med(rs, 'peak', 1):>8.1f}")
    print(f"\nflameshot gui: its overlay shown, the whole screen selected, {OVERLAY} s, Escape; "
          "flameshot full: the screen to a PNG file; tesseract: the page's text (its command, on one "
          "thread: OpenMP's threads spin for minutes on a busy machine, for the same peak)")
    print("ratios ours/peer (all processes, PSS):")
    for name in programs:
        rs = results[name]
        ours_peak = med(rs, "peak", 1)
        line = f"{name[-44:]:<44} idle/flameshot idle {med(rs, 'idle', 1) / idle_pss:5.2f}"
        for peer in peers:
            line += f"  peak/{peer} {ours_peak / med(results[peer], 'peak', 1):5.2f}"
        print(line)


if __name__ == "__main__":
    main()
