"""ElasticTransform against two blurred random fields and cv2.remap.

Single thread, 512 x 512 x 3 uint8, bilinear with a constant border. Run by
hand after building:

    KAVRO_BUILD_DIR=build /usr/bin/python3 bench/elastic_vs_opencv.py

Each kavro case is one call of `_Pipeline.apply` with an ElasticTransform
(noise drawing, blur, scaling, upsampling where the grid is reduced, remap).
The OpenCV case does the same work by hand: two fields of standard normal
noise, cv2.GaussianBlur of each with the kernel size and sigma kavro uses on
the full grid, a scale, and cv2.remap through x + dx, y + dy. Times are the
best of several runs; the ratio is kavro / OpenCV.
"""

import json
import os
import sys

import numpy as np

from timing import call_times

sys.path.insert(0, os.path.join(os.environ.get("KAVRO_BUILD_DIR", "build"), "python"))

try:
    import cv2
except ImportError:
    sys.exit("cv2 is not installed (Debian package python3-opencv)")

import _kavro  # noqa: E402

REPS = 30
SIDE = 512


def best_ms(fn):
    return min(call_times(fn, REPS, warmup=0)) * 1e3


def opencv_elastic(image, alpha, sigma, ksize, rng, grid):
    dx = rng.standard_normal((SIDE, SIDE), dtype=np.float32)
    dy = rng.standard_normal((SIDE, SIDE), dtype=np.float32)
    dx = cv2.GaussianBlur(dx, (ksize, ksize), sigma) * alpha
    dy = cv2.GaussianBlur(dy, (ksize, ksize), sigma) * alpha
    return cv2.remap(image, grid[0] + dx, grid[1] + dy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)


def main():
    cv2.setNumThreads(1)
    rng = np.random.default_rng(1)
    image = rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8)
    ys, xs = np.mgrid[0:SIDE, 0:SIDE].astype(np.float32)
    grid = (xs, ys)
    cases = [
        # (label, kavro fields, OpenCV kernel size and sigma on the full grid)
        ("approximate, sigma 50 (17 taps)", {"sigma": 50.0, "approximate": True}, 17, 50.0),
        ("sigma 6 (49 taps, full grid)", {"sigma": 6.0}, 49, 6.0),
        ("sigma 50 (reduced grid) vs 17 taps", {"sigma": 50.0}, 17, 50.0),
    ]
    print(f"ElasticTransform, {SIDE}x{SIDE}x3 uint8, alpha 50, single thread (best of {REPS})")
    print(f"{'case':40s} {'kavro ms':>9s} {'OpenCV ms':>10s} {'ratio':>6s}")
    for label, fields, ksize, sigma in cases:
        spec = {"transforms": [{"type": "ElasticTransform", "alpha": 50.0, "p": 1.0, **fields}]}
        pipe = _kavro._Pipeline(json.dumps(spec), seed=1)
        k = best_ms(lambda: pipe.apply(image, seed=3))
        c = best_ms(lambda: opencv_elastic(image, 50.0, sigma, ksize, rng, grid))
        print(f"{label:40s} {k:9.2f} {c:10.2f} {k / c:6.2f}")


if __name__ == "__main__":
    main()
