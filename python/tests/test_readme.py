"""The README's Python examples run as written, each as a script of its own."""
import importlib.util
import os
import re
from pathlib import Path

import pytest

import _kavro

README = Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)


def test_the_readme_has_examples():
    assert BLOCKS


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(code, tmp_path, run_fresh):
    if re.search(r"^import torch$", code, re.MULTILINE) and importlib.util.find_spec("torch") is None:
        pytest.skip("torch is not installed")
    script = tmp_path / "example.py"
    script.write_text(code)
    env = dict(os.environ, PYTHONPATH=str(Path(_kavro.__file__).parent))
    run_fresh([script], env, cwd=tmp_path, what="the example")
