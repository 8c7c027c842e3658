"""Hand-run timing of large outputs through the Python entry points (not part of
the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/large_outputs.py

Normalize and HorizontalFlip on 1080x1920x3 uint8 images (Normalize's float32
output is 25 MB): `apply` one image at a time, and `apply_batch` of 16 images
on 1 and 8 threads. Prints milliseconds per image and the resident set (VmRSS)
and its peak (VmHWM) after each loop.
"""
import json
import statistics

import numpy as np

import _kavro
from timing import call_times, status_mb


def memory():
    return f"RSS {status_mb('VmRSS'):.0f} MB  peak {status_mb('VmHWM'):.0f} MB"


def timed(fn, runs):
    return statistics.median(call_times(fn, runs))


def main():
    rng = np.random.default_rng(0)
    image = rng.integers(0, 256, (1080, 1920, 3), dtype=np.uint8)
    batch = [image.copy() for _ in range(16)]
    for name, transforms in (("Normalize", [{"type": "Normalize"}]),
                             ("HorizontalFlip", [{"type": "HorizontalFlip", "p": 1.0}])):
        pipe = _kavro._Pipeline(json.dumps({"transforms": transforms}), seed=0)
        t = timed(lambda: pipe.apply(image, seed=1), 30)
        print(f"{name:<15} apply              {t * 1e3:7.2f} ms/image  {memory()}")
        for threads in (1, 8):
            t = timed(lambda: pipe.apply_batch(batch, seed=1, num_threads=threads), 5)
            print(f"{name:<15} apply_batch x{threads:<4}   {t / len(batch) * 1e3:7.2f} ms/image  "
                  f"{memory()}")


if __name__ == "__main__":
    main()
