#!/usr/bin/env bash
# Our PNG crop beside ImageMagick's on the same 3840x2160 RGBA screen image:
# each side runs as its own process per crop (read file, decode, crop, encode,
# write file), alternating, and the script prints both medians and their ratio.
# The outputs are checked to hold the same pixels.
#
#   bench/crop_vs_imagemagick.sh [RUNS]     default 15 runs of each
#
# Builds flow_bench in $TAMBERLYN_BUILD_DIR (default build-bench). ImageMagick is
# $CONVERT (default: the system's /usr/bin/convert, else convert on the PATH).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-15}
build_dir=${TAMBERLYN_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-4}

convert=${CONVERT:-}
if [ -z "$convert" ]; then
  if [ -x /usr/bin/convert ]; then convert=/usr/bin/convert; else convert=$(command -v convert || true); fi
fi
if [ -z "$convert" ]; then
  echo "ImageMagick's convert is missing (Debian: apt-get install imagemagick)" >&2
  exit 1
fi
compare=$(dirname "$convert")/compare
[ -x "$compare" ] || compare=$(command -v compare || true)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target flow_bench >/dev/null
bench=$(find "$build_dir" -type f -name flow_bench -perm -u+x | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" screen "$work/screen.png"

# Milliseconds of one run of a command.
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "screen image: 3840x2160 RGBA, $(stat -c %s "$work/screen.png") bytes; $runs runs of each"
echo "ImageMagick: $("$convert" -version | head -n 1)"
printf '%-28s %14s %14s %10s %12s %12s\n' crop "ours ms" "convert ms" "ratio" "ours bytes" "IM bytes"
for geometry in 1920x1080+960+540 3840x2160+0+0; do
  ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(timed "$bench" crop "$work/screen.png" "$work/ours.png" "$geometry")")
    theirs+=("$(timed "$convert" "$work/screen.png" -crop "$geometry" +repage "$work/im.png")")
  done
  if [ -n "$compare" ]; then
    diff=$("$compare" -metric AE "$work/ours.png" "$work/im.png" null: 2>&1 || true)
    if [ "$diff" != "0" ]; then
      echo "the two crops of $geometry differ in $diff pixels" >&2
      exit 1
    fi
  fi
  m_ours=$(printf '%s\n' "${ours[@]}" | median)
  m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
  ratio=$(awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "%.2f", b / a }')
  printf '%-28s %14s %14s %9sx %12s %12s\n' "$geometry" "$m_ours" "$m_theirs" "$ratio" \
    "$(stat -c %s "$work/ours.png")" "$(stat -c %s "$work/im.png")"
done
echo "ratio = convert median / our median; above 1 means ours is faster"
