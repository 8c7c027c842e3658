"""Cases that run samples: every transform at many settings, on every element
type, channel count, layout and size, with boxes and keypoints, in
compositions and batches; every 8-bit colour through the colour transforms;
the pipeline's seed draws."""
import functools
import itertools
import json

import numpy as np

from output_cases.harness import (
    BBOX_FORMATS, BORDERS, GRAYS, INTERPS, KEYPOINT_FORMATS, LAYOUTS, NEG_NAN32, NORMS, POSITIONS, SHORT, SPECIALS,
    T, Bundle, Parts, apply_case, boxes_for, kavro, keypoints_for, name_seed, pipeline_text, run_apply, run_batch)


def transform_settings():
    """(label, transform or function of (h, w) giving one), every transform at several settings."""
    S = []

    def add(label, t):
        S.append((label, t))

    for name in ("HorizontalFlip", "VerticalFlip", "Transpose", "RandomRotate90"):
        add(name, T(name))
    for name in ("RandomCrop", "CenterCrop"):
        add(f"{name}/smaller", lambda h, w, n=name: T(n, height=max(1, 2 * h // 3), width=max(1, 3 * w // 4)))
        add(f"{name}/same", lambda h, w, n=name: T(n, height=h, width=w))
        add(f"{name}/1x1", T(name, height=1, width=1))
        add(f"{name}/larger-unpadded", lambda h, w, n=name: T(n, height=h + 3, width=w))
        for k, pos in enumerate(POSITIONS):
            border = BORDERS[k % len(BORDERS)]
            add(f"{name}/pad/{pos}/{border}",
                lambda h, w, n=name, pos=pos, border=border, k=k: T(
                    n, height=h + 2 + k, width=max(1, w - 1) if k % 2 else w + 5, pad_if_needed=True,
                    pad_position=pos, border_mode=border, fill=[17, 200.5, 3, 90, 255], fill_mask=[9]))
    for k, interp in enumerate(INTERPS):
        add(f"RandomResizedCrop/{interp}", T("RandomResizedCrop", height=31, width=45, interpolation=interp,
                                              mask_interpolation=INTERPS[(k + 1) % 5]))
    add("RandomResizedCrop/upscale-lanczos", T("RandomResizedCrop", height=97, width=130, scale=[0.5, 1.0],
                                                interpolation="lanczos"))
    add("RandomResizedCrop/whole", T("RandomResizedCrop", height=20, width=20, scale=[1.0, 1.0], ratio=[1.0, 1.0]))
    add("RandomResizedCrop/wide-ratio", T("RandomResizedCrop", height=16, width=40, scale=[0.01, 0.3],
                                           ratio=[0.2, 5.0], interpolation="area"))
    add("RandomResizedCrop/1x1", T("RandomResizedCrop", height=1, width=1, interpolation="cubic"))
    for k, interp in enumerate(INTERPS):
        mask_interp = INTERPS[(k + 2) % 5]
        add(f"Resize/{interp}/down", lambda h, w, i=interp, m=mask_interp: T(
            "Resize", height=h // 2 + 1, width=w // 3 + 1, interpolation=i, mask_interpolation=m))
        add(f"Resize/{interp}/up", lambda h, w, i=interp, m=mask_interp: T(
            "Resize", height=2 * h + 1, width=w + 7, interpolation=i, mask_interpolation=m))
        add(f"Resize/{interp}/half", lambda h, w, i=interp: T(
            "Resize", height=max(1, h // 2), width=max(1, w // 2), interpolation=i, mask_interpolation=i))
        add(f"Resize/{interp}/29x61", T("Resize", height=29, width=61, interpolation=interp))
    add("Resize/linear/double", lambda h, w: T("Resize", height=2 * h, width=2 * w))
    for name in ("LongestMaxSize", "SmallestMaxSize"):
        for k, interp in enumerate(INTERPS):
            add(f"{name}/{interp}", T(name, max_size=40, interpolation=interp, mask_interpolation=INTERPS[4 - k]))
        add(f"{name}/list", T(name, max_size=[17, 40, 64]))
        add(f"{name}/1", T(name, max_size=1))
    for k, (pos, border) in enumerate(itertools.product(POSITIONS, BORDERS)):
        add(f"PadIfNeeded/{pos}/{border}", lambda h, w, pos=pos, border=border, k=k: T(
            "PadIfNeeded", min_height=h + 1 + k % 7, min_width=w + 3 + k % 4, position=pos, border_mode=border,
            fill=[5, 250, 128.5, 1], fill_mask=[7, 3]))
    add("PadIfNeeded/divisors", T("PadIfNeeded", min_height=0, min_width=0, pad_height_divisor=8,
                                   pad_width_divisor=32, border_mode="reflect101"))
    add("PadIfNeeded/width-divisor", T("PadIfNeeded", min_height=10, min_width=0, pad_height_divisor=None,
                                        pad_width_divisor=5, position="random", border_mode="wrap"))
    add("PadIfNeeded/no-op", T("PadIfNeeded", min_height=1, min_width=1))
    add("PadIfNeeded/default-fill", lambda h, w: T("PadIfNeeded", min_height=h + 9, min_width=w + 9))

    for lim in ([-30, 30], [90, 90], [45, 45], [-180, 180], [0, 0], [10.5, 10.5]):
        add(f"Rotate/limit{lim}", T("Rotate", limit=lim))
    for k, interp in enumerate(INTERPS):
        add(f"Rotate/{interp}", T("Rotate", limit=[-40, 40], interpolation=interp,
                                  mask_interpolation=INTERPS[(k + 2) % 5]))
    for border in BORDERS:
        add(f"Rotate/{border}", T("Rotate", limit=[-60, 60], border_mode=border, fill=[0.5, 255, 7], fill_mask=[3]))
    add("Rotate/ellipse", T("Rotate", limit=[20, 70], rotate_method="ellipse"))
    for lim in ([-60, 60], [90, 90], [33, 33]):
        add(f"Rotate/fit_output{lim}", T("Rotate", limit=lim, fit_output=True, interpolation="nearest"))
    for lim in ([-30, 30], [45, 45]):
        add(f"Rotate/crop_border{lim}", T("Rotate", limit=lim, crop_border=True))

    add("Affine/default", T("Affine"))
    add("Affine/scale", T("Affine", scale_x=[0.5, 1.5], scale_y=[0.8, 1.2]))
    add("Affine/keep_ratio", T("Affine", scale_x=[0.7, 1.3], scale_y=[0.5, 2.0], keep_ratio=True))
    add("Affine/balanced_scale", T("Affine", scale_x=[0.5, 2.0], scale_y=[0.5, 2.0], balanced_scale=True))
    add("Affine/translate", T("Affine", translate_x=[-0.2, 0.2], translate_y=[0.1, 0.3]))
    add("Affine/translate_px", T("Affine", translate_x=[-5, 5], translate_y=[3, 3], translate_px=True))
    add("Affine/rotate", T("Affine", rotate=[-45, 45]))
    add("Affine/shear", T("Affine", shear_x=[-20, 20], shear_y=[10, 30]))
    add("Affine/all", T("Affine", scale_x=[0.8, 1.2], scale_y=[0.9, 1.1], translate_x=[-0.1, 0.1],
                        translate_y=[-0.1, 0.1], rotate=[-30, 30], shear_x=[-10, 10], shear_y=[-5, 5]))
    for k, interp in enumerate(INTERPS):
        add(f"Affine/{interp}", T("Affine", rotate=[-25, 25], scale_x=[0.7, 1.4], scale_y=[0.7, 1.4],
                                  interpolation=interp, mask_interpolation=INTERPS[(k + 1) % 5]))
    for border in BORDERS:
        add(f"Affine/{border}", T("Affine", rotate=[-35, 35], translate_x=[-0.2, 0.2], border_mode=border,
                                  fill=[3, 200], fill_mask=[1]))
    add("Affine/ellipse", T("Affine", rotate=[-45, 45], rotate_method="ellipse"))
    add("Affine/fit_output", T("Affine", rotate=[-50, 50], shear_x=[-15, 15], fit_output=True))
    add("Affine/fit_output-scale", T("Affine", scale_x=[0.4, 0.6], scale_y=[1.5, 2.0], fit_output=True))

    add("ShiftScaleRotate/default", T("ShiftScaleRotate"))
    add("ShiftScaleRotate/wide", T("ShiftScaleRotate", shift_limit_x=[-0.3, 0.3], shift_limit_y=[0.1, 0.2],
                                   scale_limit=[0.5, 1.5], rotate_limit=[-180, 180]))
    add("ShiftScaleRotate/ellipse", T("ShiftScaleRotate", rotate_limit=[30, 60], rotate_method="ellipse"))
    for interp in INTERPS:
        add(f"ShiftScaleRotate/{interp}", T("ShiftScaleRotate", interpolation=interp, mask_interpolation=interp))
    for border in BORDERS:
        add(f"ShiftScaleRotate/{border}", T("ShiftScaleRotate", scale_limit=[0.6, 0.9], border_mode=border,
                                            fill=[128], fill_mask=[2, 4]))

    add("Perspective/default", T("Perspective"))
    add("Perspective/strong", T("Perspective", scale=[0.1, 0.3]))
    add("Perspective/resized", T("Perspective", scale=[0.1, 0.2], keep_size=False))
    add("Perspective/fit_output", T("Perspective", scale=[0.1, 0.2], fit_output=True))
    add("Perspective/fit_output-resized", T("Perspective", scale=[0.1, 0.2], keep_size=False, fit_output=True))
    add("Perspective/zero", T("Perspective", scale=[0.0, 0.0]))
    for interp in INTERPS:
        add(f"Perspective/{interp}", T("Perspective", scale=[0.05, 0.15], interpolation=interp,
                                       mask_interpolation=interp))
    for border in BORDERS:
        add(f"Perspective/{border}", T("Perspective", scale=[0.1, 0.2], border_mode=border, fill=[40, 50, 60],
                                       fill_mask=[5]))

    add("ElasticTransform/default", T("ElasticTransform"))
    add("ElasticTransform/strong", T("ElasticTransform", alpha=30.0, sigma=5.0))
    add("ElasticTransform/approximate", T("ElasticTransform", alpha=100.0, sigma=10.0, approximate=True))
    add("ElasticTransform/same_dxdy", T("ElasticTransform", alpha=40.0, sigma=6.0, same_dxdy=True))
    add("ElasticTransform/uniform", T("ElasticTransform", alpha=40.0, sigma=6.0, noise_distribution="uniform"))
    add("ElasticTransform/uniform-approximate", T("ElasticTransform", alpha=60.0, sigma=4.0, approximate=True,
                                                  same_dxdy=True, noise_distribution="uniform"))
    add("ElasticTransform/negative-alpha", T("ElasticTransform", alpha=-25.0, sigma=3.0))
    for border in BORDERS:
        add(f"ElasticTransform/{border}", T("ElasticTransform", alpha=50.0, sigma=6.0, border_mode=border,
                                            fill=[77], fill_mask=[1]))
    for interp in INTERPS:
        add(f"ElasticTransform/{interp}", T("ElasticTransform", alpha=20.0, sigma=5.0, interpolation=interp,
                                            mask_interpolation=interp))

    add("ColorJitter/default", T("ColorJitter"))
    add("ColorJitter/brightness", T("ColorJitter", brightness=[0.3, 1.7], contrast=[1, 1], saturation=[1, 1],
                                    hue=[0, 0]))
    add("ColorJitter/contrast", T("ColorJitter", brightness=[1, 1], contrast=[0.2, 1.8], saturation=[1, 1],
                                  hue=[0, 0]))
    add("ColorJitter/saturation", T("ColorJitter", brightness=[1, 1], contrast=[1, 1], saturation=[0, 2],
                                    hue=[0, 0]))
    add("ColorJitter/hue", T("ColorJitter", brightness=[1, 1], contrast=[1, 1], saturation=[1, 1],
                             hue=[-0.5, 0.5]))
    add("ColorJitter/hue-fixed", T("ColorJitter", brightness=[1, 1], contrast=[1, 1], saturation=[1, 1],
                                   hue=[0.1, 0.1]))
    add("ColorJitter/zero", T("ColorJitter", brightness=[0, 0], contrast=[0, 0], saturation=[0, 0], hue=[0, 0]))
    add("ColorJitter/strong", T("ColorJitter", brightness=[0.5, 1.5], contrast=[0.5, 1.5], saturation=[0.5, 1.5],
                                hue=[-0.2, 0.2]))
    add("RandomBrightnessContrast/default", T("RandomBrightnessContrast"))
    add("RandomBrightnessContrast/by_mean", T("RandomBrightnessContrast", brightness_by_max=False))
    add("RandomBrightnessContrast/safe", T("RandomBrightnessContrast", brightness_limit=[-0.5, 0.5],
                                           contrast_limit=[-0.5, 0.5], ensure_safe_range=True))
    add("RandomBrightnessContrast/safe-by_mean", T("RandomBrightnessContrast", brightness_limit=[0.3, 0.6],
                                                   contrast_limit=[0.5, 1.0], brightness_by_max=False,
                                                   ensure_safe_range=True))
    add("RandomBrightnessContrast/strong", T("RandomBrightnessContrast", brightness_limit=[-1, 1],
                                             contrast_limit=[-1, 2]))
    add("HueSaturationValue/default", T("HueSaturationValue"))
    add("HueSaturationValue/hue", T("HueSaturationValue", hue_shift_limit=[-180, 180], sat_shift_limit=[0, 0],
                                    val_shift_limit=[0, 0]))
    add("HueSaturationValue/sat", T("HueSaturationValue", hue_shift_limit=[0, 0], sat_shift_limit=[-255, 255],
                                    val_shift_limit=[0, 0]))
    add("HueSaturationValue/val", T("HueSaturationValue", hue_shift_limit=[0, 0], sat_shift_limit=[0, 0],
                                    val_shift_limit=[-100, 100]))
    add("HueSaturationValue/fractional", T("HueSaturationValue", hue_shift_limit=[7.5, 7.5],
                                           sat_shift_limit=[-12.25, 3.5], val_shift_limit=[0.5, 0.5]))
    add("RandomGamma/default", T("RandomGamma"))
    add("RandomGamma/50", T("RandomGamma", gamma_limit=[50, 50]))
    add("RandomGamma/wide", T("RandomGamma", gamma_limit=[150, 300]))
    add("CLAHE/default", T("CLAHE"))
    add("CLAHE/clip2", T("CLAHE", clip_limit=[2, 2]))
    add("CLAHE/clip0", T("CLAHE", clip_limit=[0, 0]))
    for grid in ([1, 1], [2, 3], [16, 4], [3, 17], [40, 40]):
        add(f"CLAHE/grid{grid}", T("CLAHE", tile_grid_size=grid))
    add("GaussNoise/default", T("GaussNoise"))
    add("GaussNoise/shared", T("GaussNoise", per_channel=False))
    add("GaussNoise/mean", T("GaussNoise", mean_range=[-0.1, 0.1], std_range=[0.05, 0.1]))
    add("GaussNoise/zero", T("GaussNoise", std_range=[0, 0]))
    add("GaussNoise/strong", T("GaussNoise", std_range=[0.5, 1.0]))
    for factor in (0.5, 0.25, 0.1):
        add(f"GaussNoise/scale{factor}", T("GaussNoise", noise_scale_factor=factor, per_channel=factor != 0.25))
    for k, method in enumerate(GRAYS):
        for out in (1, 3) if k % 2 else (3, 4):
            add(f"ToGray/{method}/{out}", T("ToGray", method=method, num_output_channels=out))
    add("CoarseDropout/default", T("CoarseDropout"))
    add("CoarseDropout/many", T("CoarseDropout", num_holes_range=[3, 8]))
    add("CoarseDropout/pixels", T("CoarseDropout", hole_height_range=[2, 5], hole_width_range=[3, 9]))
    add("CoarseDropout/fill-values", T("CoarseDropout", fill=[255, 0, 7.5, 100, 3]))
    add("CoarseDropout/fill-scalar", T("CoarseDropout", fill=0.25))
    add("CoarseDropout/random", T("CoarseDropout", num_holes_range=[2, 4], fill="random"))
    add("CoarseDropout/random_uniform", T("CoarseDropout", num_holes_range=[2, 4], fill="random_uniform"))
    add("CoarseDropout/fill_mask", T("CoarseDropout", num_holes_range=[2, 3], fill_mask=[1, 2]))
    for handling in ("shrink", "visibility", "keep"):
        add(f"CoarseDropout/bbox-{handling}", T("CoarseDropout", num_holes_range=[3, 5], hole_height_range=[0.2, 0.4],
                                                hole_width_range=[0.2, 0.4], bbox_handling=handling))
    for handling in ("auto", "remove", "keep"):
        add(f"CoarseDropout/keypoint-{handling}", T("CoarseDropout", num_holes_range=[3, 5],
                                                    hole_height_range=[0.2, 0.4], hole_width_range=[0.2, 0.4],
                                                    keypoint_handling=handling, fill_mask=[9]))
    for mode in NORMS:
        add(f"Normalize/{mode}", T("Normalize", normalization=mode))
        add(f"Normalize/{mode}/single", T("Normalize", normalization=mode, mean=[0.5], std=[0.25], max_pixel_value=1.0))
    add("Normalize/long-lists", T("Normalize", mean=[0.1, 0.2, 0.3, 0.4, 0.5], std=[0.5, 0.4, 0.3, 0.2, 0.1]))
    add("Normalize/negative", T("Normalize", mean=[-1.5], std=[-2.0], max_pixel_value=-1.0))
    add("Normalize/identity", T("Normalize", mean=[0.0], std=[1.0], max_pixel_value=1.0))
    add("GaussianBlur/default", T("GaussianBlur"))
    add("GaussianBlur/3", T("GaussianBlur", blur_limit=[3, 3]))
    add("GaussianBlur/3-7", T("GaussianBlur", blur_limit=[3, 7]))
    add("GaussianBlur/5-sigma1", T("GaussianBlur", blur_limit=[5, 5], sigma_limit=[1, 1]))
    add("GaussianBlur/small-sigma", T("GaussianBlur", sigma_limit=[0.1, 0.1]))
    add("GaussianBlur/wide", T("GaussianBlur", blur_limit=[7, 7], sigma_limit=[3, 3]))
    add("GaussianBlur/even", T("GaussianBlur", blur_limit=[4, 4]))
    add("GaussianBlur/sigma0", T("GaussianBlur", blur_limit=[5, 9], sigma_limit=[0, 0]))
    add("GaussianBlur/large", T("GaussianBlur", sigma_limit=[8, 8]))
    return S


def defaults_by_transform():
    """One setting per leaf transform: its defaults, with sizes where it needs them."""
    return [
        ("HorizontalFlip", T("HorizontalFlip")), ("VerticalFlip", T("VerticalFlip")),
        ("Transpose", T("Transpose")), ("RandomRotate90", T("RandomRotate90")),
        ("RandomCrop", lambda h, w: T("RandomCrop", height=h // 2 + 1, width=w // 2 + 1)),
        ("CenterCrop", lambda h, w: T("CenterCrop", height=h // 2 + 1, width=w // 2 + 1)),
        ("RandomResizedCrop", T("RandomResizedCrop", height=24, width=28)),
        ("Resize", T("Resize", height=20, width=30)),
        ("LongestMaxSize", T("LongestMaxSize", max_size=32)), ("SmallestMaxSize", T("SmallestMaxSize", max_size=12)),
        ("PadIfNeeded", lambda h, w: T("PadIfNeeded", min_height=h + 5, min_width=w + 4)),
        ("Rotate", T("Rotate")), ("Affine", T("Affine", rotate=[-20, 20], shear_x=[-5, 5])),
        ("ShiftScaleRotate", T("ShiftScaleRotate")), ("Perspective", T("Perspective")),
        ("ElasticTransform", T("ElasticTransform", alpha=30.0, sigma=5.0)),
        ("ColorJitter", T("ColorJitter")), ("RandomBrightnessContrast", T("RandomBrightnessContrast")),
        ("HueSaturationValue", T("HueSaturationValue")), ("RandomGamma", T("RandomGamma")),
        ("CLAHE", T("CLAHE")), ("GaussNoise", T("GaussNoise")), ("ToGray", T("ToGray")),
        ("CoarseDropout", T("CoarseDropout", num_holes_range=[2, 3])), ("Normalize", T("Normalize")),
        ("GaussianBlur", T("GaussianBlur")),
    ]


# Sample bundles the transform settings run on: two uint8 ones, a float32 one
# with NaN, infinities and -0.0, a plain float32 one and a mixed one per
# setting, chosen by the setting's position so that every list is walked through.
ALL_MASKS = [("uint8", 1), ("uint16", 1), ("int32", 1), ("float32", 1)]
U8_BUNDLES = [
    Bundle(37, 53, 3, "uint8"),
    Bundle(64, 67, 3, "uint8", "reversed", masks=[("uint8", 1)]),
    Bundle(31, 17, 1, "uint8", "stepped", masks=[("uint16", 1, "stepped")]),
    Bundle(100, 129, 4, "uint8", "transposed", masks=[("int32", 2, "reversed")], extras=[("uint8", 4)]),
    Bundle(8, 33, 3, "uint8", "fortran", masks=[("float32", 1, "transposed")]),
    Bundle(2, 3, 3, "uint8"),
    Bundle(300, 517, 3, "uint8", masks=[("uint8", 1)], boxes="pascal_voc", keypoints="xy"),
    Bundle(45, 45, 2, "uint8", masks=[("uint16", 3)]),
    Bundle(15, 64, 5, "uint8", "reversed"),
    Bundle(1, 1, 3, "uint8", masks=[("uint8", 1)]),
    Bundle(50, 31, 3, "uint8", "stepped", masks=[("uint8", 3, "reversed"), ("int32", 1)],
           extras=[("float32", 3, "reversed")], boxes="coco", keypoints="xyas"),
]
F32_SPECIAL_BUNDLES = [
    Bundle(37, 53, 3, "float32", specials=True),
    Bundle(33, 47, 1, "float32", "stepped", specials=True, masks=[("float32", 1, "reversed")]),
    Bundle(9, 17, 3, "float32", "fortran", specials=True, masks=[("uint16", 2)], boxes="yolo", keypoints="yx"),
    Bundle(3, 2, 3, "float32", specials=True),
    Bundle(16, 16, 5, "float32", "reversed", specials=True),
    Bundle(29, 35, 4, "float32", "transposed", specials=True, extras=[("float32", 4, "reversed")]),
]
F32_BUNDLES = [
    Bundle(64, 67, 3, "float32", "reversed", masks=[("float32", 1)]),
    Bundle(100, 129, 4, "float32", "transposed", extras=[("uint8", 4, "stepped")]),
    Bundle(200, 301, 3, "float32", masks=[("uint8", 1)], boxes="normalized", keypoints="xysa"),
    Bundle(1, 1, 1, "float32"),
]
MIXED_BUNDLES = [
    Bundle(41, 59, 3, "uint8", masks=ALL_MASKS, extras=[("uint8", 3), ("float32", 3)], boxes="pascal_voc",
           keypoints="xya"),
    Bundle(41, 59, 3, "float32", "reversed", specials=True,
           masks=[(d, c, lay) for (d, c), lay in zip(ALL_MASKS, ("stepped", "reversed", "transposed", "fortran"))],
           extras=[("float32", 3, "stepped"), ("uint8", 3, "transposed")], boxes="coco", keypoints="xys"),
    Bundle(23, 70, 3, "uint8", "transposed", masks=[("int32", 3, "stepped")], boxes="yolo", keypoints="xyas"),
    Bundle(70, 23, 1, "float32", "stepped", specials=True, masks=[("uint16", 1, "fortran")], boxes="normalized",
           keypoints="xysa", outside=True, bbox_options={"clip": True}),
    Bundle(128, 96, 3, "uint8", "fortran", masks=[("float32", 2, "reversed")], extras=[("uint8", 1)],
           boxes="pascal_voc", keypoints="yx"),
]


# ---------------------------------------------------------------------------
# The case groups

def transform_cases():
    out = []
    for i, (label, t) in enumerate(transform_settings()):
        for bundle in (U8_BUNDLES[i % len(U8_BUNDLES)], F32_SPECIAL_BUNDLES[i % len(F32_SPECIAL_BUNDLES)],
                       MIXED_BUNDLES[i % len(MIXED_BUNDLES)], U8_BUNDLES[(i + 5) % len(U8_BUNDLES)],
                       F32_BUNDLES[i % len(F32_BUNDLES)]):
            ts = (lambda h, w, t=t: [t(h, w)]) if callable(t) else [t]
            out.append(apply_case(f"transform/{label}/{bundle.label()}", ts, bundle))
    return out


def matrix_cases():
    """Every leaf at its defaults, on both image types with 1 to 5 channels."""
    out = []
    sizes = [(23, 41), (40, 17), (5, 70), (19, 19)]
    mask_kinds = ["uint8", "uint16", "int32", "float32"]
    k = 0
    for label, t in defaults_by_transform():
        for dtype in ("uint8", "float32"):
            for c in range(1, 6):
                h, w = sizes[k % len(sizes)]
                bundle = Bundle(h, w, c, dtype, LAYOUTS[k % len(LAYOUTS)], specials=dtype == "float32" and k % 2 == 0,
                                masks=[(mask_kinds[k % 4], 1 + k % 3, LAYOUTS[(k + 2) % 5])],
                                extras=[(dtype, c, LAYOUTS[(k + 1) % 5])] if k % 3 == 0 else [])
                ts = (lambda h, w, t=t: [t(h, w)]) if callable(t) else [t]
                out.append(apply_case(f"matrix/{label}/{bundle.label()}", ts, bundle))
                k += 1
    return out


SWEEP = [
    ("HorizontalFlip", T("HorizontalFlip"), None), ("VerticalFlip", T("VerticalFlip"), None),
    ("Transpose", T("Transpose"), None), ("RandomRotate90", T("RandomRotate90"), None),
    ("Resize-half", lambda h, w: T("Resize", height=max(1, h // 2), width=max(1, w // 2)), None),
    ("Resize-linear", lambda h, w: T("Resize", height=h + 3, width=2 * w + 1), None),
    ("Resize-cubic", T("Resize", height=5, width=40, interpolation="cubic"), 3),
    ("Resize-area", lambda h, w: T("Resize", height=max(1, h // 3), width=max(1, w // 3),
                                         interpolation="area"), 3),
    ("Rotate", T("Rotate", limit=[30, 30], border_mode="reflect101"), None),
    ("Affine-nearest", T("Affine", scale_x=[1.3, 1.3], scale_y=[0.8, 0.8], shear_x=[10, 10],
                         interpolation="nearest", border_mode="wrap"), None),
    ("Perspective", T("Perspective", scale=[0.1, 0.1]), None),
    ("ElasticTransform", T("ElasticTransform", alpha=20.0, sigma=4.0), None),
    ("GaussianBlur-5", T("GaussianBlur", blur_limit=[5, 5]), None),
    ("GaussianBlur-sigma", T("GaussianBlur", sigma_limit=[1.5, 1.5]), None),
    ("HueSaturationValue", T("HueSaturationValue"), 3), ("ColorJitter", T("ColorJitter"), 3),
    ("RandomBrightnessContrast", T("RandomBrightnessContrast"), None), ("RandomGamma", T("RandomGamma"), None),
    ("ToGray", T("ToGray"), 3), ("CLAHE", T("CLAHE", tile_grid_size=[2, 2]), 3),
    ("GaussNoise", T("GaussNoise"), None), ("Normalize", T("Normalize", mean=[0.5], std=[0.2]), None),
    ("CoarseDropout", T("CoarseDropout", fill="random"), None),
    ("PadIfNeeded", lambda h, w: T("PadIfNeeded", min_height=h + 3, min_width=w + 5,
                                         border_mode="reflect101"), None),
    ("CenterCrop", lambda h, w: T("CenterCrop", height=max(1, h - 1), width=max(1, w - 2)), None),
]
SWEEP_WIDTHS = [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129]


def sweep_cases():
    """Widths around every vector step, both image types, few rows."""
    out = []
    channels = [3, 1, 4, 3, 2, 5]
    for label, t, fixed_c in SWEEP:
        for k, width in enumerate(SWEEP_WIDTHS):
            for dtype in ("uint8", "float32"):
                c = fixed_c or channels[k % len(channels)]
                h = [3, 5, 2, 7][k % 4]
                bundle = Bundle(h, width, c, dtype, "packed" if k % 3 else "reversed",
                                specials=dtype == "float32" and k % 2 == 1, masks=[("uint8", 1)] if k % 2 else [])
                ts = (lambda h, w, t=t: [t(h, w)]) if callable(t) else [t]
                out.append(apply_case(f"sweep/{label}/{bundle.label()}", ts, bundle))
    for label, t in (("VerticalFlip", T("VerticalFlip")), ("Transpose", T("Transpose")),
                     ("Resize", lambda h, w: T("Resize", height=h + h // 2 + 1, width=w)),
                     ("GaussianBlur", T("GaussianBlur", blur_limit=[7, 7])), ("RandomRotate90", T("RandomRotate90"))):
        for k, height in enumerate(SWEEP_WIDTHS):
            bundle = Bundle(height, 3 + k % 3, 3, "uint8" if k % 2 else "float32")
            ts = (lambda h, w, t=t: [t(h, w)]) if callable(t) else [t]
            out.append(apply_case(f"sweep-tall/{label}/{bundle.label()}", ts, bundle))
    return out


COLOUR_SETTINGS = [
    ("ToGray/weighted_average/1", T("ToGray", num_output_channels=1)), ("ToGray/weighted_average/3", T("ToGray")),
    ("ToGray/desaturation", T("ToGray", method="desaturation")),
    ("ToGray/average", T("ToGray", method="average", num_output_channels=1)),
    ("ToGray/max", T("ToGray", method="max")),
    ("HueSaturationValue", T("HueSaturationValue")),
    ("HueSaturationValue/hue", T("HueSaturationValue", hue_shift_limit=[-180, 180], sat_shift_limit=[0, 0],
                                 val_shift_limit=[0, 0])),
    ("HueSaturationValue/sat-val", T("HueSaturationValue", hue_shift_limit=[0, 0], sat_shift_limit=[-90, 90],
                                     val_shift_limit=[-60, 60])),
    ("ColorJitter", T("ColorJitter")),
    ("ColorJitter/saturation", T("ColorJitter", brightness=[1, 1], contrast=[1, 1], saturation=[0, 2], hue=[0, 0])),
    ("ColorJitter/hue", T("ColorJitter", brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[-0.5, 0.5])),
    ("ColorJitter/brightness-contrast", T("ColorJitter", brightness=[0.5, 1.5], contrast=[0.5, 1.5],
                                          saturation=[1, 1], hue=[0, 0])),
    ("RandomBrightnessContrast", T("RandomBrightnessContrast", brightness_limit=[-0.3, 0.3],
                                   contrast_limit=[-0.3, 0.3])),
    ("RandomBrightnessContrast/by_mean", T("RandomBrightnessContrast", brightness_by_max=False)),
    ("RandomGamma", T("RandomGamma", gamma_limit=[60, 140])),
    ("CLAHE", T("CLAHE", clip_limit=[2, 4])),
    ("Normalize", T("Normalize")), ("Normalize/min_max", T("Normalize", normalization="min_max")),
    ("GaussNoise", T("GaussNoise", std_range=[0.05, 0.2])),
]
COLOUR_SLICES = 8


@functools.lru_cache(maxsize=2)
def every_colour(index, dtype):
    """Slice `index` of an image holding every 8-bit RGB colour once (1024 x 2048 pixels a slice);
    as float32, the colours over 255 with a few special values among them."""
    c = np.arange(index << 21, (index + 1) << 21, dtype=np.uint32)
    image = np.empty((1 << 21, 3), np.uint8)
    for k, shift in enumerate((16, 8, 0)):
        image[:, k] = (c >> shift) & 255
    image = image.reshape(1024, 2048, 3)
    if dtype == "uint8":
        return image
    out = image.astype(np.float32) / np.float32(255)
    flat = out.reshape(-1)
    rng = np.random.default_rng(index)
    at = rng.integers(0, flat.size, 2000)
    flat[at] = rng.choice(SPECIALS, at.size)
    return out


def colour_cases():
    """The colour transforms on every 8-bit colour, as uint8 and as float32."""
    out = []
    # Slices outermost, so that neighbouring cases, which one process runs together, share their image.
    for index in range(COLOUR_SLICES):
        for dtype in ("uint8", "float32"):
            for label, t in COLOUR_SETTINGS:
                name = f"every-colour/{label}/{SHORT[dtype]}/{index}"

                def run(name=name, t=t, dtype=dtype, index=index):
                    seed = name_seed(name)
                    parts = Parts()
                    run_apply(parts, pipeline_text([t]), {"image": every_colour(index, dtype)}, seed)
                    return parts.items

                out.append((name, run))
    return out


FLAT_SETTINGS = [(f"Normalize/{mode}", T("Normalize", normalization=mode)) for mode in NORMS] + [
    ("ColorJitter", T("ColorJitter")), ("RandomBrightnessContrast", T("RandomBrightnessContrast")),
    ("RandomBrightnessContrast/by_mean", T("RandomBrightnessContrast", brightness_by_max=False)),
    ("HueSaturationValue", T("HueSaturationValue")), ("RandomGamma", T("RandomGamma")), ("CLAHE", T("CLAHE")),
    ("ToGray", T("ToGray")), ("GaussianBlur", T("GaussianBlur")), ("GaussNoise", T("GaussNoise")),
    ("Resize-cubic", T("Resize", height=20, width=7, interpolation="cubic")),
    ("Rotate", T("Rotate", limit=[20, 20], border_mode="reflect")), ("CoarseDropout", T("CoarseDropout")),
]
FLAT_VALUES = [("f32", np.float32(v)) for v in (0.0, -0.0, 0.5, 1.0, 2.0, np.inf, -np.inf, np.nan)] + [
    ("f32", NEG_NAN32)] + [("u8", np.uint8(v)) for v in (0, 128, 255)]


def flat_cases():
    """Images of one value: ranges of zero width, and zeros, infinities and NaN that meet only their like."""
    out = []
    for label, t in FLAT_SETTINGS:
        for short, value in FLAT_VALUES:
            shown = "-nan" if np.isnan(value) and np.signbit(value) else str(value)
            name = f"flat/{label}/{short}:{shown}"

            def run(name=name, t=t, value=value):
                seed = name_seed(name)
                parts = Parts()
                text_ = pipeline_text([t])
                run_apply(parts, text_, {"image": np.full((9, 13, 3), value)}, seed)
                # More draws: which steps and factors let a zero's sign or a NaN through varies by sample.
                run_batch(parts, text_, [{"image": np.full((5, 6, 3), value)}] * 8, seed, num_threads=2, record=True)
                return parts.items

            out.append((name, run))
    return out


LARGE = [
    ("Rotate", lambda interp, border: T("Rotate", limit=[-40, 40], interpolation=interp, border_mode=border)),
    ("Affine", lambda interp, border: T("Affine", scale_x=[0.7, 1.3], scale_y=[0.7, 1.3], rotate=[-30, 30],
                                        shear_x=[-10, 10], interpolation=interp, border_mode=border)),
    ("Perspective", lambda interp, border: T("Perspective", scale=[0.05, 0.15], interpolation=interp,
                                             border_mode=border)),
    ("ElasticTransform", lambda interp, border: T("ElasticTransform", alpha=60.0, sigma=8.0, interpolation=interp,
                                                  border_mode=border)),
    ("Resize-down", lambda interp, border: T("Resize", height=301, width=397, interpolation=interp)),
    ("Resize-up", lambda interp, border: T("Resize", height=701, width=1003, interpolation=interp)),
    ("RandomResizedCrop", lambda interp, border: T("RandomResizedCrop", height=224, width=224, interpolation=interp)),
]


def large_cases():
    """Warps and resizes on 480 x 640 images, every interpolation."""
    out = []
    k = 0
    for label, make in LARGE:
        for interp in INTERPS:
            for dtype in ("uint8", "float32"):
                bundle = Bundle(480, 640, 3 if k % 3 else 4, dtype, LAYOUTS[k % 3], specials=dtype == "float32",
                                masks=[("uint8", 1)])
                border = BORDERS[k % len(BORDERS)]
                out.append(apply_case(f"large/{label}/{interp}/{border}/{bundle.label()}", [make(interp, border)],
                                      bundle))
                k += 1
    return out


BBOX_OPTIONS = [
    {}, {"min_area": 30.0}, {"min_visibility": 0.5}, {"min_width": 4.0, "min_height": 3.0}, {"clip": False},
    {"max_accept_ratio": 3.0}, {"min_area": 10.0, "min_visibility": 0.3, "clip": False, "max_accept_ratio": 5.0},
    {"min_visibility": 1.0},
]
KEYPOINT_OPTIONS = [
    dict(zip(("remove_invisible", "angle_in_degrees", "pixel_index_coords"), flags))
    for flags in itertools.product((True, False), repeat=3)
]

GEOMETRIC = [
    ("HorizontalFlip", T("HorizontalFlip")), ("VerticalFlip", T("VerticalFlip")), ("Transpose", T("Transpose")),
    ("RandomRotate90", T("RandomRotate90")),
    ("RandomCrop", lambda h, w: T("RandomCrop", height=h * 2 // 3, width=w // 2)),
    ("CenterCrop-pad", lambda h, w: T("CenterCrop", height=h + 6, width=w - 5, pad_if_needed=True,
                                             pad_position="random")),
    ("RandomResizedCrop", T("RandomResizedCrop", height=33, width=29, scale=[0.3, 0.9])),
    ("Resize", T("Resize", height=50, width=21)), ("LongestMaxSize", T("LongestMaxSize", max_size=[30, 90])),
    ("SmallestMaxSize", T("SmallestMaxSize", max_size=25)),
    ("PadIfNeeded", lambda h, w: T("PadIfNeeded", min_height=h + 11, min_width=w + 4, position="bottom_left")),
    ("Rotate", T("Rotate", limit=[-70, 70])), ("Rotate-fit", T("Rotate", limit=[-70, 70], fit_output=True)),
    ("Rotate-crop", T("Rotate", limit=[-30, 30], crop_border=True)),
    ("Rotate-ellipse", T("Rotate", limit=[20, 60], rotate_method="ellipse")),
    ("Affine", T("Affine", scale_x=[0.8, 1.3], scale_y=[0.8, 1.3], translate_x=[-0.1, 0.1], rotate=[-30, 30],
                 shear_x=[-10, 10], shear_y=[-10, 10])),
    ("Affine-fit", T("Affine", rotate=[-40, 40], scale_x=[0.5, 2], scale_y=[0.5, 2], fit_output=True,
                     rotate_method="ellipse")),
    ("ShiftScaleRotate", T("ShiftScaleRotate", shift_limit_x=[-0.2, 0.2], rotate_limit=[-90, 90])),
    ("Perspective", T("Perspective", scale=[0.05, 0.2])),
    ("Perspective-fit", T("Perspective", scale=[0.05, 0.2], fit_output=True, keep_size=False)),
    ("ElasticTransform", T("ElasticTransform", alpha=40.0, sigma=5.0)),
    ("CoarseDropout", T("CoarseDropout", num_holes_range=[4, 6], hole_height_range=[0.2, 0.3],
                        hole_width_range=[0.2, 0.3], keypoint_handling="remove")),
]


def annotation_cases():
    out = []
    k = 0
    for label, t in GEOMETRIC:
        for j, kfmt in enumerate(KEYPOINT_FORMATS):
            bundle = Bundle(47 + k % 5, 61 - k % 7, 3 if k % 2 else 1, "uint8" if k % 3 else "float32",
                            LAYOUTS[k % 5], masks=[("uint8", 1)], boxes=BBOX_FORMATS[(k + j) % 4],
                            keypoints=kfmt, bbox_options=BBOX_OPTIONS[k % len(BBOX_OPTIONS)],
                            keypoint_options=KEYPOINT_OPTIONS[k % len(KEYPOINT_OPTIONS)], outside=k % 4 == 3)
            ts = (lambda h, w, t=t: [t(h, w)]) if callable(t) else [t]
            out.append(apply_case(f"annotations/{label}/{bundle.label()}", ts, bundle))
            k += 1
    for fmt in BBOX_FORMATS:
        for n, options in enumerate(BBOX_OPTIONS):
            for label, t in (("Rotate", T("Rotate", limit=[-45, 45])),
                             ("RandomResizedCrop", T("RandomResizedCrop", height=40, width=40, scale=[0.2, 0.6]))):
                bundle = Bundle(52, 64, 3, "uint8", boxes=fmt, bbox_options=options, outside=n % 2 == 1)
                out.append(apply_case(f"bbox-options/{label}/{bundle.label()}", [t], bundle))
    for fmt in KEYPOINT_FORMATS:
        for options in KEYPOINT_OPTIONS:
            bundle = Bundle(52, 64, 3, "uint8", keypoints=fmt, keypoint_options=options)
            out.append(apply_case(f"keypoint-options/{bundle.label()}",
                                  [T("ShiftScaleRotate", rotate_limit=[-120, 120], scale_limit=[0.7, 1.4])], bundle))
    return out


HFLIP = T("HorizontalFlip", p=0.5)
COMPOSITIONS = [
    ("Compose", [T("Compose", transforms=[HFLIP, T("Rotate", p=0.5), T("ColorJitter", p=0.5)])]),
    ("OneOf", [T("OneOf", transforms=[T("VerticalFlip"), T("Transpose"), T("RandomRotate90")])]),
    ("OneOf-weights", [T("OneOf", transforms=[T("HorizontalFlip", p=0.1), T("GaussianBlur", p=0.9),
                                              T("RandomGamma", p=0.5)], p=0.8)]),
    ("OneOf-default-p", [{"type": "OneOf", "transforms": [T("VerticalFlip"), T("CLAHE")]}]),
    ("SomeOf-2", [T("SomeOf", n=2, transforms=[T("VerticalFlip"), T("GaussNoise"), T("ToGray"), T("RandomGamma")])]),
    ("SomeOf-3-replace", [T("SomeOf", n=3, replace=True, transforms=[T("HorizontalFlip"), T("RandomRotate90"),
                                                                      T("Affine", rotate=[-10, 10])])]),
    ("SomeOf-0", [T("SomeOf", n=0, transforms=[T("HorizontalFlip")])]),
    ("SomeOf-gated", [T("SomeOf", n=2, p=0.5, transforms=[T("HorizontalFlip", p=0.3), T("CoarseDropout", p=0.6),
                                                          T("Normalize", mean=[0.4], std=[0.3], p=0.9)])]),
    ("Sequential", [T("Sequential", p=0.5, transforms=[T("Resize", height=30, width=30),
                                                       T("Normalize", mean=[0.5], std=[0.2])])]),
    ("Sequential-always", [T("Sequential", transforms=[T("Rotate", limit=[10, 20]), HFLIP])]),
    ("nested", [T("Compose", transforms=[T("OneOf", p=0.9, transforms=[
        T("SomeOf", n=2, transforms=[T("Sequential", p=1.0, transforms=[T("Transpose"), HFLIP]),
                                     T("RandomGamma"), T("Perspective")]),
        T("ShiftScaleRotate")]), T("GaussianBlur", p=0.5)])]),
    ("gate-zero", [T("Compose", p=0.0, transforms=[T("HorizontalFlip")]), T("VerticalFlip", p=0.0)]),
    ("empty", [T("Compose", transforms=[]), T("OneOf", transforms=[]), T("SomeOf", n=0, transforms=[])]),
    ("deep-32", [json.loads('{"type":"Compose","transforms":[' * 32 + '{"type":"HorizontalFlip","p":1}'
                            + ']}' * 32)]),
    ("training", [T("RandomResizedCrop", height=48, width=40), HFLIP, T("ColorJitter", p=0.8),
                  T("ToGray", p=0.2), T("GaussianBlur", p=0.3), T("CoarseDropout", p=0.5),
                  T("Normalize", mean=[0.5], std=[0.25])]),
    ("geometric-chain", [T("Affine", rotate=[-20, 20], p=0.7), T("Perspective", p=0.7),
                         T("ElasticTransform", alpha=10.0, sigma=4.0, p=0.7),
                         T("RandomCrop", height=30, width=30, pad_if_needed=True)]),
]


def composition_cases():
    out = []
    bundles = [MIXED_BUNDLES[0], MIXED_BUNDLES[1], MIXED_BUNDLES[3]]
    for label, ts in COMPOSITIONS:
        for bundle in bundles:
            out.append(apply_case(f"compose/{label}/{bundle.label()}", ts, bundle, batch=6))
        out.append(apply_case(f"compose/{label}/root-p0.5/{U8_BUNDLES[0].label()}", ts, U8_BUNDLES[0], p=0.5,
                              batch=4))
    return out


def batch_cases():
    out = []
    spec_ts = [T("RandomResizedCrop", height=36, width=30, scale=[0.4, 1.0]), HFLIP, T("ColorJitter", p=0.8),
               T("Rotate", limit=[-20, 20], p=0.5), T("CoarseDropout", fill_mask=[0]), T("Normalize", p=0.5)]
    shapes = [(40, 50, "uint8"), (33, 60, "float32"), (80, 45, "uint8"), (36, 30, "float32"), (41, 59, "uint8"),
              (50, 50, "float32"), (90, 31, "uint8")]

    def mixed_samples(rng, count, params):
        samples = []
        for i in range(count):
            h, w, dtype = shapes[i % len(shapes)]
            b = Bundle(h, w, 3, dtype, LAYOUTS[i % 5], specials=dtype == "float32",
                       masks=[("uint8", 1, LAYOUTS[(i + 1) % 5]), ("float32", 1)], extras=[(dtype, 3)],
                       boxes=params.get("bbox_params", {}).get("format"),
                       keypoints=params.get("keypoint_params", {}).get("format"))
            samples.append(b.arrays(rng))
        return samples

    params = {"bbox_params": {"format": "coco", "min_visibility": 0.2}, "keypoint_params": {"format": "xya"}}

    for threads in (1, 2, 3, 8, None):
        for record in (True, False):
            name = f"batch/threads={threads}/record={record}"

            def run(name=name, threads=threads, record=record):
                seed = name_seed(name)
                rng = np.random.default_rng(seed)
                parts = Parts()
                text_ = json.dumps({"transforms": spec_ts, **params})
                run_batch(parts, text_, mixed_samples(rng, 7, params), seed, threads, record,
                          base_seed=threads != 2)
                return parts.items

            out.append((name, run))

    def special_batches():
        K = kavro()
        parts = Parts()
        rng = np.random.default_rng(99)
        pipe = K._Pipeline(json.dumps({"transforms": [HFLIP, T("RandomGamma")], **params}), seed=5)
        stack = rng.integers(0, 256, (4, 9, 13, 3), dtype=np.uint8)
        for label, kwargs in (
            ("empty", {"images": []}),
            ("stacked", {"images": stack}),
            ("tuple", {"images": tuple(stack), "bboxes": [None, boxes_for(rng, "coco", 9, 13), None, None],
                       "keypoints": (np.zeros((0, 3)), None, keypoints_for(rng, "xya", 9, 13), None)}),
            ("masks-lists", {"images": list(stack), "masks": [[], [stack[0, :, :, :1]], [], [stack[1], stack[2]]]}),
            ("failing-sample", {"images": list(stack), "masks": [[], [], [stack[0, :5]], [stack[1, :4]]]}),
        ):
            got = parts.call(label, lambda kwargs=kwargs: pipe.apply_batch(**kwargs, seed=7, num_threads=3,
                                                                         record=True))
            if got is not None:
                for i, o in enumerate(got):
                    parts.sample(f"{label}.{i}.", o)
            parts.add(label + ".next_seed", str(pipe.next_seed()))
        return parts.items

    out.append(("batch/special", special_batches))
    return out


def seed_cases():
    out = []
    for s in (0, 1, 2, 12345, 2**32, 2**63, 2**64 - 1):
        def run(s=s):
            K = kavro()
            parts = Parts()
            pipe = K._Pipeline(json.dumps({"transforms": [T("Rotate", p=0.5)]}), seed=s)
            parts.add("draws", str([pipe.next_seed() for _ in range(6)]))
            pipe.set_seed(s ^ 0xABCDEF)
            parts.add("after set_seed", str([pipe.next_seed() for _ in range(3)]))
            image = np.zeros((6, 7, 1), np.uint8)
            parts.add("apply seed", str(pipe.apply(image)[7]))
            parts.add("apply_batch seeds", str([o[7] for o in pipe.apply_batch([image] * 3)]))
            parts.add("apply_batch given seed", str([o[7] for o in pipe.apply_batch([image] * 3, seed=s)]))
            parts.call("failed apply", lambda: pipe.apply(np.zeros((2, 2, 1), np.float64)))
            parts.call("failed engine apply", lambda: pipe.apply(np.zeros((2, 2, 1), np.uint16)))
            parts.add("next after failures", str(pipe.next_seed()))
            pipe.set_seed(seed=s)
            parts.add("set_seed keyword", str(pipe.next_seed()))
            return parts.items

        out.append((f"seeds/{s}", run))
    return out
