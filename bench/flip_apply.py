"""Hand-run timing of the pixel-permuting transforms through `_Pipeline.apply`
(not part of the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/flip_apply.py

One thread, 256x256x3 uint8 (and a few other shapes and types); the median of
several batches of calls, in microseconds per call. The empty pipeline row is
the fixed cost of copying the image in and out.
"""
import json
import sys

import numpy as np

import _kavro
from timing import per_call_us

TRANSFORMS = {
    "none": [],
    "HorizontalFlip": [{"type": "HorizontalFlip", "p": 1.0}],
    "VerticalFlip": [{"type": "VerticalFlip", "p": 1.0}],
    "Transpose": [{"type": "Transpose", "p": 1.0}],
}


def main():
    rng = np.random.default_rng(0)
    shapes = [((256, 256, 3), np.uint8), ((256, 256, 1), np.uint8), ((256, 256, 4), np.uint8),
              ((256, 256, 3), np.float32), ((1080, 1920, 3), np.uint8)]
    if len(sys.argv) > 1:
        shapes = shapes[:int(sys.argv[1])]
    pipes = {name: _kavro._Pipeline(json.dumps({"transforms": t}), seed=0) for name, t in TRANSFORMS.items()}
    for shape, dtype in shapes:
        if dtype == np.uint8:
            image = rng.integers(0, 256, shape, dtype=np.uint8)
        else:
            image = rng.random(shape, dtype=np.float32)
        calls = max(5, int(2e8 / image.nbytes) // 100)
        cells = [f"{name} {per_call_us(p.apply, image, calls, 7)[0]:8.1f}" for name, p in pipes.items()]
        print(f"{'x'.join(map(str, shape))} {np.dtype(dtype).name:<8} " + "  ".join(cells))


if __name__ == "__main__":
    main()
