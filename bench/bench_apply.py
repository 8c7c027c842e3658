"""Hand-run benchmark of the Python entry points (not part of the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/bench_apply.py

Measures the per-call cost of `apply` with a one-flip pipeline on small images
(64x64x3, where the fixed cost of the call and the mirror weigh about the same,
timed over 9 rounds of 100,000 calls; 1x1x1, the fixed cost alone), each call
made directly in the timed loop (a wrapper function would add its own call),
as the median of the rounds and the best one (the machine's quietest), and the
throughput of `apply_batch` on 64 larger images for several thread
counts, with the flip and with Rotate then GaussianBlur (heavier work per
image read). Prints one table.
"""
import json
import os
import statistics

import numpy as np

import _kavro
from timing import call_times, per_call_us

FLIP = json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}]})
ROTATE_BLUR = json.dumps({"transforms": [{"type": "Rotate", "limit": [-30, 30], "p": 1.0},
                                         {"type": "GaussianBlur", "blur_limit": [7, 7], "p": 1.0}]})


def best_of(runs, fn):
    """Median wall time of `runs` calls of fn, after one warm-up call."""
    return statistics.median(call_times(fn, runs))


def main():
    rng = np.random.default_rng(0)
    pipe = _kavro._Pipeline(FLIP, seed=0)
    rows = []

    cases = [("apply, 256x256x3 uint8, one flip", (256, 256, 3), 2000, 5),
             ("apply, 64x64x3 uint8, one flip", (64, 64, 3), 100_000, 9),
             ("apply, 1x1x1 uint8 (fixed overhead)", (1, 1, 1), 100_000, 5)]
    for name, shape, calls, rounds in cases:
        image = rng.integers(0, 256, shape, dtype=np.uint8)
        median, best = per_call_us(pipe.apply, image, calls, rounds)
        rows.append((name, f"{median:.2f} us/call (best {best:.2f})", ""))

    images = [rng.integers(0, 256, (512, 512, 3), dtype=np.uint8) for _ in range(64)]
    megabytes = sum(i.nbytes for i in images) / 1e6
    base = None
    for threads in (1, 2, 4, 8):
        t = best_of(5, lambda: pipe.apply_batch(images, seed=1, num_threads=threads))
        base = base or t
        rows.append((f"apply_batch, 64 x 512x512x3 uint8, num_threads={threads}",
                     f"{64 / t:.0f} images/s ({megabytes / t:.0f} MB/s)", f"x{base / t:.2f}"))
    t = best_of(5, lambda: pipe.apply_batch(images, seed=1))
    rows.append(("apply_batch, same, default pool", f"{64 / t:.0f} images/s ({megabytes / t:.0f} MB/s)",
                 f"x{base / t:.2f}"))
    heavy = _kavro._Pipeline(ROTATE_BLUR, seed=0)
    base = None
    for threads in (1, 8):
        t = best_of(5, lambda: heavy.apply_batch(images, seed=1, num_threads=threads))
        base = base or t
        rows.append((f"apply_batch, same, Rotate + GaussianBlur, num_threads={threads}",
                     f"{64 / t:.0f} images/s ({megabytes / t:.0f} MB/s)", f"x{base / t:.2f}"))

    width = max(len(r[0]) for r in rows)
    print(f"kavro {_kavro.__version__}, {os.cpu_count()} logical processors")
    for name, value, speedup in rows:
        print(f"{name:<{width}}  {value:<28} {speedup}")


if __name__ == "__main__":
    main()
