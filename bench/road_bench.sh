#!/usr/bin/env bash
# Hotkey to "Saved": Ctrl+Shift+3 on a 1920x1080 screen full of text (the recognition
# benchmark's page, shown full screen in a window of another application), timed from the
# key press to the status line "Saved <id>.png, copied to the clipboard" read from the tray
# item, next to the pipeline a user would script instead: `flameshot full -p DIR`, then
# `tesseract PNG out -l deu+eng`, then `sha256sum` of both files; that pipeline once as it
# comes and once with `OMP_THREAD_LIMIT=1`, which keeps tesseract from spreading its work over
# OpenMP threads that only wait on two busy cores. Both on all the cores this process may run
# on (its CPU affinity: start the bench under `taskset` to choose them) and on the first two of
# them (the program and every process it starts, and each peer command, under `taskset -c`),
# on a private X server (tests/e2e/harness.sh). Each capture's preview is closed (Alt+F4, as a
# user would) before anything reads the screen again, so that the peer pipeline reads the same
# page as the program, not the preview over it.
#
#   bench/road_bench.sh [--build DIR] [--runs N] [--idle SECONDS] [--two-cores]
#
# DIR is the build folder (default: build) holding tamberlyn-screenshot, its benchmark
# build tamberlyn-screenshot-timed and bench/ocr/ocr_bench. N runs per figure (default 7),
# after one capture that starts the recognizer, reported apart. The time of each stage comes from
# tamberlyn-screenshot-timed, the same program with time stamps at its stage borders
# (bench/road/timing_parts.cpp), in runs of their own, so the figures of the program are
# never those of a program with hooks. After the counted runs (its preview closed) the program
# idles SECONDS (default 60; 0 leaves it out), its memory (PSS) read 2 s and 30 s into the idle
# time, and then takes one more capture: the one after an idle minute. The program's PSS is also read
# every 20 ms during the counted captures (its peak). The measuring itself is
# bench/road/road_bench.py. Flameshot is installed with apt-get when missing.
# --two-cores measures the two-core configuration alone, so the bench can run while other work
# keeps the other cores busy; start it under `taskset -c 0-2` (say) so that the X server and the
# measuring stay off the cores others use.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
runs=7
idle=60
inner=0
only=all
pass=()
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --two-cores) only=two; pass=(--two-cores); shift ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--idle SECONDS] [--two-cores]" >&2; exit 2 ;;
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
  exec "$root/tests/e2e/harness.sh" --size 1920x1080 -- "$0" --inner --build "$build" \
    --runs "$runs" --idle "$idle" "${pass[@]}"
fi

exec /usr/bin/python3 "$here/road/road_bench.py" "$root" "$build" "$runs" "$idle" "$only"

