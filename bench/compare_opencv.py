"""Whole `_Pipeline.apply` calls beside the bare OpenCV (or Pillow) call doing the same work.

    make build
    /usr/bin/python3 bench/compare_opencv.py [build-dir] [-k NAME] [-n REPS] [--list]

Needs Debian's python3-opencv and python3-pil next to python3-numpy (run it with
/usr/bin/python3). The module is taken from <build-dir>/python (default:
$KAVRO_BUILD_DIR, else ./build).

Every case runs on a 512x512x3 image of random values (uint8, or float32 in
[0, 1]; clahe_gray_u8 takes one channel of it) on one thread:
cv2.setNumThreads(1), and `apply` works on the calling thread. The kavro side is
the whole `apply` call of a pipeline holding only that transform at p = 1, with
ranges pinned ([30, 30] and the like) and a fixed seed, so every call does the
same work; it includes the array copies in and out. The peer side is the bare
library call producing the same output size and type with the same
interpolation and border.

Each repetition times the kavro call and the peer call alternately (which one
goes first alternates too), each as the best of a short inner loop. The ratio
column is the median over repetitions of kavro time / peer time, with its
quartiles: below 1 means kavro is faster. A median of each side's times drifts
with the machine's clock and load; the ratio of neighbouring measurements does
much less. The two time columns (microseconds, medians) are for information.

Before timing, each case checks that both sides give the same shape (a
one-channel axis may be missing on the peer side) and dtype; `diff` is the mean
absolute difference of the two outputs in 8-bit levels (float32 outputs times
255), a guard that both sides really do the same thing: on a random image a
warp or crop off by one pixel shows tens of levels. Where the filters differ by
design (cubic and Lanczos shrinking against OpenCV) the diff is large too; the
cases of random noise show none. --list prints every case with a note on how
the two sides differ.

-k NAME keeps the cases whose name contains NAME (repeatable); -n sets the
repetitions (default 41).
"""
import argparse
import gc
import json
import os
import statistics
import sys
from pathlib import Path

import numpy as np

from timing import call_times

try:
    import cv2
except ImportError:
    sys.exit("cv2 is missing: install Debian's python3-opencv and run with /usr/bin/python3")
try:
    from PIL import Image
except ImportError:
    sys.exit("PIL is missing: install Debian's python3-pil and run with /usr/bin/python3")

ROOT = Path(__file__).resolve().parents[1]
SIDE = 512
SEED = 7

# Each case: name, input dtype, the kavro transform (p = 1 is added), the peer
# ("opencv" or "pillow") and a function that builds the peer call from the
# input image, and a note where the two sides differ in semantics or in work.
# The peer builder may read the transform's applied record (for the drawn
# perspective matrix); `ctx` holds the image and that record.


def bare(fn):
    """A peer that is one call on the input image."""
    return lambda ctx: (lambda im=ctx["image"]: fn(im))


def cv_resize(size, interpolation):
    return bare(lambda im: cv2.resize(im, (size, size), interpolation=interpolation))


def pil_resize(size, resample):
    def build(ctx):
        im = Image.fromarray(ctx["image"])
        return lambda: im.resize((size, size), resample)
    return build


def continuous_to_index(m):
    """A forward map in continuous pixel coordinates (pixel i spans [i, i + 1))
    rewritten for OpenCV's coordinates, where pixel i sits at i."""
    shift = np.array([[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.0, 0.0, 1.0]])
    unshift = np.array([[1.0, 0.0, -0.5], [0.0, 1.0, -0.5], [0.0, 0.0, 1.0]])
    return unshift @ m @ shift


def cv_rotate(angle):
    def build(ctx):
        im = ctx["image"]
        h, w = im.shape[:2]
        # kavro turns about (w/2, h/2) in continuous coordinates: pixel index (w-1)/2.
        m = cv2.getRotationMatrix2D(((w - 1) / 2, (h - 1) / 2), angle, 1.0)
        return lambda: cv2.warpAffine(im, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                                      borderValue=0)
    return build


