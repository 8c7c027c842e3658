"""Makes the freshly built extension module importable as `_kavro`."""
import os
import sys
from pathlib import Path

_build_dir = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
sys.path.insert(0, str(_build_dir / "python"))
