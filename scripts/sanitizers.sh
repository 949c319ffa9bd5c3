#!/usr/bin/env bash
# The sanitizer runs, each in a build folder of its own (clang):
#   build-asan  the unit layer with AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-tsan  the units whose code runs on several threads, with ThreadSanitizer;
#   build-fuzz  each fuzz target for a short while from its seeds (scripts/fuzz.sh).
# Any finding fails the run.
#   scripts/sanitizers.sh [seconds per fuzz target, default 20]
#   scripts/sanitizers.sh --build-only    builds the three folders and runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-20}
jobs=$(nproc 2>/dev/null || echo 2)
here=$PWD
threaded=(text_tesseract_test text_ocr_test writer_test app_test app_updates_test guide_run_test)

configure() {
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# A test's findings stop it with a failure; the reports name source lines.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp:print_suppressions=0
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp"

# The builds run the test programs to list their tests, under the options above.
if [[ $fuzz_seconds == --build-only ]]; then
  configure build-asan -DTAMBERLYN_SANITIZE=address,undefined
  cmake --build build-asan -j "$jobs" --target unit_tests
  configure build-tsan -DTAMBERLYN_SANITIZE=thread
  cmake --build build-tsan -j "$jobs" --target "${threaded[@]}"
  exec scripts/fuzz.sh 0
fi

echo "== unit layer with AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan -DTAMBERLYN_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs" --target unit_tests
ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 600

# The recognition pool and text extraction, the writer, the application's
# workflow, capture job, render channel and recovery on the fake shell, and
# the update service's schedule and install runs.
echo "== threaded units with ThreadSanitizer"
configure build-tsan -DTAMBERLYN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target "${threaded[@]}"
# Only the programs built here have their tests listed under the label.
ctest --test-dir build-tsan -L unit --output-on-failure -j "$jobs" --timeout 600

echo "== fuzz targets, ${fuzz_seconds}s each"
scripts/fuzz.sh "$fuzz_seconds"