def cv_perspective(ctx):
    im = ctx["image"]
    params = ctx["record"][0]["params"]
    m = continuous_to_index(np.array(params["matrix"], dtype=np.float64).reshape(3, 3))
    size = (params["width"], params["height"])
    return lambda: cv2.warpPerspective(im, m, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                                       borderValue=0)


def cv_hsv(hue, sat, val):
    def build(ctx):
        im = ctx["image"]
        lut = np.empty((1, 256, 3), np.uint8)
        i = np.arange(256)
        lut[0, :, 0] = np.where(i < 180, (i + hue) % 180, i)
        lut[0, :, 1] = np.clip(i + sat, 0, 255)
        lut[0, :, 2] = np.clip(i + val, 0, 255)

        def run():
            hsv = cv2.cvtColor(im, cv2.COLOR_RGB2HSV)
            cv2.LUT(hsv, lut, dst=hsv)
            return cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
        return run
    return build


def cv_clahe(clip, tiles):
    def build(ctx):
        im = ctx["image"]
        clahe = cv2.createCLAHE(clipLimit=clip, tileGridSize=(tiles, tiles))

        def run():
            lab = cv2.cvtColor(im, cv2.COLOR_RGB2LAB)
            lab[:, :, 0] = clahe.apply(np.ascontiguousarray(lab[:, :, 0]))
            return cv2.cvtColor(lab, cv2.COLOR_LAB2RGB)
        return run
    return build


def cv_gamma(gamma):
    def build(ctx):
        im = ctx["image"]
        table = np.clip(255 * (np.arange(256) / 255) ** gamma, 0, 255).astype(np.uint8)
        return lambda: cv2.LUT(im, table)
    return build


def cv_normalize(ctx):
    im = ctx["image"]
    mean = tuple(float(v) for v in np.array([0.485, 0.456, 0.406]) * 255.0) + (0.0,)
    scale = tuple(float(v) for v in 1.0 / (np.array([0.229, 0.224, 0.225]) * 255.0)) + (0.0,)

    def run():
        out = cv2.subtract(im, mean, dtype=cv2.CV_32F)
        return cv2.multiply(out, scale, dst=out)
    return run


def cv_gauss_noise(std):
    def build(ctx):
        im = ctx["image"]
        sigma = std * 255.0 if im.dtype == np.uint8 else std
        ddepth = cv2.CV_8U if im.dtype == np.uint8 else cv2.CV_32F

        def run():
            noise = np.empty(im.shape, np.float32)
            cv2.randn(noise, 0.0, sigma)
            return cv2.add(im, noise, dtype=ddepth)
        return run
    return build


def cv_elastic(alpha, sigma, ksize):
    def build(ctx):
        im = ctx["image"]
        h, w = im.shape[:2]
        xs, ys = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))

        def run():
            dx = np.empty((h, w), np.float32)
            dy = np.empty((h, w), np.float32)
            cv2.randn(dx, 0.0, 1.0)
            cv2.randn(dy, 0.0, 1.0)
            dx = cv2.GaussianBlur(dx, (ksize, ksize), sigma)
            dy = cv2.GaussianBlur(dy, (ksize, ksize), sigma)
            return cv2.remap(im, cv2.scaleAdd(dx, alpha, xs), cv2.scaleAdd(dy, alpha, ys), cv2.INTER_LINEAR,
                             borderMode=cv2.BORDER_CONSTANT)
        return run
    return build


RESIZE_256 = {"type": "Resize", "height": 256, "width": 256}
ROTATE_30 = {"type": "Rotate", "limit": [30, 30], "interpolation": "linear", "border_mode": "constant"}
BLUR_K7 = {"type": "GaussianBlur", "blur_limit": [7, 7], "sigma_limit": [0, 0]}
NOISE_NOTE = "random: different draws, no diff"

