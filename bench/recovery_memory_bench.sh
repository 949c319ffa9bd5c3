#!/usr/bin/env bash
# Memory and time of a start that finds staged captures to finish: stages planted in the staging
# folder of a fresh private home, each a valid stage record beside a stage PNG of SIZE bytes (a
# real 64x48 PNG, the rest of the file a hole of zeros after its end, as a damaged or planted
# stage can be), then Tamberlyn Screenshot started on a private X server (tests/e2e/harness.sh).
#
#   bench/recovery_memory_bench.sh [--build DIR] [--compare PROGRAM] [--stages N] [--size BYTES]
#                                  [--runs N]
#
# DIR is a build folder holding tamberlyn-screenshot (default: build); --compare runs a second
# program (an earlier build, for before and after) the same way. --stages (default 2) and --size
# (default 134217728, the largest stage PNG the recovery reads) shape what is planted; the
# planted files take next to no disk space.
#
# A run: launch until the status line leaves "Ready" (the recovery's report), then the figures:
#   time      seconds from launch to the recovery's status;
#   program   VmHWM, the peak resident set of the program's own process, in MiB;
#   web       the largest VmHWM of one of its WebKit processes, read every 50 ms while they live;
#   status    the status line, and the number of lines the program wrote to stderr.
# Each program runs N times (default 1) in turn; the script prints every run and the medians.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
compare=
stages=2
size=134217728
runs=1
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    --stages) stages=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--compare PROGRAM] [--stages N] [--size BYTES] [--runs N]" >&2
       exit 2 ;;
  esac
done

if ((!inner)); then
  [[ -x $build/tamberlyn-screenshot ]] ||
    { echo "no program at $build/tamberlyn-screenshot (build tamberlyn-screenshot)" >&2; exit 2; }
  [[ -z $compare || -x $compare ]] || { echo "no program at $compare" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" \
    ${compare:+--compare "$compare"} --stages "$stages" --size "$size" --runs "$runs"
fi

exec /usr/bin/python3 "$here/recovery_memory.py" "$runs" "$stages" "$size" \
  "$build/tamberlyn-screenshot" ${compare:+"$compare"}
