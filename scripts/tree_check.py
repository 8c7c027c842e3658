"""The command line that the tree checks (check_layers.py,
check_vector_code.py) share: read the repository root, print every problem,
then one summary line; exit 1 on a problem, else 0."""
import sys
from pathlib import Path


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
