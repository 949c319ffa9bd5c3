#!/usr/bin/env bash
# When a capture's windows show their content: the region overlay (the first after start and
# warm ones, beside `flameshot gui`), the countdown's numerals against the shutter, and the
# preview's first frame with the captured image. The screen is read from the X server in a
# tight loop from just before the key press; bench/window_timing.py says how.
#
#   bench/window_timing_bench.sh [--build DIR] [--compare DIR] [--runs N]
#
# DIR is a build folder holding tamberlyn-screenshot (default: build); --compare adds the
# program of a second folder (an earlier build, for before and after) to the same run; the
# programs take turns. Each round starts every program three times (overlays, countdowns,
# previews). Flameshot is installed with apt-get when it is missing. Default: 3 rounds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
build=$root/build
compare=
runs=3
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --compare) compare=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--compare DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

if ((!inner)); then
  for dir in "$build" ${compare:+"$compare"}; do
    [[ -x $dir/tamberlyn-screenshot ]] ||
      { echo "no program at $dir/tamberlyn-screenshot (build tamberlyn-screenshot)" >&2; exit 2; }
  done
  install_missing flameshot
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" ${compare:+--compare "$compare"} \
    --runs "$runs"
fi

exec /usr/bin/python3 "$here/window_timing.py" "$runs" "$(command -v flameshot)" "$build" \
  ${compare:+"$compare"}
