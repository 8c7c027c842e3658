"""Each validation rule gives the same text through `_validate_transform` and
through `_Pipeline`, and the box options are checked when a pipeline is built."""
import json

import pytest

import _kavro

CASES = [
    ('{"type":"HorizontalFlip","p":-0.1}', 'HorizontalFlip.p must be in [0, 1], got -0.1'),
    ('{"type":"HorizontalFlip","p":2.0}', 'HorizontalFlip.p must be in [0, 1], got 2'),
    ('{"type":"RandomCrop","height":0,"width":0,"p":2}', 'RandomCrop.p must be in [0, 1], got 2'),
    ('{"type":"RandomCrop","height":0,"width":10}', 'RandomCrop: height and width must be > 0, got 0x10'),
    ('{"type":"SomeOf","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}],"n":3}', 'SomeOf: n = 3 > 2 transforms (use replace=True)'),
    ('{"type":"SomeOf","transforms":[{"type":"HorizontalFlip","p":2}],"n":5000}', 'HorizontalFlip.p must be in [0, 1], got 2'),
    ('{"type":"CenterCrop","height":10,"width":0}', 'CenterCrop: height and width must be > 0, got 10x0'),
    ('{"type":"CenterCrop","height":1048576,"width":1048577}', "CenterCrop.width = 1048577 exceeds kavro' limit of 1048576 px"),
    ('{"type":"RandomResizedCrop","height":0,"width":0,"scale":[1,0]}', 'RandomResizedCrop: height and width must be > 0, got 0x0'),
    ('{"type":"RandomResizedCrop","height":8,"width":8,"scale":[1,0]}', 'RandomResizedCrop.scale: invalid range (1.0, 0.0) (need finite lo <= hi)'),
    ('{"type":"Resize","height":5,"width":2000000}', "Resize.width = 2000000 exceeds kavro' limit of 1048576 px"),
    ('{"type":"SmallestMaxSize","max_size":[1048577,0]}', 'SmallestMaxSize.max_size must be non-empty and > 0'),
    ('{"type":"LongestMaxSize","max_size":[512,1048577,1048578]}', "LongestMaxSize.max_size = 1048577 exceeds kavro' limit of 1048576 px"),
    ('{"type":"PadIfNeeded","fill_mask":[]}', 'PadIfNeeded (fill_mask).fill must not be empty'),
    ('{"type":"PadIfNeeded","pad_height_divisor":0,"min_height":2000000}', 'PadIfNeeded: divisors must be > 0'),
    ('{"type":"Rotate","fit_output":true,"crop_border":true}', 'Rotate: fit_output and crop_border are mutually exclusive'),
    ('{"type":"Affine","scale_x":[0,1],"shear_y":[2,1]}', 'Affine.shear_y: invalid range (2.0, 1.0) (need finite lo <= hi)'),
    ('{"type":"Affine","translate_y":[0.5,-0.5]}', 'Affine.translate_y: invalid range (0.5, -0.5) (need finite lo <= hi)'),
    ('{"type":"ShiftScaleRotate","shift_limit_y":[0.1,0],"scale_limit":[0,1]}', 'ShiftScaleRotate.shift_limit_y: invalid range (0.1, 0.0) (need finite lo <= hi)'),
    ('{"type":"ShiftScaleRotate","rotate_limit":[45,-45]}', 'ShiftScaleRotate.rotate_limit: invalid range (45.0, -45.0) (need finite lo <= hi)'),
    ('{"type":"Perspective","scale":[0.1,0.05]}', 'Perspective.scale: invalid range (0.1, 0.05) (need finite lo <= hi)'),
    ('{"type":"Perspective","scale":[-0.1,0.1],"fill":[]}', 'Perspective.scale must be >= 0'),
    ('{"type":"ElasticTransform","sigma":0,"fill":[]}', 'ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=1, sigma=0)'),
    ('{"type":"ElasticTransform","alpha":-2.5,"sigma":-0.5}', 'ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=-2.5, sigma=-0.5)'),
    ('{"type":"ColorJitter","brightness":[1.2,0.8]}', 'ColorJitter.brightness: invalid range (1.2, 0.8) (need finite lo <= hi)'),
    ('{"type":"ColorJitter","brightness":[-1,1],"contrast":[2,1]}', 'ColorJitter.brightness: factors must be >= 0'),
    ('{"type":"RandomBrightnessContrast","contrast_limit":[0.3,0.2]}', 'RandomBrightnessContrast.contrast_limit: invalid range (0.3, 0.2) (need finite lo <= hi)'),
    ('{"type":"HueSaturationValue","hue_shift_limit":[1,0],"val_shift_limit":[1,0]}', 'HueSaturationValue.hue_shift_limit: invalid range (1.0, 0.0) (need finite lo <= hi)'),
    ('{"type":"HueSaturationValue","sat_shift_limit":[30,-30]}', 'HueSaturationValue.sat_shift_limit: invalid range (30.0, -30.0) (need finite lo <= hi)'),
    ('{"type":"RandomGamma","gamma_limit":[0,120]}', 'RandomGamma.gamma_limit must be > 0'),
    ('{"type":"CLAHE","clip_limit":[-1,4]}', 'CLAHE: clip_limit must be >= 0 and the tile grid non-empty'),
    ('{"type":"CLAHE","tile_grid_size":[0,8]}', 'CLAHE: clip_limit must be >= 0 and the tile grid non-empty'),
    ('{"type":"GaussNoise","std_range":[-0.1,0.1],"mean_range":[1,0]}', 'GaussNoise.mean_range: invalid range (1.0, 0.0) (need finite lo <= hi)'),
    ('{"type":"GaussNoise","std_range":[-0.1,0.1]}', 'GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]'),
    ('{"type":"CoarseDropout","num_holes_range":[1,4097]}', 'CoarseDropout.num_holes_range: at most 4096 holes'),
    ('{"type":"CoarseDropout","fill_mask":[],"hole_height_range":[1,0]}', 'CoarseDropout (fill_mask).fill must not be empty'),
    ('{"type":"Normalize","std":[]}', 'Normalize: mean/std must not be empty'),
    ('{"type":"Normalize","std":[0.5,-0.0]}', 'Normalize: std and max_pixel_value must be non-zero'),
    ('{"type":"GaussianBlur","sigma_limit":[3,1]}', 'GaussianBlur.sigma_limit: invalid range (3.0, 1.0) (need finite lo <= hi)'),
    ('{"type":"GaussianBlur","sigma_limit":[-0.5,1],"blur_limit":[3,3]}', 'GaussianBlur: need sigma > 0 when blur_limit is (0, 0)'),
]