CASES = [
    # The cases where kavro was behind.
    ("resize_area_u8_256", "uint8", dict(RESIZE_256, interpolation="area"), "opencv",
     cv_resize(256, cv2.INTER_AREA), ""),
    ("center_crop_u8_256", "uint8", {"type": "CenterCrop", "height": 256, "width": 256}, "opencv",
     bare(lambda im: im[128:384, 128:384].copy()), "peer is a NumPy slice copy (what an OpenCV user writes)"),
    ("perspective_u8", "uint8", {"type": "Perspective", "scale": [0.05, 0.1]}, "opencv", cv_perspective,
     "matrix from kavro's record, moved to OpenCV's pixel centres"),
    ("resize_linear_f32_256", "float32", dict(RESIZE_256, interpolation="linear"), "opencv",
     cv_resize(256, cv2.INTER_LINEAR), ""),
    ("gauss_blur_k7_f32", "float32", BLUR_K7, "opencv", bare(lambda im: cv2.GaussianBlur(im, (7, 7), 0)),
     "both sigma 1.4 from the size, reflect101"),
    ("hflip_f32", "float32", {"type": "HorizontalFlip"}, "opencv", bare(lambda im: cv2.flip(im, 1)), ""),
    ("pad_reflect101_u8_640", "uint8", {"type": "PadIfNeeded", "min_height": 640, "min_width": 640,
                                       "border_mode": "reflect101"}, "opencv",
     bare(lambda im: cv2.copyMakeBorder(im, 64, 64, 64, 64, cv2.BORDER_REFLECT_101)), ""),
    ("rotate30_linear_u8", "uint8", ROTATE_30, "opencv", cv_rotate(30.0),
     "same centre; OpenCV blends with 5-bit weights, kavro as specified"),
    ("vflip_u8", "uint8", {"type": "VerticalFlip"}, "opencv", bare(lambda im: cv2.flip(im, 0)), ""),
    ("resize_linear_u8_256", "uint8", dict(RESIZE_256, interpolation="linear"), "opencv",
     cv_resize(256, cv2.INTER_LINEAR), ""),
    ("resize_cubic_u8_256", "uint8", dict(RESIZE_256, interpolation="cubic"), "opencv",
     cv_resize(256, cv2.INTER_CUBIC),
     "kavro: Catmull-Rom widened by the shrink factor; OpenCV: fixed 4-tap cubic (a = -0.75)"),
    ("gauss_blur_k7_u8", "uint8", BLUR_K7, "opencv", bare(lambda im: cv2.GaussianBlur(im, (7, 7), 0)),
     "both sigma 1.4 from the size, reflect101"),
    ("hsv_shift_u8", "uint8", {"type": "HueSaturationValue", "hue_shift_limit": [10, 10],
                               "sat_shift_limit": [20, 20], "val_shift_limit": [-10, -10]}, "opencv",
     cv_hsv(10, 20, -10), "peer: cvtColor to HSV, one 3-channel LUT, cvtColor back"),
    # The cases where kavro was ahead.
    ("hflip_u8", "uint8", {"type": "HorizontalFlip"}, "opencv", bare(lambda im: cv2.flip(im, 1)), ""),
    ("transpose_u8", "uint8", {"type": "Transpose"}, "opencv", bare(cv2.transpose), ""),
    ("resize_linear_u8_768", "uint8", {"type": "Resize", "height": 768, "width": 768, "interpolation": "linear"},
     "opencv", cv_resize(768, cv2.INTER_LINEAR), ""),
    ("resize_lanczos_u8_256", "uint8", dict(RESIZE_256, interpolation="lanczos"), "opencv",
     cv_resize(256, cv2.INTER_LANCZOS4),
     "kavro: Lanczos-3 widened when shrinking (12 taps at 2x); OpenCV: fixed 8-tap Lanczos-4"),
    ("rotate30_linear_f32", "float32", ROTATE_30, "opencv", cv_rotate(30.0), "same centre"),
    ("clahe_u8", "uint8", {"type": "CLAHE", "clip_limit": [2, 2], "tile_grid_size": [8, 8]}, "opencv",
     cv_clahe(2.0, 8), "peer: cvtColor to Lab, CLAHE of L, cvtColor back; kavro converts back changed pixels only"),
    ("clahe_gray_u8", "gray", {"type": "CLAHE", "clip_limit": [2, 2], "tile_grid_size": [8, 8]}, "opencv",
     bare(lambda im: cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8)).apply(im[:, :, 0])),
     "512x512x1 input; the one plane equalised on both sides"),
    ("gamma_u8", "uint8", {"type": "RandomGamma", "gamma_limit": [120, 120]}, "opencv", cv_gamma(1.2),
     "peer: one LUT"),
    ("gray_u8", "uint8", {"type": "ToGray", "num_output_channels": 1}, "opencv",
     bare(lambda im: cv2.cvtColor(im, cv2.COLOR_RGB2GRAY)), "kavro HxWx1, OpenCV HxW"),
    ("brightness_contrast_u8", "uint8", {"type": "RandomBrightnessContrast", "brightness_limit": [0.04, 0.04],
                                         "contrast_limit": [-0.04, -0.04]}, "opencv",
     bare(lambda im: cv2.convertScaleAbs(im, alpha=0.96, beta=0.04 * 255)),
     "kavro truncates, OpenCV rounds"),
    ("normalize_u8", "uint8", {"type": "Normalize"}, "opencv", cv_normalize,
     "uint8 in, float32 out; peer: cv2.subtract then cv2.multiply"),
    ("gauss_noise_u8", "uint8", {"type": "GaussNoise", "std_range": [0.1, 0.1]}, "opencv", cv_gauss_noise(0.1),
     NOISE_NOTE + "; peer: cv2.randn into float32, cv2.add back to uint8"),
    ("elastic_approx_u8", "uint8", {"type": "ElasticTransform", "alpha": 50.0, "sigma": 50.0, "approximate": True},
     "opencv", cv_elastic(50.0, 50.0, 17),
     NOISE_NOTE + "; 17-tap smoothing of two full-size fields, bilinear remap, constant border; "
     "kavro also scales the noise by its largest magnitude"),
    ("elastic_default_u8", "uint8", {"type": "ElasticTransform", "alpha": 50.0, "sigma": 50.0}, "opencv",
     cv_elastic(50.0, 50.0, 17),
     NOISE_NOTE + "; not the same work: kavro draws and smooths fields on a grid 12.5 times coarser and "
     "resizes them up, the peer smooths full-size fields as above"),
    # The convolution resizer beside Pillow's (Pillow works on 4-byte pixels internally).
    ("pil_resize_cubic_u8_256", "uint8", dict(RESIZE_256, interpolation="cubic"), "pillow",
     pil_resize(256, Image.BICUBIC), "peer: Image.resize on a ready PIL image, no array conversion"),
    ("pil_resize_area_u8_256", "uint8", dict(RESIZE_256, interpolation="area"), "pillow",
     pil_resize(256, Image.BOX), "peer: Image.resize(BOX)"),
    ("pil_resize_lanczos_u8_256", "uint8", dict(RESIZE_256, interpolation="lanczos"), "pillow",
     pil_resize(256, Image.LANCZOS), "peer: Image.resize(LANCZOS)"),
]


