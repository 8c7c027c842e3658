"""The cases of compare_outputs.py: what each one builds, calls and reports.

A case is a name and a function that returns its outputs as [part, text] pairs.
Every input comes from numpy's default_rng seeded from the case's name, so a
case gives the same inputs in any process, whatever else runs, and `--only`
or `--quick` selections see the same data as the full run. `_kavro` is
imported by the process that runs the cases, never here at import time.
"""
import functools
import hashlib
import itertools
import json
import random
import zlib

import numpy as np

_module = None


def kavro():
    global _module
    if _module is None:
        import _kavro
        _module = _kavro
    return _module


# ---------------------------------------------------------------------------
# Outputs as text

def digest(value):
    """dtype, shape, strides and a hash of the bytes of an array.

    NaN: where two NaNs meet (a blur, a resize or a warp mixing two NaN pixels,
    noise added to a NaN), which one comes out, with its sign and payload, is
    not fixed by anything: the hardware keeps one operand's payload, and a
    vector kernel may pair the operands the other way round. So every NaN is
    replaced by one canonical NaN before hashing, and NaN compares as NaN.
    Every other value compares bit for bit: -0.0 and +0.0 differ.
    """
    if not isinstance(value, np.ndarray):
        return f"not an array: {type(value).__name__} {value!r:.80}"
    data = np.ascontiguousarray(value)
    if data.dtype.kind == "f":
        nan = np.isnan(data)
        if nan.any():
            data = data.copy()
            data[nan] = np.nan
    h = hashlib.sha1(data if data.size else b"").hexdigest()[:24]
    return f"{value.dtype.str}{list(value.shape)} strides{list(value.strides)} {h}"


def text(value):
    """Short texts stay readable in a report; long ones become a hash."""
    value = str(value)
    if len(value) <= 3000:
        return value
    return f"text of {len(value)} chars, hash {hashlib.blake2b(value.encode(), digest_size=12).hexdigest()}"


def error_text(e):
    notes = getattr(e, "__notes__", None)
    out = f"{type(e).__name__}: {e}"
    return out + (f" (notes {notes})" if notes else "")


def attempt(fn):
    """(True, fn's result), or (False, the text of the exception it raised)."""
    try:
        return True, fn()
    except Exception as e:  # the message is the output under comparison
        return False, error_text(e)


class Parts:
    def __init__(self):
        self.items = []

    def add(self, name, value):
        self.items.append([name, value])

    def call(self, name, fn):
        """fn's result, or None with the exception written as part `name`."""
        ok, value = attempt(fn)
        if ok:
            return value
        self.add(name, value)
        return None

    def sample(self, prefix, out):
        image, masks, boxes, box_ids, points, point_ids, record, seed, extras = out
        self.add(prefix + "image", digest(image))
        for i, m in enumerate(masks):
            self.add(f"{prefix}mask{i}", digest(m))
        self.add(prefix + "bboxes", digest(boxes))
        self.add(prefix + "bbox_ids", text(box_ids))
        self.add(prefix + "keypoints", digest(points))
        self.add(prefix + "keypoint_ids", text(point_ids))
        self.add(prefix + "record", "None" if record is None else text(record))
        self.add(prefix + "seed", str(seed))
        for i, e in enumerate(extras):
            self.add(f"{prefix}extra{i}", digest(e))


def name_seed(name):
    return zlib.crc32(name.encode())


# ---------------------------------------------------------------------------
# Inputs

NEG_NAN32 = np.array([0xFFC00000], np.uint32).view(np.float32)[0]
SPECIALS = np.array([np.nan, NEG_NAN32, np.inf, -np.inf, -0.0, 0.0, 1.0, -0.25, 1.75], np.float32)
LAYOUTS = ["packed", "reversed", "stepped", "transposed", "fortran"]
SHORT = {"uint8": "u8", "uint16": "u16", "int32": "i32", "float32": "f32"}


