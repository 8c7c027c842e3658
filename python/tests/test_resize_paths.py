"""The 8-bit resize gives the same bytes with and without KAVRO_FORCE_SCALAR.

The flag is read once per process, so each setting runs in its own
interpreter on the same pipeline, seeds and images.
"""

SCRIPT = r"""
import hashlib, json, sys
import numpy as np
import _kavro

spec = {"transforms": [
    {"type": "RandomResizedCrop", "height": 37, "width": 53, "scale": [0.3, 1.0], "p": 1.0},
    {"type": "Resize", "height": 61, "width": 29, "interpolation": "linear", "p": 1.0},
    {"type": "OneOf", "transforms": [
        {"type": "LongestMaxSize", "max_size": 45, "interpolation": "cubic"},
        {"type": "SmallestMaxSize", "max_size": 19, "interpolation": "area"},
        {"type": "Resize", "height": 23, "width": 71, "interpolation": "lanczos"}], "p": 1.0},
    {"type": "PadIfNeeded", "min_height": 64, "min_width": 64, "border_mode": "reflect101", "p": 1.0},
]}
pipe = _kavro._Pipeline(json.dumps(spec), seed=5)
rng = np.random.default_rng(3)
digest = hashlib.sha256()
for i, (h, w) in enumerate([(50, 67), (13, 9), (120, 31), (8, 200)]):
    image = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    mask = rng.integers(0, 256, (h, w, 1), dtype=np.uint8)
    out = pipe.apply(image, masks=[mask], seed=100 + i)
    digest.update(np.ascontiguousarray(out[0]).tobytes())
    digest.update(np.ascontiguousarray(out[1][0]).tobytes())
print(digest.hexdigest())
"""


def test_force_scalar_gives_the_same_bytes(run_force_scalar):
    vector = run_force_scalar(SCRIPT, None)
    assert run_force_scalar(SCRIPT, "1") == vector
    assert run_force_scalar(SCRIPT, "0") == vector
