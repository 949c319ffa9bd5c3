#!/usr/bin/env bash
# Hotkey to status line for a screen capture (Ctrl+Shift+3) while the window in front has a
# WM_NAME of some megabytes, next to the same capture with a short title, on a private X
# server (tests/e2e/harness.sh). The title is set as UTF8_STRING by a client of its own, with
# _NET_WM_NAME taken away, so the window list reads it from WM_NAME.
#
#   bench/long_title_bench.sh [--program PATH] [--mib M] [--runs N]
#
# PATH is the program (default: build/tamberlyn-screenshot); M the title's size in MiB
# (default 4); N captures of each title (default 3), in turns, after one uncounted capture
# that starts the recognizer. Prints each capture's seconds and status, then the medians. A
# capture that ends in an error is timed as well: a footer that is never drawn shows
# "Error: Footer renderer did not answer" after the 30 s wait.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$root/build/tamberlyn-screenshot
mib=4
runs=3
inner=0
while (($#)); do
  case "$1" in
    --program) program=$(realpath "$2"); shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--program PATH] [--mib M] [--runs N]" >&2; exit 2 ;;
  esac
done

if ((!inner)); then
  [[ -x $program ]] || { echo "no program at $program (build the project first)" >&2; exit 2; }
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --program "$program" --mib "$mib" \
    --runs "$runs"
fi

exec /usr/bin/python3 "$here/long_title_bench.py" "$program" "$mib" "$runs"
