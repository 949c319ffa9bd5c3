#!/usr/bin/env bash
# What the tray program costs: start-up time to a ready tray, memory when idle, the first window
# and the first capture, and memory once the windows are closed again; Flameshot's tray process
# beside it for the idle figures. Every program starts the same way, with a fresh private home,
# on the same private X server (tests/e2e/harness.sh).
#
#   bench/startup_bench.sh [--build DIR] [--compare DIR] [--runs N]
#
# DIR is a build folder holding tamberlyn-screenshot (default: build); --compare adds the
# program of a second folder (an earlier build, for before and after) to the same run.
# Flameshot is installed with apt-get when it is missing.
#
# A run of a program:
#   tray ready   launch until its StatusNotifierItem has registered with the session's watcher
#                (a stand-in for the panel's);
#   idle         3 s later: resident memory (RSS) of the program's own process, RSS and
#                proportional set size (PSS) of the program with every process it started
#                (WebKit's web and network processes included);
# and, for Tamberlyn Screenshot only, its first window in one of two ways, taking turns:
#   settings     the tray's "Settings..." until the settings page shows its first field (read
#                over the accessibility bus); the window is closed, then a capture is taken;
#   capture      Ctrl+Shift+3 (a screen capture, whose footer is drawn by a hidden page) until
#                the status line says the capture is saved; then the settings window is opened
#                and closed;
#                either way, the preview a capture opens is closed once it shows;
#   after        the settings window opened and closed once more, then 65 s (the shell keeps its
#                web context 20 s after the last window, the recognizer its engines 60 s after
#                the capture's recognition; then the program gives back what they brought in):
#                RSS and PSS of the program with every process it started;
#   again        what that costs: the settings window opened once more (until its first field
#                shows) and, once it is closed, another capture (until "Saved").
# Each program runs N times (default 6, half of them for each first window), in turn; the script
# prints the medians and the ratios to Flameshot's idle figures.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
compare=
runs=6
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --compare) compare=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--compare DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

if ((!inner)); then
  for dir in "$build" ${compare:+"$compare"}; do
    [[ -x $dir/tamberlyn-screenshot ]] ||
      { echo "no program at $dir/tamberlyn-screenshot (build tamberlyn-screenshot)" >&2; exit 2; }
  done
  if ! command -v flameshot >/dev/null; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q flameshot >/dev/null
  fi
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" ${compare:+--compare "$compare"} \
    --runs "$runs"
fi

exec /usr/bin/python3 - "$here" "$runs" "$(command -v flameshot)" "$build" ${compare:+"$compare"} <<'PY'
import sys, time

sys.path.insert(0, sys.argv[1])
import tray_session as ts

runs, flameshot, builds = int(sys.argv[2]), sys.argv[3], sys.argv[4:]
SETTLE = 65


def peer_run(argv):
    run = ts.Run(argv)
    try:
        ready = run.wait_tray()
        time.sleep(3)
        return {"ready": ready, "idle": run.memory()}
    finally:
        run.close()


def our_run(program, settings_first):
    run = ts.Run([program])
    try:
        ready = run.wait_tray()
        time.sleep(3)
        out = {"ready": ready, "idle": run.memory()}
        if settings_first:
            out["window"] = run.open_settings()
            run.close_settings()
            run.capture_screen()
            run.close_preview()
        else:
            out["capture"] = run.capture_screen()
            run.close_preview()
            run.open_settings()
            run.close_settings()
        run.open_settings()
        run.close_settings()
        time.sleep(SETTLE)
        out["after"] = run.memory()
        out["window again"] = run.open_settings()
        run.close_settings()
        out["capture again"] = run.capture_screen()
        run.close_preview()
        return out
    finally:
        run.close()


programs = {f"tamberlyn ({b})": b + "/tamberlyn-screenshot" for b in builds}
watcher = ts.desktop.start_watcher()
try:
    results = {name: [] for name in programs}
    results["flameshot"] = []
    peer_run([flameshot])  # warms the disk cache, uncounted
    for path in programs.values():
        peer_run([path])
    for i in range(runs):
        for name, path in programs.items():
            results[name].append(our_run(path, settings_first=i % 2 == 0))
        results["flameshot"].append(peer_run([flameshot]))
finally:
    watcher.terminate()
    watcher.wait()


def med(rs, key, index=None):
    return ts.median([r[key] if index is None else r[key][index] for r in rs if key in r])


mib = lambda kib: kib / 1024
peer = results["flameshot"]
peer_ready, peer_rss, peer_pss = med(peer, "ready"), med(peer, "idle", 1), med(peer, "idle", 2)
print(f"runs per program: {runs} (medians); RSS and PSS in MiB, times in ms")
print("first window: settings = the settings page loaded, capture = a screen capture saved")
print("again: after the 65 s, the settings window and a capture once more")
print(f"{'':<44}{'tray':>7}{'idle RSS':>10}{'idle RSS':>10}{'idle PSS':>10}"
      f"{'first window':>18}{'after RSS':>11}{'after PSS':>11}{'again':>18}")
print(f"{'program':<44}{'ready':>7}{'own':>10}{'all':>10}{'all':>10}"
      f"{'settings':>9}{'capture':>9}{'all':>11}{'all':>11}{'settings':>9}{'capture':>9}")
for name, rs in results.items():
    line = (f"{name[-44:]:<44}{med(rs, 'ready') * 1000:>7.0f}{mib(med(rs, 'idle', 0)):>10.1f}"
            f"{mib(med(rs, 'idle', 1)):>10.1f}{mib(med(rs, 'idle', 2)):>10.1f}")
    if "after" in rs[0]:
        line += (f"{med(rs, 'window') * 1000:>9.0f}{med(rs, 'capture') * 1000:>9.0f}"
                 f"{mib(med(rs, 'after', 1)):>11.1f}{mib(med(rs, 'after', 2)):>11.1f}"
                 f"{med(rs, 'window again') * 1000:>9.0f}{med(rs, 'capture again') * 1000:>9.0f}")
    print(line)
print("\nratios to Flameshot idle (all processes):")
for name, rs in results.items():
    if name == "flameshot":
        continue
    print(f"{name[-44:]:<44} tray ready {med(rs, 'ready') / peer_ready:5.2f}  "
          f"idle RSS {med(rs, 'idle', 1) / peer_rss:5.2f}  idle PSS {med(rs, 'idle', 2) / peer_pss:5.2f}  "
          f"after RSS {med(rs, 'after', 1) / peer_rss:5.2f}  after PSS {med(rs, 'after', 2) / peer_pss:5.2f}")
PY
