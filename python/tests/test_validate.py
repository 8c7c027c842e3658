"""`_validate_transform`: a rule that fails raises ValueError with the validator's message."""
import pytest

from _kavro import _validate_transform


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"type": "HorizontalFlip", "p": 2}', "invalid parameter: HorizontalFlip.p must be in [0, 1], got 2"),
        (
            '{"type": "Compose", "transforms": [{"type": "Resize", "height": 0, "width": 3}]}',
            "invalid parameter: Resize: height and width must be > 0, got 0x3",
        ),
        (
            '{"type": "CoarseDropout", "fill": "Random"}',
            'invalid parameter: CoarseDropout.fill: unsupported mode "Random" (use a value, "random" or "random_uniform")',
        ),
        (
            '{"type": "Rotate", "limit": [1, 0]}',
            "invalid parameter: Rotate.limit: invalid range (1.0, 0.0) (need finite lo <= hi)",
        ),
    ],
)
def test_failed_rule_raises_value_error(text, message):
    with pytest.raises(ValueError) as info:
        _validate_transform(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message


def test_nesting_limit_applies_from_depth_zero():
    def nested(levels):
        text = ""
        for _ in range(levels):
            text = '{"type": "Compose", "transforms": [' + text + "]}"
        return text

    assert _validate_transform(nested(33)) is None
    with pytest.raises(ValueError, match=r"^invalid parameter: compositions are nested more than 32 levels deep$"):
        _validate_transform(nested(34))


def test_reading_failure_keeps_its_own_prefix():
    with pytest.raises(ValueError) as info:
        _validate_transform('{"type": "RandomCrop", "height": 0}')
    assert str(info.value) == "invalid transform parameters: missing field `width`"
