"""What every case of compare_outputs.py is made of.

A case is a name and a function that returns its outputs as [part, text]
pairs: arrays as a digest (dtype, shape, strides, a hash of the bytes),
messages, records, to_json texts, seeds and ids as they are. Every input
comes from numpy's default_rng seeded from the case's name, so a case gives
the same inputs in any process, whatever runs beside it, and `--only` or
`--quick` selections see the same data as the full run. `_kavro` is imported
by the process that runs the cases, never at import time.
"""
import hashlib
import json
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


def keypoints_for(rng, fmt, h, w, n=9):
    """n keypoints of format `fmt`, whose letters name its columns in order."""
    cols = {
        "x": rng.uniform(-0.1 * w, 1.1 * w, n),
        "y": rng.uniform(-0.1 * h, 1.1 * h, n),
        "a": rng.uniform(-200.0, 400.0, n),
        "s": rng.uniform(0.25, 4.0, n),
    }
    cols["x"][0], cols["y"][0] = 0.0, 0.0
    cols["x"][1], cols["y"][1] = w - 0.5, h - 0.5
    return np.stack([cols[k] for k in fmt], axis=1).astype(np.float64)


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
    for key in ("masks", "extra_images", "bboxes", "keypoints"):
        if any(key in s for s in samples):
            kw[key] = [s.get(key, [] if key in ("masks", "extra_images") else None) for s in samples]
    out = parts.call(prefix + "apply_batch", lambda: pipe.apply_batch(**kw))
    if out is not None:
        parts.add(prefix + "length", str(len(out)))
        for i, o in enumerate(out):
            parts.sample(f"{prefix}{i}.", o)
    parts.add(prefix + "next_seed", str(pipe.next_seed()))


# ---------------------------------------------------------------------------
# Settings

INTERPS = ["nearest", "linear", "cubic", "area", "lanczos"]
BORDERS = ["constant", "replicate", "reflect", "wrap", "reflect101"]
POSITIONS = ["center", "top_left", "top_right", "bottom_left", "bottom_right", "random"]
GRAYS = ["weighted_average", "desaturation", "average", "max"]
NORMS = ["standard", "image", "image_per_channel", "min_max", "min_max_per_channel"]


def T(name, **fields):
    fields.setdefault("p", 1.0)
    return {"type": name, **fields}


BBOX_FORMATS = ["pascal_voc", "coco", "yolo", "normalized"]
KEYPOINT_FORMATS = ["xy", "yx", "xya", "xys", "xyas", "xysa"]
