#!/usr/bin/env bash
# The cost of a capture's clipboard copy on a private X server (tests/e2e/harness.sh):
# build/bench/clipboard/clipboard_bench on two 1920x1130 PNGs made by ImageMagick, the size
# of a 1920x1080 capture with its footer: a page of text (a usual capture) and a fractal that
# compresses badly. Prints the time of the copy call, the CPU time it costs the program, and
# whether a paste as PNG gives the file's bytes.
#
#   bench/clipboard_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder (default: build); N runs per picture (default 15).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
runs=15
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

bench=$build/bench/clipboard/clipboard_bench
if ((!inner)); then
  [[ -x $bench ]] || { echo "no $bench (build the project first)" >&2; exit 2; }
  command -v convert >/dev/null || { echo "convert (ImageMagick) is missing" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" --no-a11y -- "$0" --inner --build "$build" --runs "$runs"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/clipboard-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

text=()
for i in $(seq 0 44); do
  text+=(-draw "text 40,$((30 + i * 24)) 'Line $i: Invoice 4711 paid on Friday, quarterly figures 2024-03-31, revenue 1,234,567.89 EUR'")
done
convert -size 1920x1130 xc:white -fill black -pointsize 18 "${text[@]}" \
  -depth 8 "PNG32:$work/text.png"
convert -seed 7 -size 1920x1130 plasma:fractal -depth 8 "PNG32:$work/fractal.png"

for picture in text fractal; do
  echo "== $picture"
  "$bench" "$work/$picture.png" "$runs"
done
