"""The highlight save of the preview, from the click on "Save" to the files and to the page's
line (run by bench/preview_bench.sh inside tests/e2e/harness.sh).

  preview_bench.py PROGRAM RUNS
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
import app_preview as preview_run  # noqa: E402
from desktop import wait_for, xdotool  # noqa: E402

program_path, runs = sys.argv[1], int(sys.argv[2])
folder = tempfile.mkdtemp(prefix="tamberlyn-bench-")
watcher = desktop.start_watcher()
pattern = preview_run.show_pattern()
program = desktop.Program(program_path, preview_run.settings_for(folder))
to_files, to_line = [], []
try:
    tray = desktop.Tray()
    known = set()
    for run in range(runs):
        capture_id = preview_run.capture_screen(tray, folder, known)
        known.add(capture_id)
        preview = preview_run.Preview(program)
        preview.wait_text("the clipboard line", lambda t: t == "Capture copied to the clipboard.")
        line = next(n for n in preview.nodes() if n.get_role_name() == "paragraph"
                    and preview.page.text(n).startswith("Capture copied"))
        preview_run.highlight_and_save(preview, [(100, 100, 400, 300), (700, 450, 500, 300),
                                                 (1300, 150, 450, 600)])
        wait_for("Save to be enabled", lambda: preview.enabled("Save"))
        x, y, w, h = preview.extents(preview.button("Save"))
        xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        stem = os.path.join(folder, capture_id + ".highlight")
        start = time.monotonic()
        xdotool("click", "1")
        files_at = None
        while time.monotonic() - start < 30:
            now = time.monotonic()
            if files_at is None and os.path.exists(stem + ".json") and os.path.exists(stem + ".png"):
                files_at = now
            if preview.page.text(line).startswith("Highlight copied"):
                break
            time.sleep(0.002)
        else:
            raise SystemExit("the highlight was not saved in time")
        shown_at = time.monotonic()
        files_at = files_at or shown_at
        to_files.append((files_at - start) * 1000)
        to_line.append((shown_at - start) * 1000)
        print(f"run {run + 1}: files written after {to_files[-1]:.0f} ms, "
              f"\"Highlight saved\" shown after {to_line[-1]:.0f} ms", flush=True)
    print(f"median over {runs} runs: files {statistics.median(to_files):.0f} ms, "
          f"\"Highlight saved\" {statistics.median(to_line):.0f} ms")
finally:
    program.close()
    pattern.terminate()
    watcher.terminate()
    shutil.rmtree(folder, ignore_errors=True)
