"""A pipeline that uses all 30 transforms reads, validates and is written back
by to_json in a form that reads back to the same text."""
import json

import pytest

import _kavro

ALL_TRANSFORMS = [
    {"type": "Compose", "transforms": [{"type": "HorizontalFlip"}]},
    {"type": "OneOf", "transforms": [{"type": "VerticalFlip"}, ["Transpose", 0.3]]},
    {"type": "SomeOf", "transforms": [{"type": 7}], "n": 1, "replace": True},
    {"type": "Sequential", "transforms": []},
    {"type": "HorizontalFlip"},
    {"type": "VerticalFlip", "p": 1},
    {"type": "Transpose"},
    {"type": "RandomRotate90"},
    {"type": "RandomCrop", "height": 8, "width": 8, "fill": 255},
    ["CenterCrop", 4, 4],
    {"type": "RandomResizedCrop", "height": 16, "width": 16},
    ["Resize", 10, 20],
    {"type": "LongestMaxSize", "max_size": 512},
    {"type": "SmallestMaxSize", "max_size": [256, 384]},
    {"type": "PadIfNeeded", "min_height": 32, "pad_width_divisor": 8, "border_mode": "reflect_101"},
    {"type": "Rotate", "limit": [-30, 30]},
    {"type": "Affine", "rotate": [-10, 10], "rotate_method": "ellipse"},
    {"type": "ShiftScaleRotate"},
    {"type": "Perspective"},
    ["ElasticTransform", 2, 40],
    {"type": "ColorJitter"},
    {"type": "RandomBrightnessContrast"},
    {"type": "HueSaturationValue"},
    {"type": "RandomGamma"},
    {"type": "CLAHE"},
    {"type": "GaussNoise"},
    {"type": "ToGray", "method": {"max": None}},
    {"type": "CoarseDropout", "fill": "random", "fill_mask": 0},
    {"type": "Normalize"},
    {"type": "GaussianBlur"},
]


def test_all_transforms_round_trip_through_to_json():
    spec = {
        "transforms": ALL_TRANSFORMS,
        "bbox_params": {"format": "coco", "max_accept_ratio": 4},
        "keypoint_params": ["xyas"],
    }
    for t in ALL_TRANSFORMS:
        assert _kavro._validate_transform(json.dumps(t)) is None
    text = _kavro._Pipeline(json.dumps(spec), seed=0).to_json()
    assert _kavro._Pipeline(text, seed=0).to_json() == text

    written = json.loads(text)
    names = [t["type"] for t in written["transforms"]]
    assert names == [t["type"] if isinstance(t, dict) else t[0] for t in ALL_TRANSFORMS]
    # Every field is written, in declaration order, "type" first and "p" last.
    for t in written["transforms"]:
        keys = list(t)
        assert keys[0] == "type" and keys[-1] == "p"
    assert written["transforms"][2]["transforms"][0] == {"type": "RandomRotate90", "p": 1.0}
    assert written["transforms"][14]["border_mode"] == "reflect101"
    assert written["transforms"][14]["pad_height_divisor"] is None
    assert written["transforms"][27]["fill"] == "random"
    assert written["transforms"][27]["fill_mask"] == [0.0]
    assert written["transforms"][19]["alpha"] == 2.0 and written["transforms"][19]["sigma"] == 40.0
    assert written["bbox_params"]["max_accept_ratio"] == 4.0
    assert written["keypoint_params"] == {
        "format": "xyas", "remove_invisible": True, "angle_in_degrees": True, "pixel_index_coords": False,
    }


MINIMAL = {
    "Compose": {"transforms": []}, "OneOf": {"transforms": []}, "SomeOf": {"transforms": [{"type": "HorizontalFlip"}]},
    "Sequential": {"transforms": []}, "RandomCrop": {"height": 4, "width": 4}, "CenterCrop": {"height": 4, "width": 4},
    "RandomResizedCrop": {"height": 4, "width": 4}, "Resize": {"height": 4, "width": 4},
    "LongestMaxSize": {"max_size": 4}, "SmallestMaxSize": {"max_size": 4},
}
NAMES = [
    "Compose", "OneOf", "SomeOf", "Sequential", "HorizontalFlip", "VerticalFlip", "Transpose", "RandomRotate90",
    "RandomCrop", "CenterCrop", "RandomResizedCrop", "Resize", "LongestMaxSize", "SmallestMaxSize", "PadIfNeeded",
    "Rotate", "Affine", "ShiftScaleRotate", "Perspective", "ElasticTransform", "ColorJitter",
    "RandomBrightnessContrast", "HueSaturationValue", "RandomGamma", "CLAHE", "GaussNoise", "ToGray",
    "CoarseDropout", "Normalize", "GaussianBlur",
]


@pytest.mark.parametrize("name", NAMES)
def test_each_variant_writes_every_field_and_reads_back_byte_for_byte(name):
    obj = {"type": name, **MINIMAL.get(name, {})}
    arr = [name, *MINIMAL.get(name, {}).values()]
    texts = []
    for form in (obj, arr):
        text = _kavro._Pipeline(json.dumps({"transforms": [form]}), seed=1).to_json()
        assert _kavro._Pipeline(text, seed=1).to_json() == text
        texts.append(text)
    # Both forms give the same record, every default written out.
    assert texts[0] == texts[1]
    written = json.loads(texts[0])["transforms"][0]
    assert list(written)[0] == "type" and list(written)[-1] == "p"
