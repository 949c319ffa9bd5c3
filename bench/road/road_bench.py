#!/usr/bin/env python3
"""The measuring of bench/road_bench.sh, run by it on its private X server:
road_bench.py ROOT BUILD RUNS IDLE_SECONDS [all|two] (two: the two-core configuration alone)."""
import json, os, re, shutil, statistics, subprocess, sys, tempfile, threading, time

root, build, runs, idle = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
two_only = len(sys.argv) > 5 and sys.argv[5] == "two"
sys.path.insert(0, os.path.join(root, "tests/e2e"))
import desktop

APP_ID = "org.tamberlyn.screenshot"
work = tempfile.mkdtemp(prefix="road-bench-")
page = os.path.join(work, "page.png")
subprocess.run([os.path.join(build, "bench/ocr/ocr_bench"), "render", page,
                os.path.join(work, "truth.txt")], check=True)


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


class Program:
    """The program with a private home, under `pin` (a command prefix)."""

    def __init__(self, binary, pin, times=None):
        self.home = tempfile.mkdtemp(prefix="home-", dir=work)
        self.save = os.path.join(self.home, "Evidence")
        self.staging = os.path.join(self.home, "data", APP_ID, "staging")
        os.makedirs(self.save)
        os.makedirs(self.staging)
        config = os.path.join(self.home, "config", APP_ID)
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"captured_by": "Bench", "save_folder": self.save, "delay": False,
                       "daily_update_check": False}, f)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"))
        self.times = times
        if times:
            env["TAMBERLYN_BENCH_TIMES"] = times
            env["TAMBERLYN_BENCH_WATCH"] = self.save + ":" + self.staging
        self.proc = subprocess.Popen([*pin, os.path.join(build, binary)], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tray = desktop.Tray(pid=self.proc.pid)
        self.status = "Ready"

    def shown(self):
        """The program's windows on screen."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                           capture_output=True, text=True)
        return r.stdout.split()

    def close_preview(self):
        """Closes the capture's preview as a user would (Alt+F4), and returns once no window
        of the program shows: whatever reads the screen next sees the page, not the preview
        over it."""
        for window in desktop.wait_for("the capture's preview", self.shown):
            subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)
        desktop.wait_for("the preview to close", lambda: not self.shown())

    def pss(self):
        """The program's proportional set size in MiB (its own process only)."""
        try:
            with open(f"/proc/{self.proc.pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0

    def capture(self, peaks=None):
        """Seconds from the key press to a new "Saved" status; the program's peak PSS meanwhile
        is added to `peaks` when given."""
        done = threading.Event()
        peak = [0.0]

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], self.pss())
                time.sleep(0.02)

        sampler = threading.Thread(target=sample) if peaks is not None else None
        if sampler:
            sampler.start()
        start = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+shift+3"], check=True)
        # The status is read when the tray item signals a new title (and every 100 ms besides),
        # not polled: reading it every few ms kept the program's threads busy on two cores.
        def ended(title):
            text = title.split("\n")[-1]
            return text != self.status and (text.startswith("Saved") or text.startswith("Error"))
        title, at = self.tray.wait_title(ended, 120)
        if title is None:
            raise SystemExit("no status after 120 s")
        text = title.split("\n")[-1]
        took = at - start
        if sampler:
            time.sleep(0.2)  # the engines end just after the text is read
            done.set()
            sampler.join()
            peaks.append(peak[0])
        self.status = text
        if not text.startswith("Saved"):
            raise SystemExit(f"the capture failed: {text}")
        return start, took

    def recognized_chars(self):
        """The length of the recognized text in the newest record of the save folder."""
        records = [os.path.join(self.save, n) for n in os.listdir(self.save) if n.endswith(".json")]
        with open(max(records, key=os.path.getmtime)) as f:
            return len(json.load(f)["ocr_text"])

    def close(self):
        desktop.stop(self.proc)


def stamps(path, since):
    """The time stamps of the timed build, as (event, seconds after `since`)."""
    out = []
    with open(path) as f:
        for line in f:
            event, _, at = line.rstrip("\n").rpartition(" ")
            out.append((event, float(at) - since))
    return out


