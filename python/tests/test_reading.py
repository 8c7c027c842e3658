"""Reading one transform through _validate_transform: the reader's messages and
positions reach Python under their own prefix."""
import json
import random

import pytest

import _kavro

ALL_NAMES = (
    "one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, `VerticalFlip`, `Transpose`, "
    "`RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, `Resize`, `LongestMaxSize`, "
    "`SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, `Perspective`, "
    "`ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, `RandomGamma`, "
    "`CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur`"
)


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"p": 1}', "missing field `type` at line 1 column 8"),
        ("[]", "missing field `type` at line 1 column 2"),
        ('["HorizontalFlip", 0.5, 1]', "invalid length 2, expected 1 element in sequence"),
        ('["Resize", 10]', "invalid length 1, expected struct variant Transform::Resize with 5 elements"),
        ('{"type":"Resize","type":"Resize"}', "duplicate field `type` at line 1 column 23"),
        ('{"type": "Bogus"}', f"unknown variant `Bogus`, expected {ALL_NAMES} at line 1 column 16"),
        ('{"type": 5}', "invalid type: integer `5`, expected variant identifier at line 1 column 10"),
        ('"Resize"', 'invalid type: string "Resize", expected internally tagged enum Transform at line 1 column 8'),
        ('{"type": "Compose", "transforms": [{"type": 30}]}',
         "invalid value: integer `30`, expected variant index 0 <= i < 30"),
        ('{"type":"Resize","height":-1,"width":5}', "invalid value: integer `-1`, expected usize"),
        ('{"type": "HorizontalFlip"} x', "trailing characters at line 1 column 28"),
        ('{"type": "Rotate", "border_mode": {"wrap": 1}}', "invalid type: integer `1`, expected unit"),
        ('{"type": "CoarseDropout", "fill": true}', "data did not match any variant of untagged enum DropoutFill"),
        ('{"type": "HorizontalFlip",\n "p": ?}', "expected value at line 2 column 7"),
    ],
)
def test_reading_errors_have_exact_text(text, message):
    with pytest.raises(ValueError) as info:
        _kavro._validate_transform(text)
    assert str(info.value) == f"invalid transform parameters: {message}"


@pytest.mark.parametrize(
    "text",
    [
        '{"type": "HorizontalFlip"}',
        '["HorizontalFlip"]',
        '{"p": 0.2, "type": "HorizontalFlip"}',
        '["Resize", 10, 20]',
        '{"type": "Compose", "transforms": [{"type": 4}, [4, 0.3]]}',
        '{"type": "Rotate", "border_mode": "reflect_101"}',
        ' {"type": "HorizontalFlip"} \t\r\n',
    ],
)
def test_valid_texts_read(text):
    assert _kavro._validate_transform(text) is None


def test_columns_count_utf8_bytes():
    text = '{"\u00e9": 1, "type": "Bogus"}'
    with pytest.raises(ValueError, match=r"at line 1 column 25$"):
        _kavro._validate_transform(text)


def test_random_texts_never_crash():
    rng = random.Random(2024)
    seeds = [
        json.dumps({"type": "Compose", "transforms": [{"type": "Rotate", "limit": [-10, 10]}, ["Resize", 8, 8]]}),
        '["CoarseDropout", [1, 2], [0.1, 0.2], [0.1, 0.2], "random", null, "keep", "auto", 0.5]',
    ]
    alphabet = '{}[]",:\\ \n0123456789-.eEtrufalsn\u00e9\ud7ff'
    for i in range(3000):
        if i % 3 == 0:
            text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(30)))
        else:
            text = list(rng.choice(seeds))
            for _ in range(rng.randrange(1, 4)):
                at = rng.randrange(len(text))
                text[at] = rng.choice(alphabet)
            text = "".join(text)
        try:
            assert _kavro._validate_transform(text) is None
        except ValueError:
            pass
