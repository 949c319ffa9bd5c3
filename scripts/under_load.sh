#!/usr/bin/env bash
# Runs test layers while every core is also busy with a CPU hog, the way a CI machine shared
# with other work runs them, and counts the failures of each test.
#
#   scripts/under_load.sh [options] [layer ...]
#
# Layers: unit (ctest -LE e2e), e2e (ctest -L e2e), sanitizers (scripts/sanitizers.sh: the
# unit layer under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded units under
# ThreadSanitizer, the fuzz targets). Without a layer: unit and e2e.
#
# Options:
#   --hogs N      CPU hogs to run (default: one per core this process may run on, so that
#                 `taskset` limits both the hogs and the tests)
#   --runs N      runs of each layer (default 1); the hogs run from the first to the last
#   --jobs N      tests at once (default: as ./bootstrap.sh test: one per core for the unit
#                 layer, half as many for the desktop runs)
#   -R REGEX      only the tests whose names match, in the unit and e2e layers
#   --build DIR   the build folder of the unit and e2e layers (default: build)
#
# Before the hogs start it installs stress-ng when it is missing (apt-get, through sudo when
# not root), builds the build folder and, for the sanitizer layer, the sanitizer folders.
# Each run's output goes to a log folder named at the start. At the end it prints a table of
# the tests that failed, with their failures out of the runs, and exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

cores=$(nproc 2>/dev/null || echo 2)
hogs=$cores
runs=1
jobs=""
regex=""
build_dir=build
layers=()
while (($#)); do
  case "$1" in
    --hogs) hogs=${2:-}; shift 2 || usage ;;
    --runs) runs=${2:-}; shift 2 || usage ;;
    --jobs) jobs=${2:-}; shift 2 || usage ;;
    -R) regex=${2:-}; shift 2 || usage ;;
    --build) build_dir=${2:-}; shift 2 || usage ;;
    unit|e2e|sanitizers) layers+=("$1"); shift ;;
    -h|--help) usage ;;
    *) echo "under_load: unknown argument $1" >&2; usage ;;
  esac
done
((${#layers[@]})) || layers=(unit e2e)
[[ $hogs =~ ^[0-9]+$ && $runs =~ ^[1-9][0-9]*$ ]] || usage
[[ -z $jobs || $jobs =~ ^[1-9][0-9]*$ ]] || usage

# --- the hog's package -----------------------------------------------------------------------
if ! command -v stress-ng >/dev/null 2>&1; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: stress-ng"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    stress-ng
fi

# --- builds, before the load ------------------------------------------------------------------
needs_build=0
for layer in "${layers[@]}"; do
  [[ $layer == sanitizers ]] || needs_build=1
done
if ((needs_build)); then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j "$cores" >/dev/null
fi
for layer in "${layers[@]}"; do
  if [[ $layer == sanitizers ]]; then
    scripts/sanitizers.sh --build-only >/dev/null
    break
  fi
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/under-load.XXXXXX")
echo "Logs in $logs"

# --- the hogs ---------------------------------------------------------------------------------
hog_pid=""
stop_hogs() {
  if [[ -n $hog_pid ]]; then
    kill -TERM "$hog_pid" 2>/dev/null || true
    wait "$hog_pid" 2>/dev/null || true
    hog_pid=""
  fi
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT
trap 'stop_hogs; exit 143' TERM
if ((hogs > 0)); then
  stress-ng --cpu "$hogs" --quiet >"$logs/stress-ng.log" 2>&1 &
  hog_pid=$!
fi
echo "$hogs CPU hogs on $cores cores, ${layers[*]}, $runs run(s) each"

# --- the runs ---------------------------------------------------------------------------------
# The failed tests of one run, "<layer> <test>" a line, from CTest's summary ("The following
# tests FAILED:" and lines "<number> - <name> (<why>)"); in the sanitizer layer named after
# the part they ran in; a failure without a failed test is named after the script's last step.
failed_tests() {
  local layer=$1 log=$2
  python3 - "$layer" "$log" <<'PY'
import re, sys
layer, log = sys.argv[1], sys.argv[2]
part, listing, found, last_step = layer, False, [], None
for line in open(log, errors="replace"):
    line = line.rstrip("\n")
    if layer == "sanitizers" and line.startswith("== "):
        last_step = line[3:]
        if "AddressSanitizer" in line:
            part = "asan"
        elif "ThreadSanitizer" in line:
            part = "tsan"
        else:
            m = re.match(r"== (\S+) for ", line)
            part = "fuzz" if m else part
        listing = False
        continue
    if line.startswith("The following tests FAILED:"):
        listing = True
        continue
    m = re.match(r"\s+\d+ - (.+) \(([^)]*)\)$", line) if listing else None
    if m:
        found.append(f"{part} {m.group(1)} ({m.group(2)})")
    elif listing and line.strip():
        listing = False
for f in found:
    print(f)
if not found and last_step is not None and layer == "sanitizers":
    print(f"{part} [{last_step}]")
PY
}

declare -A failures=()
total_failed=0
for ((run = 1; run <= runs; run++)); do
  for layer in "${layers[@]}"; do
    log="$logs/$layer-$run.log"
    filter=()
    [[ -n $regex ]] && filter=(-R "$regex")
    start=$(date +%s)
    rc=0
    case "$layer" in
      unit)
        ctest --test-dir "$build_dir" --output-on-failure -j "${jobs:-$cores}" --timeout 600 \
          -LE e2e "${filter[@]}" >"$log" 2>&1 || rc=$?
        ;;
      e2e)
        ctest --test-dir "$build_dir" --output-on-failure -j "${jobs:-$(((cores + 1) / 2))}" \
          --timeout 600 -L e2e "${filter[@]}" >"$log" 2>&1 || rc=$?
        ;;
      sanitizers)
        scripts/sanitizers.sh >"$log" 2>&1 || rc=$?
        ;;
    esac
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
    echo "$layer run $run/$runs: exit $rc after $(($(date +%s) - start)) s, load $load${summary:+, $summary}"
    if ((rc != 0)); then
      mapfile -t names < <(failed_tests "$layer" "$log")
      ((${#names[@]})) || names=("$layer [exit $rc, see $log]")
      for name in "${names[@]}"; do
        # A test counts once per run, whatever the reason.
        key=${name% (*}
        failures[$key]=$((${failures[$key]:-0} + 1))
        echo "  failed: $name"
      done
      total_failed=$((total_failed + 1))
    fi
  done
done
stop_hogs

echo
if ((total_failed == 0)); then
  echo "No failures: ${layers[*]}, $runs run(s) each, beside $hogs CPU hogs on $cores cores."
  exit 0
fi
echo "Failures beside $hogs CPU hogs on $cores cores (logs in $logs):"
printf '  %-70s %s\n' "test" "failed/runs"
while IFS= read -r key; do
  printf '  %-70s %s/%s\n' "$key" "${failures[$key]}" "$runs"
done < <(printf '%s\n' "${!failures[@]}" | sort)
exit 1
