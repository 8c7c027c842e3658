"""Hand-run timing of the keep-and-drop pattern (not part of the test suite).

    make build && /usr/bin/python3 bench/keep_and_drop.py OTHER [--this DIR] [--counts 1000,20000,100000] [--reps N]

A user who augments a validation set or a dataset chunk up front keeps every
result in a list, then drops the list:

    outs = [pipe.apply(img, seed=i)[0] for i in range(N)]
    del outs

Every freed result is a block the allocator may keep for reuse. This bench
times, in a fresh process for each N: the per-call cost of `apply` on a
150x150x3 uint8 image (one flip, 67 KB out) and of a 64-image `apply_batch`,
before the N results are kept and right after they are dropped; then, once the
allocator's 5 s hold has passed, every single call for 2 s, of which it
reports the slowest (the calls that hand the kept blocks back to the OS), and
the resident set after those calls beside a fresh process that made one small
call. Each N runs under this build and OTHER in turn, `--reps` times, so that
the machine's drift falls on both alike; the table gives medians.

OTHER (and --this, by default build/python) is a folder holding
_kavro.abi3.so or a git commit, which scripts/compare_outputs.py builds once
into build/compare/<hash>/.
"""
import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "scripts"))  # compare_outputs builds a commit named as the other side
FLIP = json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}]})
HOLD_S = 5.0  # the allocator's hold of an unused block (kKeptBlocks, engine/src/core/alloc.cpp)


def child(count):
    import numpy as np

    import _kavro
    from timing import call_times, per_call_us, rss_mb

    pipe = _kavro._Pipeline(FLIP, seed=0)
    rng = np.random.default_rng(0)
    image = rng.integers(0, 256, (150, 150, 3), dtype=np.uint8)
    batch = [rng.integers(0, 256, (150, 150, 3), dtype=np.uint8) for _ in range(64)]

    def costs():
        apply_us, _ = per_call_us(pipe.apply, image, calls=2000, rounds=7)
        batch_s = call_times(lambda: pipe.apply_batch(batch, seed=1, num_threads=8), runs=15)
        return apply_us, statistics.median(batch_s) * 1e6

    apply_before, batch_before = costs()
    outs = [pipe.apply(image, seed=i)[0] for i in range(count)]
    rss_kept = rss_mb()
    del outs
    gc.collect()
    dropped_at = time.perf_counter()
    apply_after, batch_after = costs()
    # Past the hold, every call may find kept blocks due for release.
    time.sleep(max(0.0, HOLD_S + 0.5 - (time.perf_counter() - dropped_at)))
    slowest = 0.0
    calls = 0
    end = time.perf_counter() + 2.0
    while time.perf_counter() < end:
        t0 = time.perf_counter()
        pipe.apply(image, seed=1)
        slowest = max(slowest, time.perf_counter() - t0)
        calls += 1
    print(json.dumps({"apply_before": apply_before, "apply_after": apply_after, "batch_before": batch_before,
                      "batch_after": batch_after, "slowest_ms": slowest * 1e3, "calls": calls,
                      "rss_kept": rss_kept, "rss_end": rss_mb()}))


def run_child(folder, count):
    env = dict(os.environ, PYTHONPATH=f"{folder}{os.pathsep}{HERE}")
    out = subprocess.run([sys.executable, str(Path(__file__).resolve()), "--child", str(count)], env=env,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def side_folder(side):
    import compare_outputs

    return compare_outputs.module_folder(side, None, os.cpu_count() or 1)


def main():
    from timing import fresh_process_rss

    ap = argparse.ArgumentParser()
    ap.add_argument("other", nargs="?")
    ap.add_argument("--this", default=str(HERE.parent / "build" / "python"))
    ap.add_argument("--counts", default="1000,20000,100000")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--child", type=int)
    args = ap.parse_args()
    if args.child is not None:
        child(args.child)
        return
    if args.other is None:
        ap.error("name the other build: a folder or a commit")
    sides = {"this": side_folder(args.this), args.other: side_folder(args.other)}
    counts = [int(c) for c in args.counts.split(",")]
    runs = {(name, n): [] for name in sides for n in counts}
    for _ in range(args.reps):
        for n in counts:
            for name, folder in sides.items():
                runs[(name, n)].append(run_child(folder, n))

    def med(rows, key):
        return statistics.median(r[key] for r in rows)

    print(f"{os.cpu_count()} logical processors; medians of {args.reps} processes per row, builds taken in turn")
    print(f"{'build':<10} {'N':>7}  {'apply us before':>15} {'after':>7} {'x':>5}  {'batch us before':>15} "
          f"{'after':>7} {'x':>5}  {'slowest ms after hold':>21}  {'RSS MB kept':>11} {'end':>5} {'fresh':>5}")
    for n in counts:
        for name, folder in sides.items():
            rows = runs[(name, n)]
            ab, aa = med(rows, "apply_before"), med(rows, "apply_after")
            bb, ba = med(rows, "batch_before"), med(rows, "batch_after")
            print(f"{name[:10]:<10} {n:>7}  {ab:15.2f} {aa:7.2f} {aa / ab:5.2f}  {bb:15.1f} {ba:7.1f} {ba / bb:5.2f}  "
                  f"{med(rows, 'slowest_ms'):14.2f} (max {max(r['slowest_ms'] for r in rows):5.1f})  "
                  f"{med(rows, 'rss_kept'):11.0f} {med(rows, 'rss_end'):5.0f} {fresh_process_rss(folder):5.0f}")


if __name__ == "__main__":
    main()
