"""What the tree checks (check_layers.py, check_vector_code.py) share: the
sources they read, and the command line: read the repository root, print
every problem, then one summary line; exit 1 on a problem, else 0."""
import sys
from pathlib import Path

# The folders of the engine and of the Python module, and the suffixes of
# their C++ sources and headers.
SOURCE_FOLDERS = ("engine/src", "python/src")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h")


def sources(root: Path):
    """Every C++ source and header of engine/src and python/src under
    `root`, sorted."""
    return sorted(p for d in SOURCE_FOLDERS for p in (root / d).rglob("*") if p.suffix in SOURCE_SUFFIXES)


def run(check, failed: str, passed: str) -> int:
    """Runs `check(root)` over the root given as the first argument (default:
    this repository). `failed` follows the number of problems in the last
    line; `passed` is the whole line when there are none."""
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1]).resolve()
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} {failed}")
        return 1
    print(passed)
    return 0
