"""Makes the freshly built extension module importable as `_kavro`, also in
the scripts that tests run in fresh interpreters."""
import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

_build_dir = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
sys.path.insert(0, str(_build_dir / "python"))


@pytest.fixture
def run_script(tmp_path):
    """Runs Python source from a file in a fresh interpreter that imports the
    built module, and returns the JSON value on the last line it prints. A
    script still running after `timeout` seconds is killed together with every
    process it started, and the test fails instead of hanging."""

    def run(source, timeout):
        path = tmp_path / "script.py"
        path.write_text(source)
        env = dict(os.environ, PYTHONPATH=str(_build_dir / "python"))
        proc = subprocess.Popen([sys.executable, str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=env, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            pytest.fail(f"the script did not end within {timeout} s")
        assert proc.returncode == 0, err
        return json.loads(out.splitlines()[-1])

    return run
