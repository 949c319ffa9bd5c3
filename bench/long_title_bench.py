"""Screen captures under a window title of some megabytes, in turns with a short one (run by
bench/long_title_bench.sh inside tests/e2e/harness.sh).

  long_title_bench.py PROGRAM MIB RUNS
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
import capture_desktop as cd  # noqa: E402

program, mib, runs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])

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
