"""The leak loop: captures spread over the minutes, the memory read before each (run by
bench/leak_bench.sh inside tests/e2e/harness.sh).

  leak_bench.py PROGRAM CAPTURES MINUTES
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

program, captures, minutes = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
interval = minutes * 60 / captures
settle = 25  # the shell keeps its web context 20 s after the last window
released = 65  # the recognizer keeps its engines 60 s after the last recognition

watcher = ts.desktop.start_watcher()
run = ts.Run([program])
readings = []  # (capture number, own RSS, tree RSS, tree PSS) in KiB
try:
    run.wait_tray()
    time.sleep(3)
    start = time.monotonic()
    print(f"{'capture':>7}{'minute':>8}{'own RSS MiB':>13}{'tree RSS MiB':>14}"
          f"{'tree PSS MiB':>14}{'capture s':>11}", flush=True)
    for i in range(captures):
        # Wait for the slot of this capture, but at least until the last one's windows have
        # been gone for longer than the web context outlives them.
        slot = start + i * interval
        time.sleep(max(0.0, slot - time.monotonic()))
        own, rss, pss = run.memory()
        readings.append((i, own, rss, pss))
        took = run.capture_screen()
        run.close_preview()
        run.open_settings()
        run.close_settings()
        print(f"{i:>7}{(time.monotonic() - start) / 60:>8.1f}{own / 1024:>13.1f}"
              f"{rss / 1024:>14.1f}{pss / 1024:>14.1f}{took:>11.2f}", flush=True)
        if interval < settle:
            time.sleep(settle)
    time.sleep(released)
    own, rss, pss = run.memory()
    readings.append((captures, own, rss, pss))
    print(f"{captures:>7}{(time.monotonic() - start) / 60:>8.1f}{own / 1024:>13.1f}"
          f"{rss / 1024:>14.1f}{pss / 1024:>14.1f}", flush=True)
finally:
    run.close()
    watcher.terminate()
    watcher.wait()

# The reading before the first capture is the idle program; growth is judged from the reading
# after the first capture on.
after = readings[1:]
n = min(10, len(after) // 2)
print(f"\ncaptures: {captures} in {minutes:g} min; readings after the first capture: {len(after)}")
for col, name in ((2, "tree RSS"), (3, "tree PSS"), (1, "own RSS")):
    first = ts.median([r[col] for r in after[:n]]) / 1024
    last = ts.median([r[col] for r in after[-n:]]) / 1024
    xs = [r[0] for r in after]
    ys = [r[col] for r in after]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / max(1e-9, sum((x - mx) ** 2 for x in xs))
    print(f"{name:<9} idle {readings[0][col] / 1024:7.1f} MiB  first {n}: {first:7.1f} MiB  "
          f"last {n}: {last:7.1f} MiB  slope {slope:+8.1f} KiB/capture")
