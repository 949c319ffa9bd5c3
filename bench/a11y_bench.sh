#!/usr/bin/env bash
# The accessibility reader's cost: whole reads of another application's window as the capture
# job makes them (bench/a11y/a11y_read_bench.cpp), on a private desktop (tests/e2e/harness.sh):
#   - grid: the GTK test window with a grid of 3000 labels, every element shown;
#   - firefox: firefox-esr with a long local page in front and another in a background tab.
#
#   bench/a11y_bench.sh [ROUNDS] [READ_BENCH]   ROUNDS timed reads of each (default 7);
#                                                READ_BENCH: another build's a11y_read_bench
#
# Prints each window's rounds, url and start of the text, the median in seconds, and the
# method calls one read makes on the accessibility bus (a figure the machine's load does not
# change; the times on a busy machine vary by half). Builds
# its targets in the project's build folder, $TAMBERLYN_BUILD_DIR (default build),
# configuring it only when it is not configured yet.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
build_dir=${TAMBERLYN_BUILD_DIR:-build}

[[ -f $build_dir/CMakeCache.txt ]] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j 3 --target a11y_read_bench text_a11y_fixture >/dev/null
reader=$(realpath "${2:-$build_dir/bench/a11y/a11y_read_bench}")
fixture=$(realpath "$build_dir/tests/text/a11y/text_a11y_fixture")

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
exec tests/e2e/harness.sh -- /usr/bin/python3 bench/a11y/a11y_bench.py "$rounds" "$reader" "$fixture"
