"""Installing with pip: the module lands in a fresh environment as the top-level
module `_kavro` from a stable-ABI wheel, and works from any folder. An editable
install leaves the clone clean, keeps the module in build/python, and a second
one rebuilds nothing. Both share one copy of the sources, so the CMake build
under build/pip is compiled once."""
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """The source tree as a fresh clone has it (no build folders, no caches),
    committed to a git repository of its own."""
    def ignore(folder, names):
        skipped = {".git", "__pycache__", ".pytest_cache"}
        if Path(folder) == ROOT:
            skipped |= {n for n in names if n.startswith("build")}
        return [n for n in names if n in skipped]

    dest = tmp_path_factory.mktemp("clone") / "src"
    shutil.copytree(ROOT, dest, ignore=ignore)
    env = _env()
    _run(["git", "init", "-q"], dest, env)
    _run(["git", "add", "-A"], dest, env)
    _run(["git", "-c", "user.name=kavro", "-c", "user.email=kavro@localhost", "commit", "-qm", "sources"], dest, env)
    return dest


def _env():
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}


def _venv(where: Path) -> Path:
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(where)], where.parent, _env())
    return where / "bin" / "python"


def _pip_install(python: Path, sources: Path, *args: str) -> None:
    _run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--disable-pip-version-check",
          "--quiet", *args], sources, _env())


def _run(args, cwd, env):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_pip_install_into_a_venv_imports_from_another_folder(sources, tmp_path):
    venv = tmp_path / "venv"
    env = _env()
    python = _venv(venv)
    _pip_install(python, sources, ".")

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


def test_editable_install_keeps_the_clone_clean_and_the_module_in_build_python(sources, tmp_path):
    python = _venv(tmp_path / "venv")
    _pip_install(python, sources, "-e", ".")
    objects = {p: p.stat().st_mtime_ns for p in (sources / "build" / "pip").rglob("*.o")}
    _pip_install(python, sources, "-e", ".")

    assert objects and objects == {p: p.stat().st_mtime_ns for p in (sources / "build" / "pip").rglob("*.o")}
    status = _run(["git", "status", "--porcelain", "--untracked-files=all"], sources, _env())
    assert status == ""
    module = str(sources / "build" / "python" / "_kavro.abi3.so")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    show = "import _kavro; print(_kavro.__file__)"
    assert _run([str(python), "-c", show], elsewhere, _env()).strip() == module
    # From the root of the clone, the folder on the module path is what loads.
    on_path = dict(_env(), PYTHONPATH=str(sources / "build" / "python"))
    assert _run([sys.executable, "-c", show], sources, on_path).strip() == module
