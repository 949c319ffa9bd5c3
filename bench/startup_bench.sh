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
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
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
  install_missing flameshot
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" ${compare:+--compare "$compare"} \
    --runs "$runs"
fi

exec /usr/bin/python3 "$here/startup_bench.py" "$runs" "$(command -v flameshot)" "$build" ${compare:+"$compare"}
