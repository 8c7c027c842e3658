"""Hand-run benchmark: GaussianBlur, CLAHE and GaussNoise against OpenCV, one thread.

    KAVRO_BUILD_DIR=build /usr/bin/python3 bench/noise_blur.py

Needs OpenCV's Python module (Debian: python3-opencv). Prints, per case, the
best time of each side and the ratio kavro / OpenCV (below 1: kavro faster).
kavro's times are whole apply() calls on one sample, so they include copying
the array in and out; OpenCV's are the bare calls.
"""
import os
import sys
from pathlib import Path

import numpy as np

from timing import call_times

sys.path.insert(0, str(Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[1] / "build")) / "python"))

import cv2  # noqa: E402
from _kavro import _Pipeline  # noqa: E402

REPEAT = 30


def best(fn):
    return min(call_times(fn, REPEAT))


def pipeline(transform):
    return _Pipeline('{"transforms": [' + transform + "]}", seed=1)


def main():
    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    u8 = rng.integers(0, 256, size=(512, 512, 3), dtype=np.uint8)
    f32 = u8.astype(np.float32) / 255
    gray = u8[:, :, :1].copy()

    rows = []
    for k in (3, 7, 15):
        p = pipeline(f'{{"type": "GaussianBlur", "blur_limit": [{k}, {k}], "sigma_limit": [0, 0], "p": 1}}')
        for name, img in (("uint8", u8), ("float32", f32)):
            ours = best(lambda: p.apply(img, seed=1))
            theirs = best(lambda: cv2.GaussianBlur(img, (k, k), 0))
            rows.append((f"GaussianBlur k={k} {name}", ours, theirs))

    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    p = pipeline('{"type": "CLAHE", "clip_limit": [2, 2], "tile_grid_size": [8, 8], "p": 1}')
    rows.append(("CLAHE 512x512x1 uint8", best(lambda: p.apply(gray, seed=1)), best(lambda: clahe.apply(gray[:, :, 0]))))

    p = pipeline('{"type": "GaussNoise", "std_range": [0.1, 0.1], "p": 1}')
    for name, img, sigma in (("uint8", u8, 25.5), ("float32", f32, 0.1)):

        def opencv(img=img, sigma=sigma):
            noise = np.empty(img.shape, np.float32)
            cv2.randn(noise, 0.0, sigma)
            return cv2.add(img.astype(np.float32), noise)

        rows.append((f"GaussNoise {name}", best(lambda: p.apply(img, seed=1)), best(opencv)))

    print(f"{'case':32} {'kavro ms':>9} {'opencv ms':>10} {'ratio':>6}")
    for name, ours, theirs in rows:
        print(f"{name:32} {ours * 1e3:9.3f} {theirs * 1e3:10.3f} {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
