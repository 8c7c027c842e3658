"""Hand-run timing of the training pattern (not part of the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/training_pattern.py [--reps N] [--quiet S]

A training loop calls `apply_batch` once per step and does something else in
between. This bench times batches that follow a pause (0.05, 0.15, 1 and 3 s)
against the same batches back to back, the patterns taken in turn so that the
machine's drift falls on all of them alike, and counts the minor page faults
of each batch (getrusage). A batch after 1 s of spinning on the calling thread
(no sleep, nothing freed) shows what a pause costs on this machine apart from
memory. The same for single samples through `apply`, and
for batches that alternate between two pool sizes. Then it drops everything,
stays quiet for 30 s and reports the process's RSS: after the quiet, and after
one and five small calls (a release is spread over calls), beside a fresh
process that made only that small call.

Batch: 64 images of 512x512x3 uint8, Rotate then GaussianBlur, num_threads=8.
Medians over the repetitions; a batch's result is dropped before the pause, as
a step that has consumed it would.
"""
import argparse
import gc
import json
import os
import statistics
import time

import numpy as np

import _kavro
from timing import fresh_process_rss, rss_mb, timed

ROTATE_BLUR = json.dumps({"transforms": [{"type": "Rotate", "limit": [-30, 30], "p": 1.0},
                                         {"type": "GaussianBlur", "blur_limit": [7, 7], "p": 1.0}]})
FLIP = json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}]})
PAUSES = (0.05, 0.15, 1.0, 3.0)


def spin(seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def run_patterns(call, pauses, reps, loop_calls=3, busy=1.0):
    """{pattern: ([seconds], [faults])}: 'loop' is the last of `loop_calls`
    calls back to back, 'pause X' one call after X seconds of sleep, and
    'busy X' one call after X seconds in which the calling thread spins: it
    frees and allocates nothing and keeps its processor, so what that pause
    still costs is the machine's (caches other work has filled, idle
    processors waking), not the allocator's."""
    out = {"loop": ([], [])}
    out.update({f"pause {p:g} s": ([], []) for p in pauses})
    out[f"busy {busy:g} s"] = ([], [])
    for _ in range(reps):
        for _ in range(loop_calls - 1):
            timed(call)
        t, f = timed(call)
        out["loop"][0].append(t)
        out["loop"][1].append(f)
        for p in pauses:
            time.sleep(p)
            t, f = timed(call)
            out[f"pause {p:g} s"][0].append(t)
            out[f"pause {p:g} s"][1].append(f)
        spin(busy)
        t, f = timed(call)
        out[f"busy {busy:g} s"][0].append(t)
        out[f"busy {busy:g} s"][1].append(f)
    return out


def report(title, results, unit_ms=True):
    print(title)
    base = statistics.median(results["loop"][0])
    for name, (times, faults) in results.items():
        med = statistics.median(times)
        print(f"  {name:<14} {med * 1e3:8.2f} ms  (min {min(times) * 1e3:7.2f}, max {max(times) * 1e3:7.2f})"
              f"  x{med / base:5.2f}   faults median {statistics.median(faults):7.0f}  max {max(faults):6d}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=10)
    ap.add_argument("--quiet", type=float, default=30.0)
    ap.add_argument("--skip", default="", help="comma list of sections to skip: batch,apply,pools,rss")
    args = ap.parse_args()
    skip = set(filter(None, args.skip.split(",")))

    rng = np.random.default_rng(0)
    images = [rng.integers(0, 256, (512, 512, 3), dtype=np.uint8) for _ in range(64)]
    heavy = _kavro._Pipeline(ROTATE_BLUR, seed=0)
    flip = _kavro._Pipeline(FLIP, seed=0)
    small = np.zeros((64, 64, 3), np.uint8)
    print(f"kavro {_kavro.__version__}, {os.cpu_count()} logical processors, "
          f"MIMALLOC_* in environment: {sorted(k for k in os.environ if k.startswith('MIMALLOC_')) or 'none'}")
    print(f"RSS at start {rss_mb():.0f} MB")

    if "batch" not in skip:
        r = run_patterns(lambda: heavy.apply_batch(images, seed=1, num_threads=8), PAUSES, args.reps)
        report("apply_batch, 64 x 512x512x3 uint8, Rotate + GaussianBlur, num_threads=8", r)
    if "apply" not in skip:
        one = images[0]
        r = run_patterns(lambda: heavy.apply(one, seed=1), PAUSES[:3], args.reps)
        report("apply, 512x512x3 uint8, Rotate + GaussianBlur", r)
    if "pools" not in skip:
        sizes = [4, 8]
        turn = [0]

        def alternate():
            turn[0] ^= 1
            return heavy.apply_batch(images, seed=1, num_threads=sizes[turn[0]])

        r = run_patterns(alternate, (0.15, 1.0), max(2, args.reps // 2), loop_calls=4)
        report("apply_batch, same batch, num_threads alternating 4 and 8 (each call the other pool)", r)

    print(f"RSS after the batches, results dropped: {rss_mb():.0f} MB")
    if "rss" not in skip:
        del images
        gc.collect()
        print(f"RSS without the input images: {rss_mb():.0f} MB")
        time.sleep(args.quiet)
        print(f"RSS after {args.quiet:g} s of quiet: {rss_mb():.0f} MB")
        flip.apply(small)
        print(f"RSS after one small call: {rss_mb():.0f} MB")
        for _ in range(4):
            flip.apply(small)
        print(f"RSS after five small calls: {rss_mb():.0f} MB")
        print(f"RSS of a fresh process after one small call: {fresh_process_rss():.0f} MB")


if __name__ == "__main__":
    main()
