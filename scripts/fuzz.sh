#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for a while; the corpus grows in fuzz/corpus-<target>.
#   scripts/fuzz.sh [seconds per target, default 180] [target ...]
#   scripts/fuzz.sh 0 builds them only.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
shift || true
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DTAMBERLYN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
[ "$seconds" = 0 ] && exit 0
for t in "${targets[@]}"; do
  corpus="fuzz/corpus-$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  echo "== $t for ${seconds}s"
  # An input that takes a minute hangs; a slow machine takes far less for any other.
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 "$corpus" "${seeds[@]}"
done
