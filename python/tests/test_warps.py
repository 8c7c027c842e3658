"""Warps from Python: the 8-bit affine warp gives the same bytes with the
explicit vector kernels switched off by KAVRO_FORCE_SCALAR as with them on.

The flag is read once per process, so each setting runs in its own
interpreter."""
import hashlib
import os
import subprocess
import sys
from pathlib import Path


_BUILD = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))

_SCRIPT = r"""
import hashlib, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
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


def _run(force_scalar):
    env = dict(os.environ)
    env.pop("KAVRO_FORCE_SCALAR", None)
    if force_scalar is not None:
        env["KAVRO_FORCE_SCALAR"] = force_scalar
    done = subprocess.run([sys.executable, "-c", _SCRIPT, str(_BUILD / "python")], env=env, capture_output=True,
                          text=True, check=True)
    return done.stdout.strip()


def test_force_scalar_gives_the_same_bytes():
    unset = _run(None)
    assert _run("1") == unset
    assert _run("0") == unset
