"""Cases that read and refuse: transform texts in both forms through
_validate_transform and _Pipeline (a table of wrong values for every field of
every transform and of the box and keypoint options, malformed texts, random
mutations), and wrong arrays and arguments given to apply and apply_batch."""
import json
import random

import numpy as np

from output_cases.harness import (
    BBOX_FORMATS, BORDERS, GRAYS, INTERPS, KEYPOINT_FORMATS, NORMS, POSITIONS, T, Parts, attempt, kavro, text)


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
        "image empty": {"image": np.zeros((0, 5, 3), np.uint8)},
        "image empty channels": {"image": np.zeros((2, 5, 0), np.uint8)},
        "image None": {"image": None}, "image list": {"image": [[[1]]]},
        "image huge": {"image": huge},
        "mask size": {"masks": [img(5, 6, 1)]}, "mask 2-D": {"masks": [np.zeros((4, 6), np.uint8)]},
        "mask float64": {"masks": [np.zeros((4, 6, 1))]}, "mask bool": {"masks": [np.zeros((4, 6, 1), bool)]},
        "mask huge": {"image": img(2, 2, 1), "masks": [huge]},
        "masks None": {"masks": None}, "masks int": {"masks": 5}, "masks str": {"masks": "mask"},
        "extra size": {"extra_images": [img(4, 7)]}, "extra int32": {"extra_images": [img(dtype=np.int32)]},
        "extra uint16": {"extra_images": [img(dtype=np.uint16)]},
        "extra float64": {"extra_images": [img(dtype=np.float64)]},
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
