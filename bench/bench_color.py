"""Hand-run benchmark of the colour transforms (not part of the test suite).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/bench_color.py

Times each colour transform through `apply` on 512x512x3 uint8 and float32
images, single thread, next to its OpenCV counterpart when cv2 is importable:
brightness/contrast (ColorJitter) and RandomBrightnessContrast ("RBC", with
brightness scaled by the type's maximum or by the image mean) as
cv2.convertScaleAbs, the HSV shift as cv2.cvtColor to
HSV, an add and cv2.cvtColor back, gamma as cv2.LUT, gray as cv2.cvtColor.
Prints one table of median milliseconds and the ratio kavro / OpenCV.
"""
import json
import statistics

import numpy as np

import _kavro
from timing import call_times

try:
    import cv2

    cv2.setNumThreads(1)
except ImportError:  # the table then shows the kavro column alone
    cv2 = None


def median_ms(fn, runs=30):
    return statistics.median(call_times(fn, runs)) * 1e3


def pipeline(transform):
    return _kavro._Pipeline(json.dumps({"transforms": [dict(transform, p=1.0)]}), seed=1)


CASES = [
    ("brightness/contrast", {"type": "ColorJitter", "brightness": [1.2, 1.2], "contrast": [0.8, 0.8],
                             "saturation": [1, 1], "hue": [0, 0]}),
    ("RBC by max", {"type": "RandomBrightnessContrast", "brightness_limit": [0.04, 0.04],
                    "contrast_limit": [-0.04, -0.04], "brightness_by_max": True}),
    ("RBC by mean", {"type": "RandomBrightnessContrast", "brightness_limit": [0.04, 0.04],
                     "contrast_limit": [-0.04, -0.04], "brightness_by_max": False}),
    ("HSV shift", {"type": "HueSaturationValue", "hue_shift_limit": [10, 10], "sat_shift_limit": [20, 20],
                   "val_shift_limit": [-10, -10]}),
    ("gamma", {"type": "RandomGamma", "gamma_limit": [120, 120]}),
    ("gray", {"type": "ToGray", "num_output_channels": 1}),
]


def opencv_counterpart(name, image):
    if cv2 is None:
        return None
    if name in ("brightness/contrast", "RBC by max", "RBC by mean"):
        return lambda: cv2.convertScaleAbs(image, alpha=0.8 * 1.2, beta=10)
    if name == "HSV shift":
        code_in = cv2.COLOR_RGB2HSV
        def run():
            hsv = cv2.cvtColor(image, code_in)
            hsv[..., 1] = cv2.add(hsv[..., 1], 20)
            return cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
        return run
    if name == "gamma":
        if image.dtype != np.uint8:
            return lambda: cv2.pow(image, 1.2)
        table = np.clip(255 * (np.arange(256) / 255) ** 1.2, 0, 255).astype(np.uint8)
        return lambda: cv2.LUT(image, table)
    if name == "gray":
        return lambda: cv2.cvtColor(image, cv2.COLOR_RGB2GRAY)
    return None


def main():
    rng = np.random.default_rng(0)
    images = {
        "uint8": rng.integers(0, 256, (512, 512, 3), dtype=np.uint8),
        "float32": rng.random((512, 512, 3), dtype=np.float32),
    }
    print(f"{'transform':<22}{'dtype':<9}{'kavro ms':>10}{'opencv ms':>11}{'ratio':>8}")
    for name, transform in CASES:
        p = pipeline(transform)
        for dtype, image in images.items():
            ours = median_ms(lambda: p.apply(image, seed=3))
            theirs_fn = opencv_counterpart(name, image)
            theirs = median_ms(theirs_fn) if theirs_fn else None
            ratio = f"{ours / theirs:8.2f}" if theirs else f"{'-':>8}"
            theirs_text = f"{theirs:11.3f}" if theirs else f"{'-':>11}"
            print(f"{name:<22}{dtype:<9}{ours:10.3f}{theirs_text}{ratio}")


if __name__ == "__main__":
    main()
