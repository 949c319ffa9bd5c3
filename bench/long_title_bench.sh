#!/usr/bin/env bash
# Hotkey to status line for a screen capture (Ctrl+Shift+3) while the window in front has a
# WM_NAME of some megabytes, next to the same capture with a short title, on a private X
# server (tests/e2e/harness.sh). The title is set as UTF8_STRING by a client of its own, with
# _NET_WM_NAME taken away, so the window list reads it from WM_NAME.
#
#   bench/long_title_bench.sh [--program PATH] [--mib M] [--runs N]
#
# PATH is the program (default: build/tamberlyn-screenshot); M the title's size in MiB
# (default 4); N captures of each title (default 3), in turns, after one uncounted capture
# that starts the recognizer. Prints each capture's seconds and status, then the medians. A
# capture that ends in an error is timed as well: a footer that is never drawn shows
# "Error: Footer renderer did not answer" after the 30 s wait.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$root/build/tamberlyn-screenshot
mib=4
runs=3
inner=0
while (($#)); do
  case "$1" in
    --program) program=$(realpath "$2"); shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--program PATH] [--mib M] [--runs N]" >&2; exit 2 ;;
  esac
done

if ((!inner)); then
  [[ -x $program ]] || { echo "no program at $program (build the project first)" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --program "$program" --mib "$mib" \
    --runs "$runs"
fi

exec /usr/bin/python3 - "$root" "$program" "$mib" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

root, program, mib, runs = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, os.path.join(root, "tests/e2e"))
import desktop
import capture_desktop as cd

unit = "Évidence 😀 notes\r\nline · ".encode()
long_title = unit * max(1, int(mib * (1 << 20)) // len(unit))
short_title = b"Evidence Notes"

watcher = desktop.start_watcher()
notes = cd.Notes()
window = desktop.window_ids(cd.NOTES_TITLE)[0]
app = cd.App(program).start()
subprocess.run(["xdotool", "mousemove", "1500", "900"], check=True)


def capture():
    start = time.monotonic()
    app.key("ctrl+shift+3")
    text = app.wait_status("the capture to end",
                           lambda t: t.startswith("Saved ") or t.startswith("Error"), 120)
    return time.monotonic() - start, text


try:
    cd.set_wm_name(window, short_title)
    capture()  # uncounted: starts the recognizer
    # In turns, so that the load of the moment weighs on both alike, and so that every
    # capture changes the status line (a failure repeated would not).
    titles = (("short title", short_title), (f"title of {len(long_title)} bytes", long_title))
    results = {name: [] for name, _ in titles}
    for _ in range(runs):
        for name, title in titles:
            cd.set_wm_name(window, title)
            time.sleep(1)
            seconds, status = capture()
            print(f"{name}: {seconds:6.2f} s  {status[:60]}", flush=True)
            results[name].append(seconds)
    print(f"program {program}, load {open('/proc/loadavg').read().split()[0]}")
    for name, took in results.items():
        print(f"{name}: median {statistics.median(took):.2f} s over {len(took)}")
finally:
    app.close()
    notes.close()
    desktop.stop(watcher)
PY