def stages(events, took):
    """The stages of one timed capture, in seconds."""
    def first(pattern, after=-1.0):
        for event, at in events:
            if at > after and re.fullmatch(pattern, event):
                return at
        raise SystemExit(f"no time stamp {pattern} in {events}")
    tool_start, tool_end = first("tool_start"), first("tool_end")
    # The staged and final files are linked into place: they show as created.
    staged = first(r"(?:moved|create) .*\.stage\.json")
    a11y_start, a11y_end = first("a11y_start"), first("a11y_end")
    ocr_start, ocr_end = first("ocr_start"), first("ocr_end")
    extracted = max(a11y_end, ocr_end)
    # The footer is drawn from the end of the accessibility read on, beside
    # text recognition; the final files wait for both.
    window = first("page /renderer.html", a11y_start)
    served = first("page /renderer.html", window)
    modules = first("page /footer-link.mjs", served)
    got = first("page /bench-mark-input.mjs", modules)
    decoded = first("page /bench-mark-decoded.mjs", got)
    drawn = first("page /bench-mark-drawn.mjs", decoded)
    encoded = first("page /bench-mark-encoded.mjs", drawn)
    final_start = first(r"create .*\.png\.tamberlyn-part", max(encoded, extracted))
    final_end = first(r"(?:moved|create) [0-9a-f-]{36}\.json", final_start)
    return {
        "capture (key to image, with the 300 ms pause)": tool_end,
        "  of which the capture tool": tool_end - tool_start,
        "stage": staged - tool_end,
        "accessibility": a11y_end - a11y_start,
        "recognition": ocr_end - ocr_start,
        "text extraction (both, side by side)": extracted - staged,
        "footer render (beside recognition)": encoded - a11y_end,
        "  window and web process up, page asked": served - window,
        "  page and modules loaded": modules - served,
        "  options and image fetched": got - modules,
        "  PNG decoded": decoded - got,
        "  footer drawn": drawn - decoded,
        "  PNG encoded": encoded - drawn,
        "footer left to wait for after extraction": max(0.0, encoded - extracted),
        "answer, window closed, final write begun": final_start - max(encoded, extracted),
        "finalize": final_end - final_start,
        "clipboard and status line": took - final_end,
        "total (hotkey to Saved)": took,
    }


