"""The README's Python examples run as written, each as a script of its own."""
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _kavro

HANG_GUARD = 600  # seconds; only a hang gets near it
README = Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)


def test_the_readme_has_examples():
    assert BLOCKS


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(code, tmp_path):
    if re.search(r"^import torch$", code, re.MULTILINE) and importlib.util.find_spec("torch") is None:
        pytest.skip("torch is not installed")
    script = tmp_path / "example.py"
    script.write_text(code)
    env = dict(os.environ, PYTHONPATH=str(Path(_kavro.__file__).parent))
    try:
        done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        pytest.fail(f"hang guard: the example did not end within {HANG_GUARD} s")
    assert done.returncode == 0, f"{done.stdout}\n{done.stderr}"
