#!/usr/bin/env bash
# The first window after start, alone: a program is started with a fresh home, its tray becomes
# ready, and 3 s later the tray's "Settings..." is clicked; the time until the settings page
# shows its first field is its first window. Programs of several build folders take turns on one
# private X server (tests/e2e/harness.sh), so a build that loads the web engine at start can be
# set against one that loads it with the first window.
#
#   bench/first_window_bench.sh [--runs N] DIR...
#
# Prints, per program, the median and the quartiles of N runs (default 12).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=12
inner=0
dirs=()
while (($#)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) dirs+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
((${#dirs[@]})) || { echo "usage: $0 [--runs N] DIR..." >&2; exit 2; }

if ((!inner)); then
  for dir in "${dirs[@]}"; do
    [[ -x $dir/tamberlyn-screenshot ]] || { echo "no program at $dir/tamberlyn-screenshot" >&2; exit 2; }
  done
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --runs "$runs" "${dirs[@]}"
fi

exec /usr/bin/python3 "$here/first_window_bench.py" "$runs" "${dirs[@]}"
