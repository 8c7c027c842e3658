"""The colour transforms give the same bytes whatever KAVRO_FORCE_SCALAR says:
each value runs in its own interpreter, since the variable is read once per
process."""

_SCRIPT = r"""
import hashlib, json
import numpy as np
from _kavro import _Pipeline

transforms = [
    {"type": "ColorJitter", "p": 1.0},
    {"type": "RandomBrightnessContrast", "p": 1.0, "brightness_by_max": False},
    {"type": "HueSaturationValue", "p": 1.0},
    {"type": "RandomGamma", "p": 1.0},
    {"type": "ToGray", "p": 1.0, "num_output_channels": 3},
]
digest = hashlib.sha256()
rng = np.random.default_rng(5)
for t in transforms:
    pipeline = _Pipeline(json.dumps({"transforms": [t]}), seed=1)
    for width in (1, 7, 31, 32, 33, 64, 67, 200):
        for channels in (1, 3, 4):
            if t["type"] == "HueSaturationValue" and channels == 4:
                continue
            image = rng.integers(0, 256, (5, width, channels), dtype=np.uint8)
            extra = rng.random((5, width, 3), dtype=np.float32)
            out = pipeline.apply(image, seed=width * 10 + channels, extra_images=[extra])
            digest.update(np.ascontiguousarray(out[0]).tobytes())
            digest.update(np.ascontiguousarray(out[8][0]).tobytes())
print(digest.hexdigest())
"""


def test_same_bytes_with_force_scalar_unset_set_zero_and_empty(run_force_scalar):
    digests = {value: run_force_scalar(_SCRIPT, value) for value in (None, "1", "0", "")}
    assert len(digests[None]) == 64
    assert set(digests.values()) == {digests[None]}, digests
