"""Makes the freshly built extension module importable as `_kavro`, also in
the scripts that tests run in fresh interpreters."""
import contextlib
import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

_build_dir = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
sys.path.insert(0, str(_build_dir / "python"))


# Seconds a fresh interpreter may take before it counts as hung; only a hang
# gets near it.
_HANG_GUARD = 600


def _run_fresh(args, env=None, timeout=_HANG_GUARD, cwd=None, what="the script"):
    """Runs a fresh interpreter with `args`, in `env` (else this process's
    environment) and `cwd`. One still running after `timeout` seconds is
    killed together with every process it started, and the test fails
    instead of hanging, naming `what` did not end; one that exits with an
    error fails it too, showing what it printed. Returns its standard
    output."""
    proc = subprocess.Popen([sys.executable, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, cwd=cwd, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):  # every process of the group may have ended since
            os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail(f"hang guard: {what} did not end within {timeout} s")
    assert proc.returncode == 0, f"{out}\n{err}"
    return out


@pytest.fixture
def run_fresh():
    """The fresh-interpreter runner above, for a test that brings its own
    arguments, environment or working directory."""
    return _run_fresh


@pytest.fixture
def module_dir():
    """The directory of the built extension module."""
    return _build_dir / "python"


@pytest.fixture
def run_script(tmp_path):
    """Runs Python source from a file in a fresh interpreter that imports the
    built module, and returns the JSON value on the last line it prints; the
    interpreter runs under a hang guard of `timeout` seconds."""

    def run(source, timeout=_HANG_GUARD):
        path = tmp_path / "script.py"
        path.write_text(source)
        env = dict(os.environ, PYTHONPATH=str(_build_dir / "python"))
        return json.loads(_run_fresh([str(path)], env, timeout).splitlines()[-1])

    return run


@pytest.fixture
def run_force_scalar():
    """Runs Python source in a fresh interpreter that imports the built module,
    with KAVRO_FORCE_SCALAR unset (`value` None) or set to `value`, and returns
    what it prints, stripped. The variable is read once per process, hence
    one interpreter per value."""

    def run(source, value):
        env = dict(os.environ, PYTHONPATH=str(_build_dir / "python"))
        env.pop("KAVRO_FORCE_SCALAR", None)
        if value is not None:
            env["KAVRO_FORCE_SCALAR"] = value
        return _run_fresh(["-c", source], env).strip()

    return run
