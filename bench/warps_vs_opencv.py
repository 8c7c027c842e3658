"""Rotate, Affine and Perspective against cv2.warpAffine and cv2.warpPerspective.

Single thread, 512 x 512 x 3, uint8 and float32, bilinear with a constant
border. Run by hand after building:

    KAVRO_BUILD_DIR=build /usr/bin/python3 bench/warps_vs_opencv.py

Each kavro case is one call of `_Pipeline.apply` (a 30-degree rotation, an
affine map with scale, shear and rotation, a perspective warp); the OpenCV
case warps the same image with a matrix of the same kind. Times are the best
of several runs; the ratio is kavro / OpenCV.
"""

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

REPS = 40


def best_ms(fn):
    return min(call_times(fn, REPS, warmup=0)) * 1e3


def kavro_case(transform, image):
    spec = '{"transforms": [%s]}' % transform
    pipe = _kavro._Pipeline(spec, seed=1)
    return best_ms(lambda: pipe.apply(image, seed=7))


def main():
    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    h = w = 512
    theta = np.deg2rad(30.0)
    rot = cv2.getRotationMatrix2D((w / 2, h / 2), 30.0, 1.0)
    aff = np.array([[0.9 * np.cos(theta), 0.3, 10.0], [-0.2, 1.1 * np.cos(theta), -5.0]])
    src_q = np.float32([[20, 15], [490, 30], [500, 495], [10, 480]])
    dst_q = np.float32([[0, 0], [512, 0], [512, 512], [0, 512]])
    persp = cv2.getPerspectiveTransform(src_q, dst_q)
    cases = [
        ("Rotate", '{"type": "Rotate", "p": 1, "limit": [30, 30]}',
         lambda im: cv2.warpAffine(im, rot, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)),
        ("Affine", '{"type": "Affine", "p": 1, "rotate": [30, 30], "scale_x": [0.9, 0.9], '
                   '"scale_y": [1.1, 1.1], "shear_x": [15, 15]}',
         lambda im: cv2.warpAffine(im, aff, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)),
        ("Perspective", '{"type": "Perspective", "p": 1, "scale": [0.05, 0.1]}',
         lambda im: cv2.warpPerspective(im, persp, (w, h), flags=cv2.INTER_LINEAR,
                                        borderMode=cv2.BORDER_CONSTANT)),
    ]
    print(f"{'case':<12}{'dtype':<9}{'kavro ms':>10}{'cv2 ms':>10}{'ratio':>8}")
    for dtype in (np.uint8, np.float32):
        image = rng.integers(0, 256, (h, w, 3)).astype(dtype)
        if dtype == np.float32:
            image /= 255.0
        for name, transform, cv_fn in cases:
            k = kavro_case(transform, image)
            c = best_ms(lambda: cv_fn(image))
            print(f"{name:<12}{np.dtype(dtype).name:<9}{k:>10.3f}{c:>10.3f}{k / c:>8.2f}")


if __name__ == "__main__":
    main()
