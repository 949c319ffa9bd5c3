"""What the tray program costs, next to Flameshot's tray process (run by bench/startup_bench.sh
inside tests/e2e/harness.sh).

  startup_bench.py RUNS FLAMESHOT BUILD...
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_session as ts  # noqa: E402

runs, flameshot, builds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
SETTLE = 65


def peer_run(argv):
    run = ts.Run(argv)
    try:
        ready = run.wait_tray()
        time.sleep(3)
        return {"ready": ready, "idle": run.memory()}
    finally:
        run.close()


def our_run(program, settings_first):
    run = ts.Run([program])
    try:
        ready = run.wait_tray()
        time.sleep(3)
        out = {"ready": ready, "idle": run.memory()}
        if settings_first:
            out["window"] = run.open_settings()
            run.close_settings()
            run.capture_screen()
            run.close_preview()
        else:
            out["capture"] = run.capture_screen()
            run.close_preview()
            run.open_settings()
            run.close_settings()
        run.open_settings()
        run.close_settings()
        time.sleep(SETTLE)
        out["after"] = run.memory()
        out["window again"] = run.open_settings()
        run.close_settings()
        out["capture again"] = run.capture_screen()
        run.close_preview()
        return out
    finally:
        run.close()


programs = {f"tamberlyn ({b})": b + "/tamberlyn-screenshot" for b in builds}
watcher = ts.desktop.start_watcher()
try:
    results = {name: [] for name in programs}
    results["flameshot"] = []
    peer_run([flameshot])  # warms the disk cache, uncounted
    for path in programs.values():
        peer_run([path])
    for i in range(runs):
        for name, path in programs.items():
            results[name].append(our_run(path, settings_first=i % 2 == 0))
        results["flameshot"].append(peer_run([flameshot]))
finally:
    watcher.terminate()
    watcher.wait()


def med(rs, key, index=None):
    return ts.median([r[key] if index is None else r[key][index] for r in rs if key in r])


mib = lambda kib: kib / 1024
peer = results["flameshot"]
peer_ready, peer_rss, peer_pss = med(peer, "ready"), med(peer, "idle", 1), med(peer, "idle", 2)
print(f"runs per program: {runs} (medians); RSS and PSS in MiB, times in ms")
print("first window: settings = the settings page loaded, capture = a screen capture saved")
print("again: after the 65 s, the settings window and a capture once more")
print(f"{'':<44}{'tray':>7}{'idle RSS':>10}{'idle RSS':>10}{'idle PSS':>10}"
      f"{'first window':>18}{'after RSS':>11}{'after PSS':>11}{'again':>18}")
print(f"{'program':<44}{'ready':>7}{'own':>10}{'all':>10}{'all':>10}"
      f"{'settings':>9}{'capture':>9}{'all':>11}{'all':>11}{'settings':>9}{'capture':>9}")
for name, rs in results.items():
    line = (f"{name[-44:]:<44}{med(rs, 'ready') * 1000:>7.0f}{mib(med(rs, 'idle', 0)):>10.1f}"
            f"{mib(med(rs, 'idle', 1)):>10.1f}{mib(med(rs, 'idle', 2)):>10.1f}")
    if "after" in rs[0]:
        line += (f"{med(rs, 'window') * 1000:>9.0f}{med(rs, 'capture') * 1000:>9.0f}"
                 f"{mib(med(rs, 'after', 1)):>11.1f}{mib(med(rs, 'after', 2)):>11.1f}"
                 f"{med(rs, 'window again') * 1000:>9.0f}{med(rs, 'capture again') * 1000:>9.0f}")
    print(line)
print("\nratios to Flameshot idle (all processes):")
for name, rs in results.items():
    if name == "flameshot":
        continue
    print(f"{name[-44:]:<44} tray ready {med(rs, 'ready') / peer_ready:5.2f}  "
          f"idle RSS {med(rs, 'idle', 1) / peer_rss:5.2f}  idle PSS {med(rs, 'idle', 2) / peer_pss:5.2f}  "
          f"after RSS {med(rs, 'after', 1) / peer_rss:5.2f}  after PSS {med(rs, 'after', 2) / peer_pss:5.2f}")