def pixels(rng, h, w, c, dtype, specials=False):
    if dtype == "uint8":
        return rng.integers(0, 256, (h, w, c), dtype=np.uint8)
    if dtype == "uint16":
        return rng.integers(0, 65536, (h, w, c), dtype=np.uint16)
    if dtype == "int32":
        return rng.integers(-70000, 70000, (h, w, c), dtype=np.int32)
    a = rng.random((h, w, c), dtype=np.float32)
    if specials:
        flat = a.reshape(-1)
        pick = rng.random(flat.size) < 0.03
        flat[pick] = rng.choice(SPECIALS, int(pick.sum()))
        # Each special value at least once, spread over the buffer.
        step = max(1, flat.size // len(SPECIALS))
        for k, v in enumerate(SPECIALS[: flat.size]):
            flat[min(flat.size - 1, k * step + k % 3)] = v
    return a


def laid_out(a, layout, rng):
    """The same values as `a` in another memory layout."""
    if layout == "packed":
        return np.ascontiguousarray(a)
    if layout == "reversed":
        return np.ascontiguousarray(a[::-1, ::-1, ::-1])[::-1, ::-1, ::-1]
    if layout == "stepped":
        h, w, c = a.shape
        big = pixels(rng, 2 * h, 2 * w, c, a.dtype.name)  # other values between the taken ones
        big[::2, ::2] = a
        return big[::2, ::2]
    if layout == "transposed":
        return np.ascontiguousarray(a.transpose(1, 0, 2)).transpose(1, 0, 2)
    if layout == "fortran":
        return np.asfortranarray(a)
    raise ValueError(layout)


def boxes_for(rng, fmt, h, w, n=7, outside=False):
    lo = -0.3 if outside else 0.0
    x1 = rng.uniform(lo * w, 0.8 * w, n)
    y1 = rng.uniform(lo * h, 0.8 * h, n)
    bw = rng.uniform(0.05, 0.7, n) * w + np.where(np.arange(n) % 5 == 4, 0.0, 0.5)
    bh = rng.uniform(0.05, 0.7, n) * h + 0.25
    if not outside:
        bw = np.minimum(bw, w - x1)
        bh = np.minimum(bh, h - y1)
    x2, y2 = x1 + bw, y1 + bh
    if fmt == "pascal_voc":
        rows = [x1, y1, x2, y2]
    elif fmt == "coco":
        rows = [x1, y1, bw, bh]
    elif fmt == "yolo":
        rows = [(x1 + x2) / 2 / w, (y1 + y2) / 2 / h, bw / w, bh / h]
    else:  # normalized
        rows = [x1 / w, y1 / h, x2 / w, y2 / h]
    return np.stack(rows, axis=1).astype(np.float64)


KEYPOINT_COLUMNS = {"xy": "xy", "yx": "yx", "xya": "xya", "xys": "xys", "xyas": "xyas", "xysa": "xysa"}


def keypoints_for(rng, fmt, h, w, n=9):
    cols = {
        "x": rng.uniform(-0.1 * w, 1.1 * w, n),
        "y": rng.uniform(-0.1 * h, 1.1 * h, n),
        "a": rng.uniform(-200.0, 400.0, n),
        "s": rng.uniform(0.25, 4.0, n),
    }
    cols["x"][0], cols["y"][0] = 0.0, 0.0
    cols["x"][1], cols["y"][1] = w - 0.5, h - 0.5
    return np.stack([cols[k] for k in KEYPOINT_COLUMNS[fmt]], axis=1).astype(np.float64)


class Bundle:
    """One sample's arrays: an image with masks, extra images, boxes and keypoints."""

    def __init__(self, h, w, c, dtype, layout="packed", specials=False, masks=(), extras=(), boxes=None,
                 keypoints=None, bbox_options=None, keypoint_options=None, outside=False):
        self.h, self.w, self.c, self.dtype, self.layout, self.specials = h, w, c, dtype, layout, specials
        self.masks = [m if len(m) == 3 else (*m, "packed") for m in masks]
        self.extras = [e if len(e) == 3 else (*e, "packed") for e in extras]
        self.boxes, self.keypoints, self.outside = boxes, keypoints, outside
        self.bbox_options = bbox_options or {}
        self.keypoint_options = keypoint_options or {}

    def label(self):
        out = f"{SHORT[self.dtype]}x{self.c}{'!' if self.specials else ''}-{self.h}x{self.w}-{self.layout}"
        for kind, items in (("m", self.masks), ("e", self.extras)):
            for dtype, c, layout in items:
                out += f"+{kind}:{SHORT[dtype]}x{c}{'' if layout == 'packed' else '-' + layout}"
        if self.boxes:
            opts = ",".join(f"{k}={v}" for k, v in self.bbox_options.items())
            out += f"+b:{self.boxes}{'-out' if self.outside else ''}{'(' + opts + ')' if opts else ''}"
        if self.keypoints:
            opts = ",".join(f"{k}={v}" for k, v in self.keypoint_options.items())
            out += f"+k:{self.keypoints}{'(' + opts + ')' if opts else ''}"
        return out

    def params(self):
        out = {}
        if self.boxes:
            out["bbox_params"] = {"format": self.boxes, **self.bbox_options}
        if self.keypoints:
            out["keypoint_params"] = {"format": self.keypoints, **self.keypoint_options}
        return out

    def arrays(self, rng):
        h, w = self.h, self.w
        image = laid_out(pixels(rng, h, w, self.c, self.dtype, self.specials), self.layout, rng)
        masks = [laid_out(pixels(rng, h, w, c, d, self.specials), lay, rng) for d, c, lay in self.masks]
        extras = [laid_out(pixels(rng, h, w, c, d, self.specials), lay, rng) for d, c, lay in self.extras]
        kwargs = {"image": image}
        if masks:
            kwargs["masks"] = masks
        if extras:
            kwargs["extra_images"] = extras
        if self.boxes:
            kwargs["bboxes"] = boxes_for(rng, self.boxes, h, w, outside=self.outside)
        if self.keypoints:
            kwargs["keypoints"] = keypoints_for(rng, self.keypoints, h, w)
        return kwargs


def input_sums(kwargs):
    """Checksums of every input array, to show that a call left them as they were."""
    out = []
    for v in kwargs.values():
        for a in (v if isinstance(v, list) else [v]):
            a = np.ascontiguousarray(a)
            out.append(zlib.crc32(a if a.size else b""))
    return out


def pipeline_text(transforms, bundle=None, p=None):
    spec = {"transforms": transforms}
    if p is not None:
        spec["p"] = p
    if bundle is not None:
        spec.update(bundle.params())
    return json.dumps(spec)


def run_apply(parts, text_, kwargs, seed, prefix=""):
    """Builds the pipeline, writes its to_json, applies it once with record=True."""
    K = kavro()
    pipe = parts.call(prefix + "pipeline", lambda: K._Pipeline(text_, seed=seed))
    if pipe is None:
        return None
    written = pipe.to_json()
    parts.add(prefix + "to_json", written)
    ok, again = attempt(lambda: K._Pipeline(written).to_json())
    parts.add(prefix + "to_json.again", "the same" if again == written else again)
    before = input_sums(kwargs)
    out = parts.call(prefix + "apply", lambda: pipe.apply(**kwargs, seed=seed * 7 + 3, record=True))
    if out is not None:
        parts.sample(prefix, out)
    parts.add(prefix + "inputs", "unchanged" if input_sums(kwargs) == before else "CHANGED by the call")
    return pipe


def apply_case(name, transforms, bundle, p=None, batch=None):
    """A case that applies `transforms` (a list, or a function of the image's
    height and width giving one) to `bundle`; with `batch`, also runs
    apply_batch on `batch` samples made like it."""

    def run():
        seed = name_seed(name)
        rng = np.random.default_rng(seed)
        ts = transforms(bundle.h, bundle.w) if callable(transforms) else transforms
        parts = Parts()
        text_ = pipeline_text(ts, bundle, p)
        run_apply(parts, text_, bundle.arrays(rng), seed)
        if batch:
            samples = [bundle.arrays(rng) for _ in range(batch)]
            run_batch(parts, text_, samples, seed, num_threads=1 + seed % 4, record=True)
        return parts.items

    return name, run


def run_batch(parts, text_, samples, seed, num_threads, record, prefix="batch.", base_seed=True):
    K = kavro()
    pipe = parts.call(prefix + "pipeline", lambda: K._Pipeline(text_, seed=seed))
    if pipe is None:
        return
    kw = {"images": [s["image"] for s in samples], "num_threads": num_threads, "record": record}
    if base_seed:
        kw["seed"] = seed + 11
    for key, batch_key in (("masks", "masks"), ("extra_images", "extra_images"), ("bboxes", "bboxes"),
                           ("keypoints", "keypoints")):
        if any(key in s for s in samples):
            kw[batch_key] = [s.get(key, [] if key in ("masks", "extra_images") else None) for s in samples]
    out = parts.call(prefix + "apply_batch", lambda: pipe.apply_batch(**kw))
    if out is not None:
        parts.add(prefix + "length", str(len(out)))
        for i, o in enumerate(out):
            parts.sample(f"{prefix}{i}.", o)
    parts.add(prefix + "next_seed", str(pipe.next_seed()))


# ---------------------------------------------------------------------------
# Transform settings

INTERPS = ["nearest", "linear", "cubic", "area", "lanczos"]
BORDERS = ["constant", "replicate", "reflect", "wrap", "reflect101"]
POSITIONS = ["center", "top_left", "top_right", "bottom_left", "bottom_right", "random"]
GRAYS = ["weighted_average", "desaturation", "average", "max"]
NORMS = ["standard", "image", "image_per_channel", "min_max", "min_max_per_channel"]


def T(name, **fields):
    fields.setdefault("p", 1.0)
    return {"type": name, **fields}


def sized(fn):
    """A setting whose sizes follow the image's."""
    return lambda h, w: fn(h, w)


def transform_settings():
    """(label, transform or function of (h, w) giving one), every transform at several settings."""
    S = []

    def add(label, t):
        S.append((label, t))

    for name in ("HorizontalFlip", "VerticalFlip", "Transpose", "RandomRotate90"):
        add(name, T(name))
    for name in ("RandomCrop", "CenterCrop"):
        add(f"{name}/smaller", sized(lambda h, w, n=name: T(n, height=max(1, 2 * h // 3), width=max(1, 3 * w // 4))))
        add(f"{name}/same", sized(lambda h, w, n=name: T(n, height=h, width=w)))
        add(f"{name}/1x1", T(name, height=1, width=1))
        add(f"{name}/larger-unpadded", sized(lambda h, w, n=name: T(n, height=h + 3, width=w)))
        for k, pos in enumerate(POSITIONS):
            border = BORDERS[k % len(BORDERS)]
            add(f"{name}/pad/{pos}/{border}",
                sized(lambda h, w, n=name, pos=pos, border=border, k=k: T(
                    n, height=h + 2 + k, width=max(1, w - 1) if k % 2 else w + 5, pad_if_needed=True,
                    pad_position=pos, border_mode=border, fill=[17, 200.5, 3, 90, 255], fill_mask=[9])))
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
        add(f"Resize/{interp}/down", sized(lambda h, w, i=interp, m=mask_interp: T(
            "Resize", height=h // 2 + 1, width=w // 3 + 1, interpolation=i, mask_interpolation=m)))
        add(f"Resize/{interp}/up", sized(lambda h, w, i=interp, m=mask_interp: T(
            "Resize", height=2 * h + 1, width=w + 7, interpolation=i, mask_interpolation=m)))
        add(f"Resize/{interp}/half", sized(lambda h, w, i=interp: T(
            "Resize", height=max(1, h // 2), width=max(1, w // 2), interpolation=i, mask_interpolation=i)))
        add(f"Resize/{interp}/29x61", T("Resize", height=29, width=61, interpolation=interp))
    add("Resize/linear/double", sized(lambda h, w: T("Resize", height=2 * h, width=2 * w)))
    for name in ("LongestMaxSize", "SmallestMaxSize"):
        for k, interp in enumerate(INTERPS):
            add(f"{name}/{interp}", T(name, max_size=40, interpolation=interp, mask_interpolation=INTERPS[4 - k]))
        add(f"{name}/list", T(name, max_size=[17, 40, 64]))
        add(f"{name}/1", T(name, max_size=1))
    for k, (pos, border) in enumerate(itertools.product(POSITIONS, BORDERS)):
        add(f"PadIfNeeded/{pos}/{border}", sized(lambda h, w, pos=pos, border=border, k=k: T(
            "PadIfNeeded", min_height=h + 1 + k % 7, min_width=w + 3 + k % 4, position=pos, border_mode=border,
            fill=[5, 250, 128.5, 1], fill_mask=[7, 3])))
    add("PadIfNeeded/divisors", T("PadIfNeeded", min_height=0, min_width=0, pad_height_divisor=8,
                                   pad_width_divisor=32, border_mode="reflect101"))
    add("PadIfNeeded/width-divisor", T("PadIfNeeded", min_height=10, min_width=0, pad_height_divisor=None,
                                        pad_width_divisor=5, position="random", border_mode="wrap"))
    add("PadIfNeeded/no-op", T("PadIfNeeded", min_height=1, min_width=1))
    add("PadIfNeeded/default-fill", sized(lambda h, w: T("PadIfNeeded", min_height=h + 9, min_width=w + 9)))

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
        ("RandomCrop", sized(lambda h, w: T("RandomCrop", height=h // 2 + 1, width=w // 2 + 1))),
        ("CenterCrop", sized(lambda h, w: T("CenterCrop", height=h // 2 + 1, width=w // 2 + 1))),
        ("RandomResizedCrop", T("RandomResizedCrop", height=24, width=28)),
        ("Resize", T("Resize", height=20, width=30)),
        ("LongestMaxSize", T("LongestMaxSize", max_size=32)), ("SmallestMaxSize", T("SmallestMaxSize", max_size=12)),
        ("PadIfNeeded", sized(lambda h, w: T("PadIfNeeded", min_height=h + 5, min_width=w + 4))),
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
    ("Resize-half", sized(lambda h, w: T("Resize", height=max(1, h // 2), width=max(1, w // 2))), None),
    ("Resize-linear", sized(lambda h, w: T("Resize", height=h + 3, width=2 * w + 1)), None),
    ("Resize-cubic", T("Resize", height=5, width=40, interpolation="cubic"), 3),
    ("Resize-area", sized(lambda h, w: T("Resize", height=max(1, h // 3), width=max(1, w // 3),
                                         interpolation="area")), 3),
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
    ("PadIfNeeded", sized(lambda h, w: T("PadIfNeeded", min_height=h + 3, min_width=w + 5,
                                         border_mode="reflect101")), None),
    ("CenterCrop", sized(lambda h, w: T("CenterCrop", height=max(1, h - 1), width=max(1, w - 2))), None),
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
                     ("Resize", sized(lambda h, w: T("Resize", height=h + h // 2 + 1, width=w))),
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
BBOX_FORMATS = ["pascal_voc", "coco", "yolo", "normalized"]
KEYPOINT_FORMATS = ["xy", "yx", "xya", "xys", "xyas", "xysa"]

GEOMETRIC = [
    ("HorizontalFlip", T("HorizontalFlip")), ("VerticalFlip", T("VerticalFlip")), ("Transpose", T("Transpose")),
    ("RandomRotate90", T("RandomRotate90")),
    ("RandomCrop", sized(lambda h, w: T("RandomCrop", height=h * 2 // 3, width=w // 2))),
    ("CenterCrop-pad", sized(lambda h, w: T("CenterCrop", height=h + 6, width=w - 5, pad_if_needed=True,
                                             pad_position="random"))),
    ("RandomResizedCrop", T("RandomResizedCrop", height=33, width=29, scale=[0.3, 0.9])),
    ("Resize", T("Resize", height=50, width=21)), ("LongestMaxSize", T("LongestMaxSize", max_size=[30, 90])),
    ("SmallestMaxSize", T("SmallestMaxSize", max_size=25)),
    ("PadIfNeeded", sized(lambda h, w: T("PadIfNeeded", min_height=h + 11, min_width=w + 4, position="bottom_left"))),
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


# ---------------------------------------------------------------------------
# Reading and validation

RAW = {
    "f64": ["0", "-0.0", "1", "-1", "0.5", "2.5", "1e308", "1e400", "-1e400", "true", "null", '"1"', "[]", "{}",
            "18446744073709551616", "1e-320"],
    "u64": ["0", "1", "3", "1048576", "1048577", "18446744073709551615", "18446744073709551616", "-1", "1.5", "2.0",
            "true", "null", '"3"', "[]"],
    "bool": ["true", "false", "0", "1", "null", '"true"', "[]"],
    "range": ["[0, 1]", "[1, 0]", "[-1, -1]", "[0.5]", "[0, 1, 2]", "[]", "5", "null", '["a", 1]', "[1e400, 1]",
              "[-1e400, 0]", "[0, 1e308]", "[-5, 300]", '{"lo": 0, "hi": 1}', "[-0.0, 0]", "[0.5, 0.5]"],
    "urange": ["[0, 0]", "[1, 2]", "[2, 1]", "[0, 5]", "[3, 3]", "[4, 4]", "[1, 1024]", "[1, 4097]", "[257, 257]",
               "[-1, 2]", "[1.5, 2]", "[1]", "8", "null"],
    "fill": ["[0]", "0", "[1, 2, 3]", "[]", "[1e400]", "[-1e400]", '["a"]', '"random"', "null", "[1e308, -1e308]",
             "[-0.0]", "7.5", "[1, null]"],
    "u64list": ["8", "[8]", "[8, 16]", "[]", "[0]", "[8, 0]", "0", "[1048577]", "-1", "[1.5]", "null", '"8"'],
    "children": ["[]", '[{"type": "HorizontalFlip"}]', '[["VerticalFlip", 1.0]]', "{}", "null",
                 '[{"type": "Bogus"}]', '[{"type": "Rotate", "limit": [5, 1]}]', "[1]", '"HorizontalFlip"',
                 '[{"type": "Resize"}]'],
    "p": ["0", "1", "0.5", "-0.0", "-0.1", "1.0000001", "1e400", "-1e400", "null", '"0.5"', "true", "2"],
}
RAW["optu64"] = RAW["u64"]
RAW["optfill"] = RAW["fill"]
RAW["dropfill"] = RAW["fill"] + ['"random_uniform"', '"Random"', '"inpaint"', '""']
ENUM_VALUES = {
    "interp": INTERPS, "border": BORDERS + ["reflect_101"], "position": POSITIONS,
    "rotmethod": ["largest_box", "ellipse"], "gray": GRAYS, "norm": NORMS, "noise": ["gaussian", "uniform"],
    "bboxh": ["shrink", "visibility", "keep"], "kph": ["auto", "remove", "keep"],
}
for kind, values in ENUM_VALUES.items():
    RAW[kind] = ([json.dumps(v) for v in values]
                 + ['"bogus"', json.dumps(values[1].upper()), "0", "4", "null", "{}", json.dumps([values[0]]),
                    json.dumps({values[-1]: None}), json.dumps({values[0]: 1}), '""'])

CROP = [("height", "u64"), ("width", "u64"), ("pad_if_needed", "bool"), ("pad_position", "position"),
        ("border_mode", "border"), ("fill", "fill"), ("fill_mask", "fill")]
SAMPLING = [("interpolation", "interp"), ("mask_interpolation", "interp")]
BORDER_FILLS = [("border_mode", "border"), ("fill", "fill"), ("fill_mask", "fill")]
FIELDS = {
    "Compose": [("transforms", "children")], "OneOf": [("transforms", "children")],
    "SomeOf": [("transforms", "children"), ("n", "u64"), ("replace", "bool")],
    "Sequential": [("transforms", "children")],
    "HorizontalFlip": [], "VerticalFlip": [], "Transpose": [], "RandomRotate90": [],
    "RandomCrop": CROP, "CenterCrop": CROP,
    "RandomResizedCrop": [("height", "u64"), ("width", "u64"), ("scale", "range"), ("ratio", "range")] + SAMPLING,
    "Resize": [("height", "u64"), ("width", "u64")] + SAMPLING,
    "LongestMaxSize": [("max_size", "u64list")] + SAMPLING, "SmallestMaxSize": [("max_size", "u64list")] + SAMPLING,
    "PadIfNeeded": [("min_height", "u64"), ("min_width", "u64"), ("pad_height_divisor", "optu64"),
                    ("pad_width_divisor", "optu64"), ("position", "position")] + BORDER_FILLS,
    "Rotate": [("limit", "range")] + SAMPLING + BORDER_FILLS + [("rotate_method", "rotmethod"),
                                                                 ("fit_output", "bool"), ("crop_border", "bool")],
    "Affine": [("scale_x", "range"), ("scale_y", "range"), ("keep_ratio", "bool"), ("balanced_scale", "bool"),
               ("translate_x", "range"), ("translate_y", "range"), ("translate_px", "bool"), ("rotate", "range"),
               ("shear_x", "range"), ("shear_y", "range")] + SAMPLING + BORDER_FILLS
              + [("rotate_method", "rotmethod"), ("fit_output", "bool")],
    "ShiftScaleRotate": [("shift_limit_x", "range"), ("shift_limit_y", "range"), ("scale_limit", "range"),
                         ("rotate_limit", "range")] + SAMPLING + BORDER_FILLS + [("rotate_method", "rotmethod")],
    "Perspective": [("scale", "range"), ("keep_size", "bool"), ("fit_output", "bool")] + SAMPLING + BORDER_FILLS,
    "ElasticTransform": [("alpha", "f64"), ("sigma", "f64")] + SAMPLING
                        + [("approximate", "bool"), ("same_dxdy", "bool"), ("noise_distribution", "noise")]
                        + BORDER_FILLS,
    "ColorJitter": [("brightness", "range"), ("contrast", "range"), ("saturation", "range"), ("hue", "range")],
    "RandomBrightnessContrast": [("brightness_limit", "range"), ("contrast_limit", "range"),
                                 ("brightness_by_max", "bool"), ("ensure_safe_range", "bool")],
    "HueSaturationValue": [("hue_shift_limit", "range"), ("sat_shift_limit", "range"), ("val_shift_limit", "range")],
    "RandomGamma": [("gamma_limit", "range")],
    "CLAHE": [("clip_limit", "range"), ("tile_grid_size", "urange")],
    "GaussNoise": [("std_range", "range"), ("mean_range", "range"), ("per_channel", "bool"),
                   ("noise_scale_factor", "f64")],
    "ToGray": [("num_output_channels", "u64"), ("method", "gray")],
    "CoarseDropout": [("num_holes_range", "urange"), ("hole_height_range", "range"), ("hole_width_range", "range"),
                      ("fill", "dropfill"), ("fill_mask", "optfill"), ("bbox_handling", "bboxh"),
                      ("keypoint_handling", "kph")],
    "Normalize": [("mean", "fill"), ("std", "fill"), ("max_pixel_value", "f64"), ("normalization", "norm")],
    "GaussianBlur": [("blur_limit", "urange"), ("sigma_limit", "range")],
}
for _name in FIELDS:
    FIELDS[_name] = FIELDS[_name] + [("p", "p")]
REQUIRED = {
    "Compose": {"transforms": []}, "OneOf": {"transforms": []}, "SomeOf": {"transforms": []},
    "Sequential": {"transforms": []},
    "RandomCrop": {"height": 4, "width": 5}, "CenterCrop": {"height": 4, "width": 5},
    "RandomResizedCrop": {"height": 4, "width": 5}, "Resize": {"height": 4, "width": 5},
    "LongestMaxSize": {"max_size": 8}, "SmallestMaxSize": {"max_size": 8},
}
# A valid value of each kind, for the array forms.
GOOD = {"f64": "2.0", "u64": "3", "bool": "true", "range": "[0.5, 0.5]", "urange": "[1, 3]", "fill": "[1, 2]",
        "u64list": "[8]", "children": '[{"type": "HorizontalFlip"}]', "p": "0.75", "optu64": "null",
        "optfill": "null", "dropfill": '"random"'}
for _kind, _values in ENUM_VALUES.items():
    GOOD[_kind] = json.dumps(_values[-1])


def object_text(name, field, raw):
    body = [f'"type": "{name}"']
    for key, value in REQUIRED.get(name, {}).items():
        if key != field:
            body.append(f'"{key}": {json.dumps(value)}')
    body.append(f'"{field}": {raw}')
    return "{" + ", ".join(body) + "}"


def read_texts(parts, label, text_, pipeline=True):
    """_validate_transform on a transform text, and a pipeline holding it."""
    K = kavro()
    ok, result = attempt(lambda: K._validate_transform(text_))
    parts.add(label + " validate", repr(result) if ok else result)
    if pipeline:
        ok, result = attempt(lambda: K._Pipeline('{"transforms": [' + text_ + ']}', seed=1).to_json())
        parts.add(label + " pipeline", result)


def field_cases():
    out = []
    for name, fields in FIELDS.items():
        for field, kind in fields:
            def run(name=name, field=field, kind=kind):
                parts = Parts()
                for raw in RAW[kind]:
                    read_texts(parts, raw, object_text(name, field, raw))
                return parts.items

            out.append((f"fields/{name}.{field}", run))
    return out


def array_form_cases():
    """Each transform in its array form: full, cut short at every position, too
    long, and with a wrong value at every position."""
    out = []
    for name, fields in FIELDS.items():
        def run(name=name, fields=fields):
            parts = Parts()
            full = [GOOD[kind] for _, kind in fields]
            for n in range(len(full) + 2):
                items = (full + ['"extra"'])[:n]
                read_texts(parts, f"first {n}", "[" + ", ".join([json.dumps(name)] + items) + "]")
            for i in range(len(full)):
                for wrong in ('"x"', "[]", "-1"):
                    items = list(full)
                    items[i] = wrong
                    read_texts(parts, f"{wrong} at {i}", "[" + ", ".join([json.dumps(name)] + items) + "]",
                               pipeline=False)
            read_texts(parts, "index", "[" + ", ".join([str(list(FIELDS).index(name))] + full) + "]")
            return parts.items

        out.append((f"array-form/{name}", run))
    return out


READING = [
    '{"p": 1}', "[]", '["HorizontalFlip", 0.5, 1]', '["Resize", 10]', '{"type":"Resize","type":"Resize"}',
    '{"type": "Bogus"}', '{"type": 5}', '"Resize"', '{"type": "Compose", "transforms": [{"type": 30}]}',
    '{"type":"Resize","height":-1,"width":5}', '{"type": "HorizontalFlip"} x', '{"type": "HorizontalFlip",\n "p": ?}',
    '{"type": "Rotate", "border_mode": {"wrap": 1}}', '{"type": "CoarseDropout", "fill": true}',
    '{"\u00e9": 1, "type": "Bogus"}', '{"type": "HorizontalFlip", "unknown": [1, {"a": 2}], "p": 0.3}',
    '{"type": "HorizontalFlip", "p": 0.3, "p": 0.4}', '  {"type": "HorizontalFlip"}  \t\r\n', "", " ", "{", "[",
    '{"type": "HorizontalFlip",}', '["HorizontalFlip",]', '{"type": "HorizontalFlip" "p": 1}', "null", "true", "1",
    '{"type": "Rotate", "limit": [1, 2', '{"type": "Rotate", "limit": [1e5, 1e-5]}', '{"type": "Resize", "height": 1}',
    '{"type": "Resize", "width": 1, "height": 1, "interpolation": "LINEAR"}', '["Compose"]', '["Compose", [], 2]',
    '{"type": "Rotate", "fill": 1e999}', '{"type": "HorizontalFlip", "p": 01}', '{"type": "HorizontalFlip", "p": .5}',
    '{"type": "HorizontalFlip", "p": 1.}', '{"type": "HorizontalFlip", "p": -}', '{"type": "HorizontalFlip", "p": 1e}',
    '{"type": "Hori\\u007aontalFlip"}', '{"type": "HorizontalFlip\\n"}', '{"type": "\\ud800"}',
    '{"type": "HorizontalFlip", "p": 0.5}\n\n  ]', '{"type":"Rotate","fit_output":true,"crop_border":true}',
    '{"type": "Normalize", "std": [0.5, -0.0]}', '{"type": "Normalize", "max_pixel_value": -0.0}',
    '{"type": "GaussianBlur", "sigma_limit": [0, 146]}', '{"type": "GaussianBlur", "sigma_limit": [0, 146.3]}',
    '{"type": "GaussianBlur", "blur_limit": [0, 1023]}', '{"type": "GaussianBlur", "blur_limit": [0, 1024]}',
    '{"type": "SomeOf", "n": 3, "transforms": [{"type": "HorizontalFlip"}]}',
    '{"type": "SomeOf", "n": 1025, "replace": true, "transforms": [{"type": "HorizontalFlip"}]}',
    '{"type": "CLAHE", "tile_grid_size": [256, 257]}', '{"type": "CoarseDropout", "num_holes_range": [4096, 4097]}',
    '{"type": "Affine", "shear_x": [-90, 0]}', '{"type": "Affine", "shear_y": [89.99, 89.99]}',
    '{"type": "ColorJitter", "hue": [-0.6, 0]}', '{"type": "ShiftScaleRotate", "scale_limit": [0, 1]}',
    '{"type": "ElasticTransform", "sigma": 0}', '{"type": "ElasticTransform", "alpha": 1e400}',
    '{"type": "GaussNoise", "noise_scale_factor": 1.0000001}', '{"type": "ToGray", "num_output_channels": 0}',
    '{"type":"Compose","transforms":[' * 34 + "]}" * 34,
    '{"type":"Compose","transforms":[' * 33 + '{"type":"HorizontalFlip"}' + "]}" * 33,
]
PIPELINES = [
    "{}", "[]", '{"transforms": []}', '{"transforms": [], "p": 2}', '{"transforms": {}}', '{"transforms": null}',
    '{"transforms": [], "p": null}', '{"transforms": [], "extra": 1}', '{"transforms": [], "transforms": []}',
    '{"transforms": []} []', '[[]]', '[[], 0.5]', '[[], 0.5, {"format": "coco"}, ["xy"]]', '[[], 0.5, null, null, 1]',
    '{"transforms": [], "bbox_params": null, "keypoint_params": null}',
    '{"transforms": [{"type": "HorizontalFlip"}], "bbox_params": ["coco", 1, 0.5, 2, 2, false, 3]}',
    '{"transforms": [{"type": "HorizontalFlip"}], "bbox_params": ["coco", 1, 0.5, 2, 2, false, 3, 9]}',
    '{"transforms": [], "bbox_params": []}', '{"transforms": [], "keypoint_params": []}',
    '{"transforms": [], "bbox_params": {}}', '{"transforms": [], "keypoint_params": {}}',
]
BBOX_FIELDS = [("format", ['"coco"', '"pascal_voc"', '"yolo"', '"normalized"', '"voc"', '"COCO"', "1", "null"]),
               ("min_area", RAW["f64"]), ("min_visibility", RAW["f64"] + ["1.0000001", "1"]),
               ("min_width", RAW["f64"]), ("min_height", RAW["f64"]), ("clip", RAW["bool"]),
               ("max_accept_ratio", RAW["f64"] + ["0.5", "1"])]
KEYPOINT_FIELDS = [("format", [json.dumps(f) for f in KEYPOINT_FORMATS] + ['"xyz"', '"XY"', "0", "null"]),
                   ("remove_invisible", RAW["bool"]), ("angle_in_degrees", RAW["bool"]),
                   ("pixel_index_coords", RAW["bool"])]


def reading_cases():
    out = []
    for i in range(0, len(READING), 6):
        def run(chunk=READING[i:i + 6]):
            parts = Parts()
            for k, t in enumerate(chunk):
                read_texts(parts, f"{k}: {t[:50]!r}", t)
            return parts.items

        out.append((f"reading/{i // 6}", run))

    def pipelines(chunk):
        K = kavro()
        parts = Parts()
        for k, t in enumerate(chunk):
            ok, result = attempt(lambda: K._Pipeline(t, seed=3).to_json())
            parts.add(f"{k}: {t[:70]!r}", result)
        return parts.items

    out.append(("reading/pipelines", lambda: pipelines(PIPELINES)))
    for key, fields in (("bbox_params", BBOX_FIELDS), ("keypoint_params", KEYPOINT_FIELDS)):
        for field, raws in fields:
            texts = []
            for raw in raws:
                base = '"format": "coco"' if key == "bbox_params" else '"format": "xy"'
                body = f'"{field}": {raw}' if field == "format" else f"{base}, \"{field}\": {raw}"
                texts.append('{"transforms": [{"type": "HorizontalFlip"}], "' + key + '": {' + body + "}}")
            out.append((f"reading/{key}.{field}", lambda texts=texts: pipelines(texts)))
    return out


FUZZ_SEEDS = [
    json.dumps({"type": "Compose", "transforms": [{"type": "Rotate", "limit": [-10, 10]}, ["Resize", 8, 8]]}),
    '["CoarseDropout", [1, 2], [0.1, 0.2], [0.1, 0.2], "random", null, "keep", "auto", 0.5]',
    json.dumps(T("Affine", scale_x=[0.5, 1.5], shear_y=[-3, 3], fill=[1, 2, 3], border_mode="reflect_101")),
    json.dumps(T("SomeOf", n=2, transforms=[T("CLAHE", tile_grid_size=[4, 4]), T("GaussianBlur", blur_limit=[3, 5])])),
]
FUZZ_ALPHABET = '{}[]",:\\ \n0123456789-.eEtrufalsn\u00e9\ud7ff'


def fuzz_cases():
    out = []
    for c in range(30):
        def run(c=c):
            rng = random.Random(1000 + c)
            parts = Parts()
            for i in range(15):
                if i % 3 == 0:
                    t = "".join(rng.choice(FUZZ_ALPHABET) for _ in range(rng.randrange(30)))
                else:
                    t = list(rng.choice(FUZZ_SEEDS))
                    for _ in range(rng.randrange(1, 4)):
                        t[rng.randrange(len(t))] = rng.choice(FUZZ_ALPHABET)
                    t = "".join(t)
                read_texts(parts, f"{i}", t, pipeline=i % 2 == 0)
            return parts.items

        out.append((f"fuzz/{c}", run))
    return out


def input_error_cases():
    """Wrong arrays and arguments: the exception's type and text, and whether a seed was drawn."""
    def img(h=4, w=6, c=3, dtype=np.uint8):
        return (np.arange(h * w * c) % 251).astype(dtype).reshape(h, w, c)

    huge = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (10**6, 10**6, 1))
    rows = {
        "image float64": {"image": img(dtype=np.float64)}, "image 2-D": {"image": np.zeros((4, 6), np.uint8)},
        "image 4-D": {"image": np.zeros((1, 4, 6, 3), np.uint8)}, "image bool": {"image": img(dtype=np.bool_)},
        "image int8": {"image": img(dtype=np.int8)}, "image big-endian": {"image": img(dtype=">u2")},
        "image uint16": {"image": img(dtype=np.uint16)}, "image int32": {"image": img(dtype=np.int32)},
        "image empty": {"image": np.zeros((0, 5, 3), np.uint8)}, "image empty channels": {"image": np.zeros((2, 5, 0), np.uint8)},
        "image None": {"image": None}, "image list": {"image": [[[1]]]},
        "image huge": {"image": huge},
        "mask size": {"masks": [img(5, 6, 1)]}, "mask 2-D": {"masks": [np.zeros((4, 6), np.uint8)]},
        "mask float64": {"masks": [np.zeros((4, 6, 1))]}, "mask bool": {"masks": [np.zeros((4, 6, 1), bool)]},
        "mask huge": {"image": img(2, 2, 1), "masks": [huge]},
        "masks None": {"masks": None}, "masks int": {"masks": 5}, "masks str": {"masks": "mask"},
        "extra size": {"extra_images": [img(4, 7)]}, "extra int32": {"extra_images": [img(dtype=np.int32)]},
        "extra uint16": {"extra_images": [img(dtype=np.uint16)]}, "extra float64": {"extra_images": [img(dtype=np.float64)]},
        "extras None": {"extra_images": None},
        "boxes unconfigured": {"bboxes": np.array([[1.0, 1.0, 2.0, 2.0]])},
        "keypoints unconfigured": {"keypoints": np.array([[1.0, 1.0]])},
        "boxes empty unconfigured": {"bboxes": np.zeros((0, 4)), "keypoints": np.zeros((0, 2))},
        "boxes float32": {"bboxes": np.zeros((2, 4), np.float32)}, "boxes 1-D": {"bboxes": np.zeros(4)},
        "boxes (3, 1)": {"bboxes": np.zeros((3, 1))}, "boxes (0, 5)": {"bboxes": np.zeros((0, 5))},
        "boxes list": {"bboxes": [[1.0, 2.0, 3.0, 4.0]]}, "keypoints int64": {"keypoints": np.zeros((1, 2), np.int64)},
        "keypoints (2, 5)": {"keypoints": np.zeros((2, 5))},
        "seed -1": {"seed": -1}, "seed 2**64": {"seed": 2**64}, "seed float": {"seed": 1.5},
        "record None": {"record": None}, "record int": {"record": 1},
        "unexpected keyword": {"mask": []},
    }
    annotated = {
        "box NaN": {"bboxes": np.array([[np.nan, 1.0, 2.0, 2.0]])},
        "box inf": {"bboxes": np.array([[1.0, 1.0, np.inf, 2.0]])},
        "box reversed": {"bboxes": np.array([[3.0, 1.0, 2.0, 2.0]])},
        "box empty": {"bboxes": np.array([[2.0, 1.0, 2.0, 2.0]])},
        "box outside": {"bboxes": np.array([[-3.0, -1.0, 20.0, 2.0]])},
        "box two columns": {"bboxes": np.array([[1.0, 1.0]])},
        "keypoint NaN": {"keypoints": np.array([[np.nan, 1.0]])},
        "keypoint -inf": {"keypoints": np.array([[1.0, -np.inf]])},
        "keypoint outside": {"keypoints": np.array([[100.0, -5.0], [1.0, 1.0]])},
        "keypoint four columns": {"keypoints": np.array([[1.0, 1.0, 30.0, 2.0]])},
    }
    out = []
    cases = [(f"input-errors/{k}", None, v) for k, v in rows.items()]
    for fmt in BBOX_FORMATS:
        cases += [(f"input-errors/{fmt}/{k}", fmt, v) for k, v in annotated.items()]
    for name, fmt, kwargs in cases:
        def run(fmt=fmt, kwargs=kwargs):
            K = kavro()
            parts = Parts()
            params = {} if fmt is None else {"bbox_params": {"format": fmt}, "keypoint_params": {"format": "xya"}}
            pipe = K._Pipeline(json.dumps({"transforms": [T("HorizontalFlip")], **params}), seed=9)
            call = {"image": img(), "record": True, **kwargs}
            result = parts.call("apply", lambda: pipe.apply(**call))
            if result is not None:
                parts.sample("", result)
            parts.add("next_seed", str(pipe.next_seed()))
            return parts.items

        out.append((name, run))

    def calls():
        K = kavro()
        parts = Parts()
        pipe = K._Pipeline('{"transforms": []}', seed=2)
        image = img()
        for label, fn in (
            ("no image", lambda: pipe.apply()),
            ("too many", lambda: pipe.apply(image, [], None, None, None, False, [], 8)),
            ("twice", lambda: pipe.apply(image, image=image)),
            ("batch no images", lambda: pipe.apply_batch()),
            ("batch images None", lambda: pipe.apply_batch(None)),
            ("batch masks length", lambda: pipe.apply_batch([image] * 3, masks=[[], []])),
            ("batch bboxes length", lambda: pipe.apply_batch([image], bboxes=[])),
            ("batch threads -1", lambda: pipe.apply_batch([image], num_threads=-1)),
            ("batch threads str", lambda: pipe.apply_batch([image], num_threads="2")),
            ("batch threads 0", lambda: pipe.apply_batch([image], num_threads=0, seed=1)),
            ("batch mask item", lambda: pipe.apply_batch([image], masks=[[np.zeros((4, 6, 1), np.float64)]])),
            ("batch engine", lambda: pipe.apply_batch([image, img(dtype=np.uint16)], seed=3)),
            ("validate bytes", lambda: K._validate_transform(b"{}")),
            ("validate keyword", lambda: K._validate_transform(spec_json='{"type": "Transpose"}')),
            ("pipeline int", lambda: K._Pipeline(7)),
            ("pipeline seed", lambda: K._Pipeline("{}", seed=-1)),
            ("set_seed str", lambda: pipe.set_seed("1")),
            ("surrogate", lambda: K._validate_transform('{"type": "\ud800"}')),
        ):
            got = parts.call(label, fn)
            if got is not None:
                parts.add(label, text(got if not isinstance(got, list) else [o[7] for o in got]))
            parts.add(label + " next_seed", str(pipe.next_seed()))
        return parts.items

    out.append(("input-errors/calls", calls))
    return out


GROUPS = [
    ("transform", transform_cases), ("matrix", matrix_cases), ("sweep", sweep_cases), ("colour", colour_cases),
    ("large", large_cases),
    ("annotations", annotation_cases), ("compose", composition_cases), ("batch", batch_cases),
    ("seeds", seed_cases), ("fields", field_cases), ("array-form", array_form_cases), ("reading", reading_cases),
    ("fuzz", fuzz_cases), ("input-errors", input_error_cases),
]


def all_cases(quick=False):
    """Every case, in a fixed order. `quick` keeps every 25th case of each group."""
    out = []
    for _, make in GROUPS:
        cases = make()
        out += cases[::25] if quick else cases
    names = [n for n, _ in out]
    assert len(names) == len(set(names)), "two cases share a name"
    return out
