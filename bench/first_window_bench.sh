#!/usr/bin/env bash
# The first window after start, alone: a program is started with a fresh home, its tray becomes
# ready, and 3 s later the tray's "Settings..." is clicked; the time until the settings page
# shows its first field is its first window. Programs of several build folders take turns on one
# private X server (tests/e2e/harness.sh), so a build that loads the web engine at start can be
# set against one that loads it with the first window.
#
#   bench/first_window_bench.sh [--runs N] DIR...
#
# Prints, per program, the median and the quartiles of N runs (default 12).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=12
inner=0
dirs=()
while (($#)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) dirs+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
((${#dirs[@]})) || { echo "usage: $0 [--runs N] DIR..." >&2; exit 2; }

if ((!inner)); then
  for dir in "${dirs[@]}"; do
    [[ -x $dir/tamberlyn-screenshot ]] || { echo "no program at $dir/tamberlyn-screenshot" >&2; exit 2; }
  done
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --runs "$runs" "${dirs[@]}"
fi

exec /usr/bin/python3 - "$here" "$runs" "${dirs[@]}" <<'PY'
import sys, time

sys.path.insert(0, sys.argv[1])
import tray_session as ts

runs, dirs = int(sys.argv[2]), sys.argv[3:]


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
PY
