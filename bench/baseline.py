"""Single-thread baselines for the engine timings of normalize_dropout_engine:
Normalize's arithmetic in OpenCV (when cv2 is installed) and NumPy, and
CoarseDropout as NumPy slice assignment on a copy of the image.

    /usr/bin/python3 bench/baseline.py

It loads no kavro module, so it needs no build.
"""
import statistics

import numpy as np

from timing import call_times

H, W, C = 1080, 1920, 3
REPEATS = 30
MEAN = np.array([0.485, 0.456, 0.406]) * 255.0
INV = 1.0 / (np.array([0.229, 0.224, 0.225]) * 255.0)


def median_ms(f):
    return statistics.median_high(call_times(f, REPEATS, warmup=0)) * 1e3


def main():
    rng = np.random.default_rng(0)
    image = rng.integers(0, 256, size=(H, W, C), dtype=np.uint8)
    print(f"image {H}x{W}x{C} uint8, median of {REPEATS}, ms")
    print(f"input copy (np.copy)              {median_ms(lambda: image.copy()):8.3f}")

    try:
        import cv2

        cv2.setNumThreads(1)
        mean = tuple(float(v) for v in MEAN) + (0.0,)
        inv = tuple(float(v) for v in INV) + (0.0,)

        def cv_normalize():
            shifted = cv2.subtract(image, mean, dtype=cv2.CV_32F)
            return cv2.multiply(shifted, inv)

        dst = np.empty((H, W, C), np.float32)

        def cv_normalize_into():
            cv2.subtract(image, mean, dst=dst, dtype=cv2.CV_32F)
            return cv2.multiply(dst, inv, dst=dst)

        print(f"normalize cv2.subtract+multiply   {median_ms(cv_normalize):8.3f}")
        print(f"  the same into a reused output   {median_ms(cv_normalize_into):8.3f}")
    except ImportError:
        print("normalize cv2                     (OpenCV not installed)")

    scale = INV.astype(np.float32)
    offset = (INV * -MEAN).astype(np.float32)

    def np_normalize():
        out = image.astype(np.float32)
        out *= scale
        out += offset
        return out

    print(f"normalize numpy astype*scale+off  {median_ms(np_normalize):8.3f}")

    holes = []
    for _ in range(8):
        h, w = rng.integers(32, 65, size=2)
        y, x = rng.integers(0, H - h + 1), rng.integers(0, W - w + 1)
        holes.append((y, x, h, w))

    def np_dropout():
        out = image.copy()
        for y, x, h, w in holes:
            out[y : y + h, x : x + w] = 0
        return out

    def np_dropout_in_place():
        for y, x, h, w in holes:
            image[y : y + h, x : x + w] = 0

    print(f"dropout numpy copy + 8 slices     {median_ms(np_dropout):8.3f}")
    print(f"dropout numpy 8 slices in place   {median_ms(np_dropout_in_place):8.3f}")


if __name__ == "__main__":
    main()
