#!/usr/bin/env bash
# Start-up time to a ready tray and resident memory when idle: the program next to Flameshot's
# tray process, each started the same way on the same private X server (tests/e2e/harness.sh).
#
#   bench/startup_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder holding tamberlyn-screenshot (default: build). Flameshot is installed
# with apt-get when it is missing. A run starts a program with a fresh private home and clock
# starts at launch; the tray is ready when the program's StatusNotifierItem has registered with
# the session's watcher (a stand-in for the panel's). After 3 s of idling the resident set is
# read: the program's own process, and the process with every process it started. Each program
# runs N times (default 7), alternating; the script prints the medians and the ratios
# ours / Flameshot.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
runs=7
inner=0
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done

program=$build/tamberlyn-screenshot
if ((!inner)); then
  [[ -x $program ]] || { echo "no program at $program (build tamberlyn-screenshot)" >&2; exit 2; }
  if ! command -v flameshot >/dev/null; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q flameshot >/dev/null
  fi
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" --runs "$runs"
fi

exec /usr/bin/python3 - "$root/tests/e2e" "$program" "$(command -v flameshot)" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, sys.argv[1])
import app_desktop as desktop
from gi.repository import Gio, GLib

program, flameshot, runs = sys.argv[2], sys.argv[3], int(sys.argv[4])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType.new(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def registered_pids():
    items = call(desktop.WATCHER_NAME, desktop.WATCHER_PATH, "org.freedesktop.DBus.Properties",
                 "Get", GLib.Variant("(ss)", (desktop.WATCHER_NAME, "RegisteredStatusNotifierItems")),
                 "(v)")[0]
    pids = set()
    for item in items:
        name = item[:item.index("/")] if "/" in item else item
        try:
            pids.add(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0])
        except GLib.Error:
            pass
    return pids


def children(pid):
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_kib(pid):
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        total += rss_kib(p)
        todo += children(p)
    return total


def one_run(argv):
    home = tempfile.mkdtemp(prefix="startup-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while proc.pid not in registered_pids():
            if proc.poll() is not None:
                raise SystemExit(f"{argv[0]} ended with {proc.returncode} before its tray was ready")
            if time.monotonic() - start > 60:
                raise SystemExit(f"{argv[0]}: no tray after 60 s")
            time.sleep(0.005)
        ready = time.monotonic() - start
        time.sleep(3)
        own, tree = rss_kib(proc.pid), tree_rss_kib(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return ready, own, tree


watcher = desktop.start_watcher()
try:
    results = {"tamberlyn-screenshot": [], "flameshot": []}
    one_run([program])  # warms the disk cache for both, uncounted
    one_run([flameshot])
    for _ in range(runs):
        results["tamberlyn-screenshot"].append(one_run([program]))
        results["flameshot"].append(one_run([flameshot]))
finally:
    watcher.terminate()
    watcher.wait()

med = {name: [statistics.median(r[i] for r in rs) for i in range(3)] for name, rs in results.items()}
print(f"runs per program: {runs} (medians)")
print(f"{'program':<22}{'tray ready (ms)':>16}{'idle RSS (MiB)':>16}{'with children (MiB)':>21}")
for name, (ready, own, tree) in med.items():
    print(f"{name:<22}{ready * 1000:>16.0f}{own / 1024:>16.1f}{tree / 1024:>21.1f}")
ours, peer = med["tamberlyn-screenshot"], med["flameshot"]
print(f"{'ratio ours/flameshot':<22}{ours[0] / peer[0]:>16.2f}{ours[1] / peer[1]:>16.2f}"
      f"{ours[2] / peer[2]:>21.2f}")
PY
