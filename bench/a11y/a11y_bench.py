#!/usr/bin/python3
"""The windows bench/a11y_bench.sh reads, inside tests/e2e/harness.sh.

    a11y_bench.py ROUNDS READ_BENCH FIXTURE"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path.insert(0, E2E)

from browser_desktop import Firefox, write_page  # noqa: E402
from capture_desktop import geometry  # noqa: E402
import desktop  # noqa: E402

PARAGRAPHS = 300


def requests_of_one_read(reader, pid, rect):
    """The method calls one read makes on the accessibility bus, counted by a monitor of the
    bus: a figure that the machine's load does not change."""
    address = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                              "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                             capture_output=True, text=True, check=True).stdout.strip()
    with tempfile.TemporaryFile("w+") as log:
        # Into a file: a monitor that cannot write fast enough is dropped by the bus.
        monitor = subprocess.Popen(["dbus-monitor", "--address", address, "type='method_call'"],
                                   stdout=log, stderr=subprocess.DEVNULL, text=True)
        time.sleep(1)  # the monitor's own calls come before the read's
        subprocess.run([reader, str(pid), *map(str, rect), "1"], check=True,
                       stdout=subprocess.DEVNULL)
        time.sleep(1)
        monitor.terminate()
        monitor.wait()
        log.seek(0)
        members = collections.Counter(m.group(1) for m in re.finditer(
            r"^method call .* member=(\w+)", log.read(), re.M))
    # The monitor's own start and the reader's connection.
    members.pop("Hello", None)
    members.pop("BecomeMonitor", None)
    return sum(members.values()), members.get("GetState", 0)


def measure(name, reader, rounds, pid, rect, wait_for):
    print(f"== {name}", flush=True)
    subprocess.run([reader, str(pid), *map(str, rect), str(rounds), wait_for], check=True)
    calls, states = requests_of_one_read(reader, pid, rect)
    print(f"requests of one read: {calls}, of them GetState {states}", flush=True)


def grid(reader, fixture, rounds):
    proc = subprocess.Popen([fixture, "--grid", "3000"], stdout=subprocess.PIPE, text=True)
    try:
        rects = {}
        for line in proc.stdout:
            if line.strip() == "ready":
                break
            name, *values = line.split()
            rects[name] = [int(v) for v in values]
        measure("grid: GTK window, 3000 labels", reader, rounds, proc.pid, rects["window"],
                "Third label")
    finally:
        desktop.stop(proc)


def firefox(reader, rounds):
    folder = tempfile.mkdtemp(prefix="tamberlyn-a11y-bench-")
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor"
    front = write_page(folder, "front.html", ("Long Page", "Long heading", "\n".join(
        f"</p><p>Paragraph {i} {words}" for i in range(PARAGRAPHS))))
    back = write_page(folder, "back.html", ("Other Page", "Other heading", "\n".join(
        f"</p><p>Other paragraph {i} {words}" for i in range(PARAGRAPHS))))
    browser = Firefox(folder, [front, back])
    try:
        window = browser.window("Long Page")
        measure(f"firefox: {PARAGRAPHS} paragraphs in front, {PARAGRAPHS} behind", reader,
                rounds, browser.proc.pid, geometry(window), "Paragraph 1 ")
    finally:
        browser.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    rounds, reader, fixture = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    grid(reader, fixture, rounds)
    firefox(reader, rounds)


if __name__ == "__main__":
    main()
