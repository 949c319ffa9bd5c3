#!/usr/bin/env bash
# Time to capture one 1920x1080 display to a PNG file: the project's capture tool next to maim,
# scrot, `flameshot full` and ImageMagick's `import -window root`, on the same private X server
# (tests/e2e/harness.sh).
#
#   bench/capture_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder holding libexec/tamberlyn-screenshot/screencapture (default: build).
# The screen shows a fixed picture that is hard to compress (a fractal with text over it), so
# the PNG encoders have real work. Every tool runs N times (default 21) in turn; the script
# prints each tool's median wall time, the ratio ours/tool, the file sizes, and whether our
# image equals maim's and the picture shown, pixel for pixel. scrot and Flameshot are installed
# with apt-get when they are missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
build=$root/build
runs=21
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

tool=$build/libexec/tamberlyn-screenshot/screencapture
if ((!inner)); then
  [[ -x $tool ]] || { echo "no capture tool at $tool (build the target screencapture)" >&2; exit 2; }
  for t in maim import compare convert display; do
    command -v "$t" >/dev/null || { echo "$t is missing" >&2; exit 2; }
  done
  install_missing scrot flameshot
  exec "$root/tests/e2e/harness.sh" --no-a11y --size 1920x1080 -- \
    "$0" --inner --build "$build" --runs "$runs"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The picture on the root window.
convert -seed 7 -size 1920x1080 plasma:fractal -depth 8 \
  -fill white -stroke black -pointsize 28 \
  -draw "text 60,120 'Quarterly figures  2024-03-31  Revenue 1,234,567.89 EUR'" \
  -draw "text 60,180 'File  Edit  View  History  Bookmarks  Tools  Help'" \
  -draw "rectangle 40,600 900,1000" "$work/screen.png"
# (display exits with 1 after setting the background of the root window.)
display -window root "$work/screen.png" || true

now_ns() { date +%s%N; }

# Median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
names=(ours maim scrot flameshot import)
# Flameshot keeps its settings in a home of its own.
export HOME=$work/home
mkdir -p "$HOME"
capture() {
  case "$1" in
    ours) "$tool" -x -t png -D 1 "$2" ;;
    maim) maim --hidecursor "$2" ;;
    scrot) scrot "$2" ;;
    flameshot) flameshot full -p "$2" 2>/dev/null ;;
    import) import -window root "$2" ;;
  esac
}

# One warm-up each, then the runs interleaved so that load changes hit every tool alike.
for name in "${names[@]}"; do
  capture "$name" "$work/warm-$name.png"
done
for ((i = 0; i < runs; i++)); do
  for name in "${names[@]}"; do
    out=$work/$name.png
    rm -f "$out"
    start=$(now_ns)
    capture "$name" "$out"
    end=$(now_ns)
    times[$name]+="$(((end - start) / 1000)) "
  done
done

printf '%-10s %12s %10s %12s\n' tool "median ms" "ours/tool" "PNG bytes"
ours_us=$(tr ' ' '\n' <<<"${times[ours]}" | grep . | median)
for name in "${names[@]}"; do
  us=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
  size=$(stat -c %s "$work/$name.png")
  awk -v n="$name" -v us="$us" -v ours="$ours_us" -v size="$size" \
    'BEGIN { printf "%-10s %12.1f %10.2f %12d\n", n, us / 1000, ours / us, size }'
done

diff=$(compare -metric AE "$work/ours.png" "$work/maim.png" null: 2>&1 || true)
echo "pixels differing between ours and maim: $diff"
diff=$(compare -metric AE "$work/ours.png" "$work/screen.png" null: 2>&1 || true)
echo "pixels differing between ours and the picture shown: $diff"
size=$(identify -format '%wx%h' "$work/ours.png")
echo "our image: $size"
