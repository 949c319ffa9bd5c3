#!/usr/bin/env bash
# The preview's speed on a private X server (tests/e2e/harness.sh), 1920x1080:
#   1. first paint: from the program opening the preview window (right after the accessibility
#      text of a capture is read) to the first frame on screen that shows the staged capture;
#      build/bench/preview/preview_paint_bench on the real shell and page, with a 1920x1080
#      PNG made by ImageMagick (plasma with a solid block that the watcher looks for);
#   2. highlight save: from the click on "Save" (three rectangles drawn on a 1920x1080 screen
#      capture) to the files of the marked copy in the save folder and to the page's
#      "Highlight saved" line, in the real program driven through the tray, xdotool and the
#      accessibility bus (the line is polled every ~2 ms; the click itself is an xdotool
#      process started after the clock, a few ms).
#
#   bench/preview_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder (default: build). Each measure runs N times (default 7); the script
# prints every run and the medians.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
runs=7
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

program=$build/tamberlyn-screenshot
paint=$build/bench/preview/preview_paint_bench
if ((!inner)); then
  for p in "$program" "$paint"; do
    [[ -x $p ]] || { echo "no program at $p (build the project first)" >&2; exit 2; }
  done
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" --runs "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

echo "== first paint of the preview (1920x1080 staged capture)"
convert -size 1920x1080 -seed 7 plasma:fractal -fill '#d03a2f' \
  -draw 'rectangle 560,290 1360,790' "png24:$work/capture.png"
echo "capture PNG: $(stat -c %s "$work/capture.png") bytes"
"$paint" "$work/capture.png" "$runs" 960 540 d03a2f

echo "== highlight save (1920x1080 screen capture, three rectangles)"
/usr/bin/python3 "$here/preview_bench.py" "$program" "$runs"
