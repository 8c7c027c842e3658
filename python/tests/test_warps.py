"""Warps from Python: the 8-bit affine warp gives the same bytes with the
explicit vector kernels switched off by KAVRO_FORCE_SCALAR as with them on.

The flag is read once per process, so each setting runs in its own
interpreter."""

_SCRIPT = r"""
import hashlib
import numpy as np
from _kavro import _Pipeline
spec = ('{"transforms": [{"type": "Rotate", "p": 1, "limit": [-40, 40], "fill": [7, 200, 13]},'
        ' {"type": "Affine", "p": 1, "scale_x": [0.8, 1.3], "shear_x": [-15, 15], "rotate": [-20, 20],'
        ' "border_mode": "reflect101"}]}')
pipe = _Pipeline(spec, seed=3)
rng = np.random.default_rng(5)
digest = hashlib.sha256()
for h, w in [(37, 53), (64, 101), (9, 10)]:
    image = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    out = pipe.apply(image, seed=h * 1000 + w)
    digest.update(np.ascontiguousarray(out[0]).tobytes())
print(digest.hexdigest())
"""


def test_force_scalar_gives_the_same_bytes(run_force_scalar):
    unset = run_force_scalar(_SCRIPT, None)
    assert run_force_scalar(_SCRIPT, "1") == unset
    assert run_force_scalar(_SCRIPT, "0") == unset
