#!/usr/bin/env bash
# Recognition of a 1920x1080 screen full of text: speed and accuracy of our
# recognizer beside the tesseract command on the same file, on all cores and
# on two cores (taskset -c 0,1).
#
#   bench/ocr_bench.sh [RUNS]        default 5 timed runs of each
#
# Ours runs in one process as the program runs it: each run makes its engines
# and lets them go once its text is read; the first run also loads the engine
# library. "parallel" is the program's recognizer (page
# layout once, then its lines on as many engines as there are cores);
# "single engine" recognizes the whole page on one engine in one pass;
# "pieces on one engine" is the parallel recognizer given a single engine.
# Accuracy is the character error rate against the page's known text (see
# bench/ocr/ocr_bench.cpp). The tesseract command runs as it comes and with
# OMP_THREAD_LIMIT=1, which keeps it from spreading its work over OpenMP
# threads that only wait on two busy cores. Builds the ocr_bench target in the
# project's build folder, $TAMBERLYN_BUILD_DIR (default build), configuring it
# only when it is not configured yet.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build_dir=${TAMBERLYN_BUILD_DIR:-build}
budget=10

[[ -f $build_dir/CMakeCache.txt ]] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j 3 --target ocr_bench >/dev/null
bench="$build_dir/bench/ocr/ocr_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" render "$work/screen.png" "$work/truth.txt"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# seconds of one run of a command
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# ours MODE LABEL PIN...: first run and median of the later runs
ours() {
  local mode=$1 label=$2; shift 2
  "$@" "$bench" run "$work/screen.png" $((runs + 1)) "$mode" "$work/$mode.txt" >"$work/$mode.log"
  local cold warm
  cold=$(awk '$1 == "run" && $2 == 0 { print $3 }' "$work/$mode.log")
  warm=$(awk '$1 == "run" && $2 > 0 { print $3 }' "$work/$mode.log" | median)
  printf '  %-28s %7.3f   first run %7.3f\n' "$label" "$warm" "$cold"
  echo "$warm" >"$work/$mode.warm"
}

measure() {
  local label=$1; shift
  echo "== $label (median of $runs runs, seconds; load before: $(cut -d' ' -f1-3 /proc/loadavg))"
  ours lines "ours, parallel" "$@"
  ours page "ours, single engine" "$@"
  ours lines1 "ours, pieces on one engine" "$@"
  local cli=() limited=()
  for ((i = 0; i < runs; i++)); do
    cli+=("$(timed "$@" tesseract "$work/screen.png" "$work/cli" -l deu+eng)")
    limited+=("$(timed env OMP_THREAD_LIMIT=1 "$@" tesseract "$work/screen.png" "$work/cli" -l deu+eng)")
  done
  local cli_med limited_med
  cli_med=$(printf '%s\n' "${cli[@]}" | median)
  limited_med=$(printf '%s\n' "${limited[@]}" | median)
  printf '  %-28s %7.3f\n' "tesseract command" "$cli_med"
  printf '  %-28s %7.3f\n' "the same, OMP_THREAD_LIMIT=1" "$limited_med"
  awk -v p="$(cat "$work/lines.warm")" -v s="$(cat "$work/page.warm")" -v t="$cli_med" -v l="$limited_med" -v b="$budget" 'BEGIN {
    printf "  parallel / single engine %.2f, parallel / command %.2f, / thread-limited command %.2f; parallel uses %.0f%% of the %d s budget\n", p / s, p / t, p / l, 100 * p / b, b
  }'
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

cer() { "$bench" cer "$work/truth.txt" "$1" | awk '{ print $2 " (" $4 " edits of " $6 " characters)" }'; }

echo "machine: $(nproc) cores"
measure "all cores"
echo "== character error rate against the page's known text"
echo "  ours, parallel        $(cer "$work/lines.txt")"
echo "  ours, single engine   $(cer "$work/page.txt")"
echo "  tesseract command     $(cer "$work/cli.txt") (in the command's own line order)"
p=$("$bench" cer "$work/truth.txt" "$work/lines.txt" | awk '{ print $4 }')
s=$("$bench" cer "$work/truth.txt" "$work/page.txt" | awk '{ print $4 }')
if ((p <= s)); then echo "  verdict: parallel no worse than single engine"; else echo "  verdict: parallel WORSE than single engine"; fi
cp "$work/lines.txt" "$work/lines-all.txt"
measure "2 cores (taskset -c 0,1)" taskset -c 0,1
if cmp -s "$work/lines-all.txt" "$work/lines.txt"; then
  echo "  the parallel text on 2 cores equals the one on all cores"
else
  echo "  the parallel text on 2 cores DIFFERS from the one on all cores"
fi
