#!/usr/bin/env bash
# The leak loop: one program takes N screen captures spread evenly over M minutes (default 100
# in 60), closing the preview each opens and opening and closing the settings window after each,
# and the memory of the program with every process it started is read before each capture, once
# the windows of the last one have been closed for longer than the shell keeps its web context (20 s). Growth beyond noise is a
# leak. The last reading waits until the recognizer has dropped its engines too (60 s after the
# last recognition).
#
#   bench/leak_bench.sh [--build DIR] [--captures N] [--minutes M]
#
# DIR is the build folder holding tamberlyn-screenshot (default: build). Runs on a private X
# server (tests/e2e/harness.sh). Prints one line per capture, then the medians of the first and
# the last ten readings and the least-squares slope in KiB per capture.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
captures=100
minutes=60
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --captures) captures=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--captures N] [--minutes M]" >&2; exit 2 ;;
  esac
done

program=$build/tamberlyn-screenshot
if ((!inner)); then
  [[ -x $program ]] || { echo "no program at $program (build tamberlyn-screenshot)" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" --captures "$captures" \
    --minutes "$minutes"
fi

exec /usr/bin/python3 "$here/leak_bench.py" "$program" "$captures" "$minutes"
