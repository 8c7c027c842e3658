"""Crop, pad and resize kernels beside OpenCV on 512x512x3 uint8 and float32.

Builds bench/geo_kernels.cpp against the engine library of a build directory
(default ./build, after `make build`), runs it, times the same operations with
OpenCV on one thread (python3-opencv), and prints the times and their ratio
(kavro / OpenCV; below 1 means kavro is faster).

    /usr/bin/python3 bench/compare_opencv.py [build-dir]
"""
import subprocess
import sys
import time
from pathlib import Path

import cv2
import numpy as np

ROOT = Path(__file__).resolve().parents[1]


def build(build_dir: Path) -> Path:
    exe = build_dir / "geo_kernels_bench"
    src = ROOT / "bench" / "geo_kernels.cpp"
    lib = build_dir / "libkavro_engine.a"
    if not exe.exists() or exe.stat().st_mtime < max(src.stat().st_mtime, lib.stat().st_mtime):
        subprocess.run(["g++", "-std=c++20", "-O2", "-ffp-contract=off", "-I", str(ROOT / "engine" / "src"),
                        str(src), str(lib), "-lmimalloc", "-lpthread", "-o", str(exe)], check=True)
    return exe


def best_us(f):
    f()
    best = float("inf")
    for _ in range(7):
        n = 0
        t0 = time.perf_counter()
        while True:
            f()
            n += 1
            elapsed = time.perf_counter() - t0
            if elapsed >= 0.05:
                break
        best = min(best, elapsed / n * 1e6)
    return best


def opencv_cases(img):
    return {
        "resize_linear_256": lambda: cv2.resize(img, (256, 256), interpolation=cv2.INTER_LINEAR),
        "resize_linear_768": lambda: cv2.resize(img, (768, 768), interpolation=cv2.INTER_LINEAR),
        "resize_cubic_256": lambda: cv2.resize(img, (256, 256), interpolation=cv2.INTER_CUBIC),
        "resize_cubic_768": lambda: cv2.resize(img, (768, 768), interpolation=cv2.INTER_CUBIC),
        "resize_area_256": lambda: cv2.resize(img, (256, 256), interpolation=cv2.INTER_AREA),
        "resize_area_384": lambda: cv2.resize(img, (384, 384), interpolation=cv2.INTER_AREA),
        "pad_constant_32": lambda: cv2.copyMakeBorder(img, 32, 32, 32, 32, cv2.BORDER_CONSTANT, value=0),
        "pad_reflect101_32": lambda: cv2.copyMakeBorder(img, 32, 32, 32, 32, cv2.BORDER_REFLECT_101),
        "crop_256": lambda: img[128:384, 128:384].copy(),
    }


def main():
    build_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
    exe = build(build_dir.resolve())
    ours = {}
    for line in subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout.splitlines():
        name, us = line.split()
        ours[name] = float(us)
    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    images = {"uint8": rng.integers(0, 256, (512, 512, 3), dtype=np.uint8),
              "float32": rng.random((512, 512, 3), dtype=np.float32)}
    print(f"{'case':<28}{'kavro us':>10}{'opencv us':>11}{'ratio':>8}")
    for dtype, img in images.items():
        for name, f in opencv_cases(img).items():
            key = f"{name}/{dtype}"
            theirs = best_us(f)
            print(f"{key:<28}{ours[key]:>10.1f}{theirs:>11.1f}{ours[key] / theirs:>8.2f}")


if __name__ == "__main__":
    main()
