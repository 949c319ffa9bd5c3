#!/usr/bin/env bash
# The preview's speed on a private X server (tests/e2e/harness.sh), 1920x1080:
#   1. first paint: from the program opening the preview window (right after the accessibility
#      text of a capture is read) to the first frame on screen that shows the staged capture;
#      build/bench/preview/preview_paint_bench on the real shell and page, with a 1920x1080
#      PNG made by ImageMagick (plasma with a solid block that the watcher looks for);
#   2. highlight save: from the click on "Save" (three rectangles drawn on a 1920x1080 screen
#      capture) to the files of the marked copy in the save folder and to the page's
#      "Highlight saved" line, in the real program driven through the tray, xdotool and the
#      accessibility bus (the line is polled every ~2 ms; the click itself is an xdotool
#      process started after the clock, a few ms).
#
#   bench/preview_bench.sh [--build DIR] [--runs N]
#
# DIR is the build folder (default: build). Each measure runs N times (default 7); the script
# prints every run and the medians.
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
paint=$build/bench/preview/preview_paint_bench
if ((!inner)); then
  for p in "$program" "$paint"; do
    [[ -x $p ]] || { echo "no program at $p (build the project first)" >&2; exit 2; }
  done
  exec "$root/tests/e2e/harness.sh" -- "$0" --inner --build "$build" --runs "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

echo "== first paint of the preview (1920x1080 staged capture)"
convert -size 1920x1080 -seed 7 plasma:fractal -fill '#d03a2f' \
  -draw 'rectangle 560,290 1360,790' "png24:$work/capture.png"
echo "capture PNG: $(stat -c %s "$work/capture.png") bytes"
"$paint" "$work/capture.png" "$runs" 960 540 d03a2f

echo "== highlight save (1920x1080 screen capture, three rectangles)"
/usr/bin/python3 - "$root/tests/e2e" "$program" "$runs" <<'PY'
import os, statistics, sys, tempfile, time

sys.path.insert(0, sys.argv[1])
import desktop
import app_preview as preview_run
from desktop import wait_for, xdotool

program_path, runs = sys.argv[2], int(sys.argv[3])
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
    import shutil
    shutil.rmtree(folder, ignore_errors=True)
PY
