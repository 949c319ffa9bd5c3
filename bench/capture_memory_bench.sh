#!/usr/bin/env bash
# Memory of a screen capture: Tamberlyn Screenshot with every process it started (WebKit's web
# and network processes, the capture tool), sampled every 50 ms, beside Flameshot's `gui` and
# `full` and the `tesseract` command on the same screen, on one private 1920x1080 X server
# (tests/e2e/harness.sh) that shows a page of dense text.
#
#   bench/capture_memory_bench.sh [--build DIR] [--compare DIR] [--runs N]
#
# DIR is a build folder holding tamberlyn-screenshot and bench/ocr/ocr_bench, which draws the
# page (default: build); --compare adds the program of a second folder (an earlier build, for
# before and after) to the same run. Flameshot is installed with apt-get when it is missing.
#
# A run of Tamberlyn Screenshot, with a fresh private home:
#   idle     3 s after its tray is ready: RSS and PSS of the program with all it started;
#   capture  Ctrl+Shift+3, the preview open 5 s after the status line says "Saved", then closed
#            (Alt+F4); the peak RSS and PSS over all of it, of all processes and of the web
#            processes alone, and the figures 2 s, 30 s and 70 s after the preview closed.
# Peers, each with a fresh home and no Flameshot daemon running: the peak of `flameshot gui`
# (its overlay shown, the whole screen selected, 2 s, Escape), of `flameshot full -p FILE`, of
# `tesseract` reading the page's PNG (on one thread, OMP_THREAD_LIMIT=1: its OpenMP threads
# spin for minutes on a busy machine, for the same peak), each with all it started; and Flameshot's tray daemon
# idle, 3 s after its tray is ready. Everything runs N times (default 3) in turn; the script
# prints the medians and the ratios ours/peer.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
build=$root/build
compare=
runs=3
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
  [[ -x $build/bench/ocr/ocr_bench ]] ||
    { echo "no $build/bench/ocr/ocr_bench (build the target ocr_bench)" >&2; exit 2; }
  command -v tesseract >/dev/null || { echo "the tesseract command is missing" >&2; exit 2; }
  install_missing flameshot
  exec "$root/tests/e2e/harness.sh" --size 1920x1080 -- "$0" --inner --build "$build" \
    ${compare:+--compare "$compare"} --runs "$runs"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/ocr/ocr_bench" render "$work/screen.png" "$work/truth.txt"
# (display exits with 1 after setting the background of the root window.)
display -window root "$work/screen.png" || true

/usr/bin/python3 "$here/capture_memory.py" "$runs" "$work/screen.png" "$(command -v flameshot)" \
  "$(command -v tesseract)" "$build/tamberlyn-screenshot" ${compare:+"$compare/tamberlyn-screenshot"}