def make_images():
    rng = np.random.default_rng(0)
    u8 = rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8)
    return {"uint8": u8, "float32": u8.astype(np.float32) / 255, "gray": u8[:, :, :1].copy()}


def as_array(out):
    return np.asarray(out) if isinstance(out, Image.Image) else out


def check(name, ours, theirs, random):
    """Same size and type on both sides; returns the mean absolute difference."""
    theirs = as_array(theirs)
    shape_ok = ours.shape == theirs.shape or (ours.shape[2:] == (1,) and ours.shape[:2] == theirs.shape)
    if not shape_ok or ours.dtype != theirs.dtype:
        sys.exit(f"{name}: kavro gives {ours.shape} {ours.dtype}, the peer {theirs.shape} {theirs.dtype}")
    if random:
        return None
    diff = np.abs(ours.astype(np.float64).reshape(theirs.shape) - theirs.astype(np.float64)).mean()
    return diff * 255 if ours.dtype == np.float32 else diff


def best_of(fn, calls):
    return min(call_times(fn, calls, warmup=0))


def inner_calls(fn, target_s):
    """How many calls make one inner loop of about target_s."""
    fn()
    once = best_of(fn, 3)
    return max(3, min(200, round(target_s / max(once, 1e-7))))


def alternate(ours, theirs, reps, target_s):
    """Per-repetition (kavro seconds, peer seconds), the two timed back to back."""
    n_ours, n_theirs = inner_calls(ours, target_s), inner_calls(theirs, target_s)
    times = []
    for rep in range(reps):
        if rep % 2:
            t_theirs = best_of(theirs, n_theirs)
            t_ours = best_of(ours, n_ours)
        else:
            t_ours = best_of(ours, n_ours)
            t_theirs = best_of(theirs, n_theirs)
        times.append((t_ours, t_theirs))
    return times


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", nargs="?", default=os.environ.get("KAVRO_BUILD_DIR", str(ROOT / "build")))
    parser.add_argument("-k", "--filter", action="append", default=[], help="keep cases whose name contains this")
    parser.add_argument("-n", "--reps", type=int, default=41, help="repetitions per case (default 41)")
    parser.add_argument("--inner-ms", type=float, default=3.0, help="length of one inner loop (default 3 ms)")
    parser.add_argument("--list", action="store_true", help="list the cases with their notes and stop")
    args = parser.parse_args()

    cases = [c for c in CASES if not args.filter or any(f in c[0] for f in args.filter)]
    if args.list:
        for name, dtype, _, peer, _, note in cases:
            print(f"{name:<28}{peer:<8}{note}")
        return
    if args.reps < 1:
        sys.exit("--reps must be at least 1")

    sys.path.insert(0, str(Path(args.build_dir).resolve() / "python"))
    import _kavro

    cv2.setNumThreads(1)
    images = make_images()
    print(f"kavro {_kavro.__version__}, OpenCV {cv2.__version__}, Pillow {Image.__version__}; {SIDE}x{SIDE}x3, "
          f"one thread, {args.reps} repetitions; ratio = kavro / peer, median [quartiles]")
    print(f"{'case':<28}{'peer':<8}{'ratio':>7}{'q1':>7}{'q3':>7}{'kavro us':>10}{'peer us':>10}{'diff':>8}")
    gc.disable()
    for name, dtype, transform, peer, build_peer, note in cases:
        image = images[dtype]
        pipe = _kavro._Pipeline(json.dumps({"transforms": [dict(transform, p=1.0)]}), seed=1)
        result = pipe.apply(image, seed=SEED, record=True)
        ctx = {"image": image, "record": json.loads(result[6])}
        theirs = build_peer(ctx)
        diff = check(name, result[0], theirs(), random=note.startswith(NOISE_NOTE))

        times = alternate(lambda: pipe.apply(image, seed=SEED), theirs, args.reps, args.inner_ms * 1e-3)
        q1, ratio, q3 = quartiles([a / b for a, b in times])
        ours_us = statistics.median(a for a, _ in times) * 1e6
        theirs_us = statistics.median(b for _, b in times) * 1e6
        diff_text = "-" if diff is None else f"{diff:.2f}"
        print(f"{name:<28}{peer:<8}{ratio:7.2f}{q1:7.2f}{q3:7.2f}{ours_us:10.1f}{theirs_us:10.1f}{diff_text:>8}",
              flush=True)
    gc.enable()


if __name__ == "__main__":
    main()
