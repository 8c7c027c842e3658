"""CLAHE, GaussNoise and GaussianBlur give the same bytes whatever KAVRO_FORCE_SCALAR says."""

SPEC = (
    '{"transforms": ['
    '{"type": "GaussianBlur", "blur_limit": [3, 15], "p": 1},'
    '{"type": "CLAHE", "clip_limit": [2, 4], "tile_grid_size": [4, 3], "p": 1},'
    '{"type": "GaussNoise", "std_range": [0.05, 0.1], "noise_scale_factor": 0.5, "p": 1},'
    '{"type": "GaussianBlur", "blur_limit": [0, 0], "sigma_limit": [0.5, 2.0], "p": 1}'
    "]}"
)

# Prints a digest of every output buffer for a few seeds.
SCRIPT = f"""
import hashlib
import numpy as np
from _kavro import _Pipeline
p = _Pipeline({SPEC!r}, seed=3)
rng = np.random.default_rng(5)
image = rng.integers(0, 256, size=(61, 83, 3), dtype=np.uint8)
extra = [image.astype(np.float32) / 255, rng.integers(0, 256, size=(61, 83, 1), dtype=np.uint8)]
h = hashlib.sha256()
for seed in range(4):
    out = p.apply(image, seed=seed, extra_images=extra)
    for a in [out[0], *out[8]]:
        h.update(np.ascontiguousarray(a).tobytes())
print(h.hexdigest())
"""


def test_force_scalar_changes_no_byte(run_force_scalar):
    digests = {run_force_scalar(SCRIPT, value) for value in (None, "1", "0", "")}
    assert len(digests) == 1
