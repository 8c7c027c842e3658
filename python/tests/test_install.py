"""Installing with pip: the module lands in a fresh environment as the top-level
module `_kavro` from a stable-ABI wheel, and works from any folder."""
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def _copy_sources(dest: Path) -> None:
    """The source tree as a fresh clone has it: no build folders, no caches."""
    def ignore(folder, names):
        skipped = {".git", "__pycache__", ".pytest_cache"}
        if Path(folder) == ROOT:
            skipped |= {n for n in names if n.startswith("build")}
        return [n for n in names if n in skipped]

    shutil.copytree(ROOT, dest, ignore=ignore)


def _run(args, cwd, env):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_pip_install_into_a_venv_imports_from_another_folder(tmp_path):
    sources = tmp_path / "src"
    _copy_sources(sources)
    venv = tmp_path / "venv"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    python = venv / "bin" / "python"
    _run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
          "--disable-pip-version-check", "--quiet", "."], sources, env)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    script = textwrap.dedent("""
        import json, sys
        from importlib import metadata
        import numpy as np
        import _kavro

        print(_kavro.__file__)
        wheel = metadata.distribution("kavro").read_text("WHEEL")
        print([line for line in wheel.splitlines() if line.startswith("Tag:")])
        pipe = _kavro._Pipeline(json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}]}))
        image = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3)
        print(np.array_equal(pipe.apply(image)[0], image[:, ::-1]))
    """)
    lines = _run([str(python), "-c", script], elsewhere, env).splitlines()
    module = Path(lines[0])
    assert module.is_relative_to(venv) and module.parent.name == "site-packages"
    assert module.name == "_kavro.abi3.so"
    assert lines[1:] == ["['Tag: cp39-abi3-linux_x86_64']", "True"]
