"""Hand-run benchmark of the cost of `_Pipeline.apply` at the array boundary
(not part of the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/boundary_copy.py

An empty pipeline runs no transform, so a call is the copy of the caller's
image into an owned buffer plus the wrapping of that buffer as the returned
array (no copy). For 512x512x3 uint8 and float32 images, contiguous, with
padded rows (only the row stride differs), and with every other column (no
run longer than a pixel), it prints the median milliseconds per call beside
NumPy's own copy of the same array (`np.copyto` into a preallocated array of
the same layout as the engine's buffer), which bounds what any copy can do.
"""
import json
import statistics

import numpy as np

import _kavro
from timing import call_times

CALLS = 200


def per_call(fn):
    return statistics.median(call_times(fn, 7, calls=CALLS, warmup=20)) * 1e3


def main():
    pipe = _kavro._Pipeline(json.dumps({"transforms": []}), seed=0)
    rng = np.random.default_rng(0)
    print(f"{'case':<42} {'apply ms':>9} {'copyto ms':>10}")
    for dtype in (np.uint8, np.float32):
        base = (rng.random((512, 1100, 3)) * 200).astype(dtype)
        cases = {
            "contiguous": np.ascontiguousarray(base[:, :512]),
            "padded rows": base[:, :512],
            "every other column": base[:, :1024:2],
        }
        for name, image in cases.items():
            target = np.empty(image.shape, dtype)
            t_apply = per_call(lambda: pipe.apply(image, seed=1))
            t_copy = per_call(lambda: np.copyto(target, image))
            print(f"{np.dtype(dtype).name + ', ' + name:<42} {t_apply:9.4f} {t_copy:10.4f}")


if __name__ == "__main__":
    main()
