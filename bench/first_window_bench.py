"""The first window after start, program by program (run by bench/first_window_bench.sh inside
tests/e2e/harness.sh).

  first_window_bench.py RUNS DIR...
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

runs, dirs = int(sys.argv[1]), sys.argv[2:]


def first_window(program):
    run = ts.Run([program])
    try:
        run.wait_tray()
        time.sleep(3)
        return run.open_settings()
    finally:
        run.close()


watcher = ts.desktop.start_watcher()
try:
    for d in dirs:
        first_window(d + "/tamberlyn-screenshot")  # warms the disk cache, uncounted
    times = {d: [] for d in dirs}
    for _ in range(runs):
        for d in dirs:
            times[d].append(first_window(d + "/tamberlyn-screenshot"))
finally:
    watcher.terminate()
    watcher.wait()

print(f"first window (tray click to settings page loaded), ms, {runs} runs each")
print(f"{'program':<44}{'median':>8}{'q1':>8}{'q3':>8}")
for d, ts_ in times.items():
    v = sorted(ts_)
    q1, q3 = v[len(v) // 4], v[(3 * len(v)) // 4]
    print(f"{d[-44:]:<44}{ts.median(v) * 1000:>8.0f}{q1 * 1000:>8.0f}{q3 * 1000:>8.0f}")