def peer_once(pin, folder, env=None, chars=None):
    """Seconds of the scripted pipeline's steps: capture, recognize, hash; the length of the
    text it recognized is added to `chars` when given."""
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    steps = []

    def step(*argv):
        start = time.monotonic()
        subprocess.run([*pin, *argv], check=True, timeout=600, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        steps.append(time.monotonic() - start)

    step("flameshot", "full", "-p", folder)
    png = os.path.join(folder, os.listdir(folder)[0])
    step("tesseract", png, os.path.join(folder, "out"), "-l", "deu+eng")
    step("sha256sum", png, os.path.join(folder, "out.txt"))
    if chars is not None:
        with open(os.path.join(folder, "out.txt")) as f:
            chars.append(len(f.read().strip()))
    return steps


def med(values):
    return statistics.median(values)


watcher = desktop.start_watcher()
notes = subprocess.Popen([sys.executable, os.path.join(root, "tests/e2e/notes_window.py"),
                          "--title", "Quarterly report", "--image", page],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
if notes.stdout.readline().strip() != "ready":
    raise SystemExit("the page window did not open")
subprocess.run(["xdotool", "mousemove", "960", "540"], check=True)

# The cores this process may run on: under `taskset` those it was given, not the machine's.
allowed = sorted(os.sched_getaffinity(0))
cores = len(allowed)
pair = ",".join(str(c) for c in allowed[:2])
two = (f"2 cores (taskset -c {pair})", ["taskset", "-c", pair])
if two_only:
    configs = [two]
else:
    configs = [(f"all {cores} cores", [])]
    if cores > 2:
        configs.append(two)
results = []
try:
    for label, pin in configs:
        load_before = load()
        folder = os.path.join(work, "peer")
        os.makedirs(folder, exist_ok=True)
        limited_env = dict(os.environ, OMP_THREAD_LIMIT="1")
        peer_once(pin, folder)  # uncounted, like the program's first capture
        program = Program("tamberlyn-screenshot", pin)
        _, first_took = program.capture()
        program.close_preview()
        # Taken in turns, so that the load of the moment weighs on all alike. Each capture's
        # preview is closed before the peer reads the screen, which then shows the same page
        # to both.
        ours, peaks, peer_steps, limited_steps = [], [], [], []
        our_chars, peer_chars = [], []
        for _ in range(runs):
            time.sleep(1)
            ours.append(program.capture(peaks)[1])
            our_chars.append(program.recognized_chars())
            program.close_preview()
            peer_steps.append(peer_once(pin, folder, chars=peer_chars))
            limited_steps.append(peer_once(pin, folder, limited_env))
        peer = [sum(p) for p in peer_steps]
        limited = [sum(p) for p in limited_steps]
        idle_pss, after_idle = [], None
        if idle > 0:
            last = time.monotonic()
            for mark in (2, 30):
                if mark < idle:
                    time.sleep(max(0.0, last + mark - time.monotonic()))
                    idle_pss.append((mark, program.pss()))
            time.sleep(max(0.0, last + idle - time.monotonic()))
            after_idle = program.capture()[1]
        program.close()

        times = os.path.join(work, "times.txt")
        timed = Program("tamberlyn-screenshot-timed", pin, times)
        open(times, "w").close()
        start, took = timed.capture()
        time.sleep(0.2)
        first_row = stages(stamps(times, start), took)
        timed.close_preview()
        rows = []
        for _ in range(runs):
            time.sleep(1)
            open(times, "w").close()
            start, took = timed.capture()
            time.sleep(0.2)  # the last stamps reach the file
            rows.append(stages(stamps(times, start), took))
            timed.close_preview()  # as in the counted runs
        timed.close()

        results.append((label, first_took, ours, rows, first_row, peer, peer_steps, limited,
                        peaks, idle_pss, after_idle, load_before, load(), our_chars, peer_chars))
finally:
    notes.stdin.close()
    notes.wait()
    watcher.terminate()
    watcher.wait()
    shutil.rmtree(work, ignore_errors=True)

print(f"machine: {cores} cores; {runs} runs per figure, medians in seconds")
for (label, first_took, ours, rows, first_row, peer, peer_steps, limited, peaks, idle_pss,
     after_idle, before, after, our_chars, peer_chars) in results:
    print(f"\n== {label} (load average {before} before, {after} after)")
    print(f"  hotkey to Saved, Ctrl+Shift+3       {med(ours):7.3f}  (min {min(ours):.3f}, "
          f"max {max(ours):.3f}; first capture after start {first_took:.3f})")
    if after_idle is not None:
        print(f"  capture after {idle} s idle            {after_idle:7.3f}")
    print(f"  flameshot + tesseract + sha256sum   {med(peer):7.3f}  (min {min(peer):.3f}, "
          f"max {max(peer):.3f})")
    print("    flameshot {:.3f}, tesseract {:.3f}, sha256sum {:.3f} (medians)".format(
        *(med([p[i] for p in peer_steps]) for i in range(3))))
    print(f"  the same, OMP_THREAD_LIMIT=1        {med(limited):7.3f}  (min {min(limited):.3f}, "
          f"max {max(limited):.3f})")
    print(f"  characters recognized (medians)     ours {med(our_chars):.0f}, "
          f"the peer pipeline {med(peer_chars):.0f}")
    print(f"  ratio ours / peer pipeline          {med(ours) / med(peer):7.2f}  "
          f"(first capture {first_took / med(peer):.2f})")
    print(f"  ratio ours / thread-limited peer    {med(ours) / med(limited):7.2f}  "
          f"(first capture {first_took / med(limited):.2f})")
    if label.startswith("all"):
        print(f"  goal (2.0 s on 8 cores)             {'met' if med(ours) <= 2.0 else 'not met'}")
    print(f"  faster than the peer pipeline       {'yes' if med(ours) < med(peer) else 'no'}")
    print(f"  program PSS, MiB: peak during a capture {med(peaks):.1f} (max {max(peaks):.1f})"
          + "".join(f"; +{mark} s idle {mib:.1f}" for mark, mib in idle_pss))
    print("  stages (timed build: medians; first capture after start)")
    for name in rows[0]:
        print(f"    {name:<48}{med([r[name] for r in rows]):7.3f}  {first_row[name]:7.3f}")
