#!/usr/bin/env bash
# The leak loop: one program takes N screen captures spread evenly over M minutes (default 100
# in 60), closing the preview each opens and opening and closing the settings window after each,
# and the memory of the program with every process it started is read before each capture, once
# the windows of the last one have been closed for longer than the shell keeps its web context (20 s). Growth beyond noise is a
# leak. The last reading waits until the recognizer has dropped its engines too (60 s after the
# last recognition).
#
#   bench/leak_bench.sh [--build DIR] [--captures N] [--minutes M]
#
# DIR is the build folder holding tamberlyn-screenshot (default: build). Runs on a private X
# server (tests/e2e/harness.sh). Prints one line per capture, then the medians of the first and
# the last ten readings and the least-squares slope in KiB per capture.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
captures=100
minutes=60
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --captures) captures=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--captures N] [--minutes M]" >&2; exit 2 ;;
  esac
done

program=$build/tamberlyn-screenshot
if ((!inner)); then
  [[ -x $program ]] || { echo "no program at $program (build tamberlyn-screenshot)" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" --captures "$captures" \
    --minutes "$minutes"
fi

exec /usr/bin/python3 - "$here" "$program" "$captures" "$minutes" <<'PY'
import sys, time

sys.path.insert(0, sys.argv[1])
import tray_session as ts

program, captures, minutes = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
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
PY
