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
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
from gi.repository import GLib  # noqa: E402

APP_ID = "org.tamberlyn.screenshot"
PERIOD = 0.05
LIMIT = 600.0


def png_bytes(width, height):
    """A grey RGB PNG."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + b"\x80" * (3 * width) for _ in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def capture_id():
    """A fresh version 7 UUID, as the program names its captures."""
    ms = int(time.time() * 1000)
    rand = uuid.uuid4().int
    value = (ms << 80) | (0x7 << 76) | ((rand >> 64) & 0xFFF) << 64 | (0b10 << 62) | (
        rand & ((1 << 62) - 1))
    return str(uuid.UUID(int=value))


def plant(staging, count, size):
    os.makedirs(staging, exist_ok=True)
    image = png_bytes(1920, 1080)
    ids = []
    for _ in range(count):
        cid = capture_id()
        meta = {
            "id": cid, "captured_at_utc": "2026-01-02T03:04:05.678Z", "captured_by": "Bench",
            "mode": "monitor",
            "source": {"app_name": "Notes", "process": {"pid": None, "exe_name": None},
                       "window_title": "Notes", "selection": ""},
            "monitor": {"id": 0, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
                        "scale_factor": 1.0},
            "client": {"os": "linux", "os_version": "", "app_name": desktop.PRODUCT,
                       "app_version": "0", "timezone": "UTC", "timezone_offset_minutes": 0},
        }
        png = os.path.join(staging, cid + ".stage.png")
        with open(png, "wb") as f:
            f.write(image)
            f.truncate(max(size, len(image)))
        with open(os.path.join(staging, cid + ".stage.json"), "w") as f:
            json.dump(meta, f)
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


def is_web_process(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().startswith("WebKit")
    except OSError:
        return False


class WebPeaks:
    """The largest VmHWM seen of any WebKit process below `pid`, read every 50 ms."""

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
            if p != self.pid and is_web_process(p):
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
