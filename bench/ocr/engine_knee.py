#!/usr/bin/env python3
"""Speed against memory of the recognizer's engines: how many engines read a page at once and
how many lines of a text block make one piece.

    bench/ocr/engine_knee.py [--build DIR] [--rounds N] [--engines 1,2,4,8] [--lines 2,4,8]
                             [--cores all|2]

Each configuration recognizes the benchmark page (ocr_bench render) in a process of its own,
three times, its engines made before each run and untimed, as the program makes them while it
takes the image; the figure is the median of the last two runs. The configurations run in turns,
N rounds, so that the load of the moment weighs on all alike; medians over the rounds. Memory is
the process's peak resident size above the one before the first recognition: the engines' share.
The character error rate is the one of the text each piece size gives (the engine count does not
change the text). With --cores 2 every process runs under `taskset -c 0,1`.
"""
import argparse, os, statistics, subprocess, sys, tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--engines", default="")
    ap.add_argument("--lines", default="2,4,8")
    ap.add_argument("--cores", default="all", choices=["all", "2"])
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench/ocr/ocr_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no {bench} (build the project first)")
    pin = ["taskset", "-c", "0,1"] if args.cores == "2" else []
    cores = 2 if pin else os.cpu_count()
    engines = [int(e) for e in args.engines.split(",")] if args.engines else \
        sorted({1, 2, max(1, cores // 2), max(1, cores * 3 // 4), cores})
    lines = [int(n) for n in args.lines.split(",")]
    work = tempfile.mkdtemp(prefix="engine-knee-")
    page, truth = os.path.join(work, "page.png"), os.path.join(work, "truth.txt")
    subprocess.run([bench, "render", page, truth], check=True)

    configs = [(e, n) for n in lines for e in engines]
    times = {c: [] for c in configs}
    peaks = {c: [] for c in configs}
    after = {c: [] for c in configs}
    texts = {}
    loads = [open("/proc/loadavg").read().split()[0]]
    for _ in range(args.rounds):
        for e, n in configs:
            out = os.path.join(work, f"text-{e}-{n}.txt")
            run = subprocess.run([*pin, bench, "run", page, "3", "lines", out, str(e), str(n)],
                                 capture_output=True, text=True)
            secs = [float(l.split()[2]) for l in run.stdout.splitlines() if l.startswith("run ")]
            mem = [l.split()[1:] for l in run.stdout.splitlines() if l.startswith("memory ")]
            if len(secs) != 3 or not mem:
                sys.exit(f"ocr_bench failed: {run.stdout}{run.stderr}")
            before, peak, rest = (int(v) for v in mem[0])
            times[(e, n)].append(statistics.median(secs[1:]))
            peaks[(e, n)].append(peak - before)
            after[(e, n)].append(rest - before)
            texts[(e, n)] = out
    loads.append(open("/proc/loadavg").read().split()[0])

    def cer(path):
        r = subprocess.run([bench, "cer", truth, path], capture_output=True, text=True)
        return r.stdout.split()[1]

    print(f"{cores} cores{' (taskset -c 0,1)' if pin else ''}; {args.rounds} rounds; "
          f"load {loads[0]} before, {loads[1]} after")
    print(f"{'lines/piece':>11} {'engines':>7} {'seconds':>8} {'peak MiB':>9} "
          f"{'MiB after 1 s':>13} {'CER':>7}")
    for e, n in configs:
        print(f"{n:>11} {e:>7} {statistics.median(times[(e, n)]):>8.3f} "
              f"{statistics.median(peaks[(e, n)]) / 1024:>9.1f} "
              f"{statistics.median(after[(e, n)]) / 1024:>13.1f} {cer(texts[(e, n)]):>7}")


if __name__ == "__main__":
    main()
