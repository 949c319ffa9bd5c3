#!/usr/bin/env bash
# Recognition speed of a 1920x1080 screen full of text: our recognizer (one
# engine kept across captures, as the program runs it) beside the tesseract
# command on the same file, on all cores and on two cores (taskset -c 0,1).
#
#   bench/ocr_bench.sh [RUNS]        default 5 runs of each
#
# Builds the ocr_bench program in $TAMBERLYN_BUILD_DIR (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build_dir=${TAMBERLYN_BUILD_DIR:-build-bench}
budget=10

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target ocr_bench >/dev/null
bench="$build_dir/bench/ocr/ocr_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" render "$work/screen.png"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# seconds of one run of a command
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

measure() {
  local label=$1; shift
  local pin=("$@")
  # Ours: one process, the first run starts the engine, later runs reuse it.
  "${pin[@]}" "$bench" run "$work/screen.png" $((runs + 1)) "$work/ours.txt" >"$work/ours.log"
  local cold warm
  cold=$(awk '$1 == "run" && $2 == 0 { print $3 }' "$work/ours.log")
  warm=$(awk '$1 == "run" && $2 > 0 { print $3 }' "$work/ours.log" | median)
  local cli=() cli1=()
  for ((i = 0; i < runs; i++)); do
    cli+=("$(timed "${pin[@]}" tesseract "$work/screen.png" "$work/cli" -l deu+eng)")
    cli1+=("$(timed env OMP_THREAD_LIMIT=1 "${pin[@]}" tesseract "$work/screen.png" "$work/cli1" -l deu+eng)")
  done
  local cli_med cli1_med
  cli_med=$(printf '%s\n' "${cli[@]}" | median)
  cli1_med=$(printf '%s\n' "${cli1[@]}" | median)
  echo "== $label ($runs runs each, medians in seconds)"
  printf '  ours, engine kept (warm)        %7.3f\n' "$warm"
  printf '  ours, first run (engine start)  %7.3f\n' "$cold"
  printf '  tesseract command               %7.3f\n' "$cli_med"
  printf '  tesseract, OMP_THREAD_LIMIT=1   %7.3f\n' "$cli1_med"
  awk -v o="$warm" -v c="$cold" -v t="$cli_med" -v t1="$cli1_med" -v b="$budget" 'BEGIN {
    printf "  ratio ours/command: warm %.2f, first run %.2f (vs OMP_THREAD_LIMIT=1: %.2f)\n", o / t, c / t, o / t1
    printf "  budget: warm uses %.0f%% of %d s, first run %.0f%%\n", 100 * o / b, b, 100 * c / b
    printf "  verdict: %s\n", (o <= t && c <= t) ? "not slower than the command" : "SLOWER than the command"
  }'
  printf '  lines recognized: ours %s, command %s\n' \
    "$(grep -c . "$work/ours.txt" || true)" "$(grep -c . "$work/cli.txt" || true)"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure "all cores" env
measure "2 cores (taskset -c 0,1)" taskset -c 0,1
