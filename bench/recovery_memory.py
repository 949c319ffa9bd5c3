"""The inner part of bench/recovery_memory_bench.sh, run on a harness desktop: a start of the
program with planted stages, its peak memory and the time until the recovery reports.

    recovery_memory.py RUNS STAGES SIZE PROGRAM...
"""

import json
import os
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capture_memory  # noqa: E402
import tray_session as ts  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import app_desktop  # noqa: E402
import desktop  # noqa: E402
from gi.repository import GLib  # noqa: E402

APP_ID = "org.tamberlyn.screenshot"
PERIOD = 0.05
LIMIT = 600.0


def capture_id():
    """A fresh version 7 UUID, as the program names its captures."""
    ms = int(time.time() * 1000)
    rand = uuid.uuid4().int
    value = (ms << 80) | (0x7 << 76) | ((rand >> 64) & 0xFFF) << 64 | (0b10 << 62) | (
        rand & ((1 << 62) - 1))
    return str(uuid.UUID(int=value))


def plant(staging, count, size):
    """`count` stages as an earlier run leaves them, each stage PNG made `size` bytes long by
    a hole after its end."""
    ids = []
    for _ in range(count):
        cid = capture_id()
        app_desktop.plant_stage(staging, cid)
        png = os.path.join(staging, cid + ".stage.png")
        os.truncate(png, max(size, os.path.getsize(png)))
        ids.append(cid)
        time.sleep(0.002)
    return ids


def hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class WebPeaks:
    """The largest VmHWM seen of any web process below `pid`, read every 50 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.read()
            self._stop.wait(PERIOD)

    def read(self):
        for p in ts.processes(self.pid):
            if p != self.pid and capture_memory.is_web_process(p):
                self.peak = max(self.peak, hwm_kib(p))

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.read()
        return self.peak


def wait_status(tray):
    """The status line once it has left "Ready". A tray that does not answer (a program
    busy with a large stage) is asked again."""
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        try:
            status = tray.tooltip().split("\n")[-1]
            if status != "Ready":
                return status
        except GLib.Error:
            pass
        time.sleep(0.1)
    return f"(no report after {LIMIT:.0f} s)"


def one_run(program, stages, size):
    home = ts.fresh_home()
    save = os.path.join(home, "Downloads")
    config = os.path.join(home, "config", APP_ID)
    os.makedirs(config)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"save_folder": save, "daily_update_check": False}, f)
    open(os.path.join(config, "permission-setup-complete"), "w").close()
    staging = os.path.join(home, "data", APP_ID, "staging")
    plant(staging, stages, size)
    err_path = os.path.join(home, "stderr")
    with open(err_path, "w") as err:
        started = time.monotonic()
        proc = subprocess.Popen([program], env=ts.home_env(home), stdout=subprocess.DEVNULL,
                                stderr=err)
    web = WebPeaks(proc.pid)
    try:
        tray = desktop.Tray(pid=proc.pid, timeout=120)
        status = wait_status(tray)
        seconds = time.monotonic() - started
        own = hwm_kib(proc.pid)
    finally:
        web_peak = web.stop()
        desktop.stop(proc)
    with open(err_path) as f:
        err_lines = f.read().splitlines()
    finished = len([n for n in os.listdir(save) if n.endswith(".json")])
    ts.remove_home(home)
    return {"time": seconds, "program": own / 1024, "web": web_peak / 1024,
            "status": status, "stderr": err_lines, "finished": finished}


def main():
    runs, stages, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    programs = sys.argv[4:]
    print(f"{stages} planted stage(s), each PNG {size} bytes ({size / 2**20:.0f} MiB)", flush=True)
    watcher = desktop.start_watcher()
    results = {p: [] for p in programs}
    try:
        for run in range(runs):
            for program in programs:
                r = one_run(program, stages, size)
                results[program].append(r)
                print(f"run {run + 1} {program}: {r['time']:.1f} s, program {r['program']:.0f} MiB, "
                      f"web {r['web']:.0f} MiB, {r['finished']} finished, status {r['status']!r}",
                      flush=True)
                for line in r["stderr"]:
                    print(f"    stderr: {line[:200]}", flush=True)
    finally:
        watcher.terminate()
        watcher.wait()
    for program, rs in results.items():
        print(f"median {program}: {ts.median([r['time'] for r in rs]):.1f} s, "
              f"program VmHWM {ts.median([r['program'] for r in rs]):.0f} MiB, "
              f"web VmHWM {ts.median([r['web'] for r in rs]):.0f} MiB")


if __name__ == "__main__":
    main()