@pytest.mark.parametrize("text, message", CASES)
def test_rule_has_the_same_text_on_both_paths(text, message):
    with pytest.raises(ValueError) as single:
        _kavro._validate_transform(text)
    assert str(single.value) == "invalid parameter: " + message
    with pytest.raises(ValueError) as pipeline:
        _kavro._Pipeline('{"transforms": [%s]}' % text, seed=0)
    assert str(pipeline.value) == "invalid parameter: " + message


@pytest.mark.parametrize(
    "params, message",
    [
        ({"format": "coco", "min_visibility": 1.5}, "BboxParams.min_visibility must be in [0, 1]"),
        ({"format": "coco", "min_visibility": -0.1}, "BboxParams.min_visibility must be in [0, 1]"),
        ({"format": "coco", "min_area": -1}, "BboxParams.min_area/min_width/min_height must be finite and >= 0"),
        ({"format": "coco", "min_height": -1}, "BboxParams.min_area/min_width/min_height must be finite and >= 0"),
        ({"format": "coco", "max_accept_ratio": 0},
         "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got 0"),
        ({"format": "coco", "max_accept_ratio": -2.5},
         "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got -2.5"),
    ],
)
def test_box_options_are_checked_when_the_pipeline_is_built(params, message):
    with pytest.raises(ValueError) as info:
        _kavro._Pipeline(json.dumps({"transforms": [], "bbox_params": params}), seed=0)
    assert str(info.value) == "invalid parameter: " + message


def test_box_option_edges_pass():
    for params in ({"format": "yolo", "min_visibility": 1, "min_area": -0.0}, {"format": "pascal_voc", "max_accept_ratio": None}):
        _kavro._Pipeline(json.dumps({"transforms": [], "bbox_params": params}), seed=0)


def test_first_three_seeds_of_seed_zero():
    p = _kavro._Pipeline('{"transforms": []}', seed=0)
    assert [p.next_seed() for _ in range(3)] == [0x53175D61490B23DF, 0x61DA6F3DC380D507, 0x5C0FDF91EC9A7BFC]


def test_unseeded_pipelines_differ():
    a = _kavro._Pipeline('{"transforms": []}')
    b = _kavro._Pipeline('{"transforms": []}')
    assert [a.next_seed() for _ in range(2)] != [b.next_seed() for _ in range(2)]


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"type": "CoarseDropout", "fill": null}', "data did not match any variant of untagged enum DropoutFill"),
        ('{"type": "CoarseDropout", "fill": ["random"]}', "data did not match any variant of untagged enum DropoutFill"),
        ('{"type": "CoarseDropout", "fill_mask": "x"}', "data did not match any variant of untagged enum NV"),
        ('{"type": "CoarseDropout", "num_holes_range": [2.0, 3]}', "invalid type: floating point `2.0`, expected usize"),
        ('{"type": "Normalize", "mean": 0.5}', "invalid type: floating point `0.5`, expected a sequence"),
        ('{"type": "Normalize", "normalization": 1}', "invalid type: integer `1`, expected string or map"),
        ('["GaussianBlur", [0, 0], [0.5, 3.0], 0.5, 1]', "invalid length 4, expected 3 elements in sequence"),
        ('{"type": "ColorJitter", "brightness": 0.2}', "invalid type: floating point `0.2`, expected a tuple of size 2"),
        ('{"type": "RandomGamma", "gamma_limit": [80, 120], "p": 0.5, "p": "x"}', "duplicate field `p`"),
        ('{"type": "ToGray", "num_output_channels": -1}', "invalid value: integer `-1`, expected usize"),
        ('{"type": "RandomBrightnessContrast", "brightness_by_max": 1}', "invalid type: integer `1`, expected a boolean"),
    ],
)
def test_photometric_reading_errors_on_both_paths(text, message):
    with pytest.raises(ValueError) as single:
        _kavro._validate_transform(text)
    assert str(single.value) == "invalid transform parameters: " + message
    spec = '{"transforms":[' + text + "]}"
    with pytest.raises(ValueError) as pipeline:
        _kavro._Pipeline(spec, seed=0)
    # The list reader places an element's error just after the closing "]".
    column = spec.index("]}", len('{"transforms":[') + len(text) - 1) + 1
    assert str(pipeline.value) == f"invalid parameter: bad pipeline spec: {message} at line 1 column {column}"
