#!/usr/bin/env bash
# Hotkey to "Saved": Ctrl+Shift+3 on a 1920x1080 screen full of text (the recognition
# benchmark's page, shown full screen in a window of another application), timed from the
# key press to the status line "Saved <id>.png, copied to the clipboard" read from the tray
# item, next to the pipeline a user would script instead: `flameshot full -p DIR`, then
# `tesseract PNG out -l deu+eng`, then `sha256sum` of both files. Both on all cores and on
# two (the program and every process it starts, and each peer command, under
# `taskset -c 0,1`), on a private X server (tests/e2e/harness.sh).
#
#   bench/road_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder (default: build) holding tamberlyn-screenshot, its benchmark
# build tamberlyn-screenshot-timed and bench/ocr/ocr_bench. N runs per figure (default 7),
# after one capture that starts the recognizer, reported apart. The time of each stage comes from
# tamberlyn-screenshot-timed, the same program with time stamps at its stage borders
# (bench/road/timing_parts.cpp), in runs of their own, so the figures of the program are
# never those of a program with hooks. Flameshot is installed with apt-get when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
runs=7
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

if ((!inner)); then
  for f in tamberlyn-screenshot tamberlyn-screenshot-timed bench/ocr/ocr_bench; do
    [[ -x $build/$f ]] || { echo "no $build/$f (build the project first)" >&2; exit 2; }
  done
  if ! command -v flameshot >/dev/null; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q flameshot >/dev/null
  fi
  command -v tesseract >/dev/null || { echo "tesseract is missing" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" --size 1920x1080 -- "$0" --inner --build "$build" --runs "$runs"
fi

exec /usr/bin/python3 - "$root" "$build" "$runs" <<'PY'
import json, os, re, shutil, statistics, subprocess, sys, tempfile, time

root, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, os.path.join(root, "tests/e2e"))
import app_desktop as desktop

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
        self.tray = desktop.Tray(pid=self.proc.pid, timeout=60)
        self.status = "Ready"

    def capture(self):
        """Seconds from the key press to a new "Saved" status."""
        start = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+shift+3"], check=True)
        while True:
            text = self.tray.tooltip().split("\n")[-1]
            if text != self.status and (text.startswith("Saved") or text.startswith("Error")):
                break
            if time.monotonic() - start > 120:
                raise SystemExit("no status after 120 s")
            time.sleep(0.005)
        took = time.monotonic() - start
        self.status = text
        if not text.startswith("Saved"):
            raise SystemExit(f"the capture failed: {text}")
        return start, took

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
    staged = first(r"moved .*\.stage\.json")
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
    final_end = first(r"moved [0-9a-f-]{36}\.json", final_start)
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


def peer_once(pin, folder):
    """Seconds of the scripted pipeline's steps: capture, recognize, hash."""
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    steps = []

    def step(*argv):
        start = time.monotonic()
        subprocess.run([*pin, *argv], check=True, timeout=600, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        steps.append(time.monotonic() - start)

    step("flameshot", "full", "-p", folder)
    png = os.path.join(folder, os.listdir(folder)[0])
    step("tesseract", png, os.path.join(folder, "out"), "-l", "deu+eng")
    step("sha256sum", png, os.path.join(folder, "out.txt"))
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

cores = os.cpu_count()
configs = [(f"all {cores} cores", [])]
if cores and cores > 2:
    configs.append(("2 cores (taskset -c 0,1)", ["taskset", "-c", "0,1"]))
results = []
try:
    for label, pin in configs:
        load_before = load()
        folder = os.path.join(work, "peer")
        os.makedirs(folder, exist_ok=True)
        peer_once(pin, folder)  # uncounted, like the program's first capture
        program = Program("tamberlyn-screenshot", pin)
        _, first_took = program.capture()
        # Taken in turns, so that the load of the moment weighs on both alike.
        ours, peer_steps = [], []
        for _ in range(runs):
            time.sleep(1)
            ours.append(program.capture()[1])
            peer_steps.append(peer_once(pin, folder))
        peer = [sum(p) for p in peer_steps]
        program.close()

        times = os.path.join(work, "times.txt")
        timed = Program("tamberlyn-screenshot-timed", pin, times)
        open(times, "w").close()
        start, took = timed.capture()
        time.sleep(0.2)
        first_row = stages(stamps(times, start), took)
        rows = []
        for _ in range(runs):
            time.sleep(1)
            open(times, "w").close()
            start, took = timed.capture()
            time.sleep(0.2)  # the last stamps reach the file
            rows.append(stages(stamps(times, start), took))
        timed.close()

        results.append((label, first_took, ours, rows, first_row, peer, peer_steps, load_before,
                        load()))
finally:
    notes.stdin.close()
    notes.wait()
    watcher.terminate()
    watcher.wait()
    shutil.rmtree(work, ignore_errors=True)

print(f"machine: {cores} cores; {runs} runs per figure, medians in seconds")
for label, first_took, ours, rows, first_row, peer, peer_steps, before, after in results:
    print(f"\n== {label} (load average {before} before, {after} after)")
    print(f"  hotkey to Saved, Ctrl+Shift+3       {med(ours):7.3f}  (min {min(ours):.3f}, "
          f"max {max(ours):.3f}; first capture after start {first_took:.3f})")
    print(f"  flameshot + tesseract + sha256sum   {med(peer):7.3f}  (min {min(peer):.3f}, "
          f"max {max(peer):.3f})")
    print("    flameshot {:.3f}, tesseract {:.3f}, sha256sum {:.3f} (medians)".format(
        *(med([p[i] for p in peer_steps]) for i in range(3))))
    print(f"  ratio ours / peer pipeline          {med(ours) / med(peer):7.2f}")
    if label.startswith("all"):
        print(f"  goal (2.0 s on 8 cores)             {'met' if med(ours) <= 2.0 else 'not met'}")
    print(f"  faster than the peer pipeline       {'yes' if med(ours) < med(peer) else 'no'}")
    print("  stages (timed build: medians; first capture after start)")
    for name in rows[0]:
        print(f"    {name:<48}{med([r[name] for r in rows]):7.3f}  {first_row[name]:7.3f}")
PY
