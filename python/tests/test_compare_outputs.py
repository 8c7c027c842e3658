"""scripts/compare_outputs.py, the hand-run comparison of two builds: its quick
cases run through the current build on both sides, and its digests tell
apart exactly what they should."""
import re
import sys
from pathlib import Path

import numpy as np
import pytest

_root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(_root / "scripts"))

from output_cases.harness import digest  # noqa: E402  (found through the path set just above)


def test_quick_run_of_the_build_against_itself_is_identical(run_fresh, module_dir):
    out = run_fresh([_root / "scripts" / "compare_outputs.py", module_dir, module_dir, "--quick", "--jobs", "4"],
                    what="compare_outputs.py --quick")
    last = out.splitlines()[-1]
    found = re.fullmatch(r"(\d+) cases compared \(KAVRO_FORCE_SCALAR unset and 1, \d+ s\): identical", last)
    assert found and int(found[1]) > 0, last


NEG_NAN = np.array([0xFFC00000], np.uint32).view(np.float32)
PAYLOAD_NAN = np.array([0x7F800123], np.uint32).view(np.float32)


@pytest.mark.parametrize(
    "a, b, same",
    [
        (np.array([np.nan], np.float32), NEG_NAN, True),
        (PAYLOAD_NAN, NEG_NAN, True),
        (np.array([np.nan, 1.0]), np.array([-np.nan, 1.0]), True),
        (np.array([0.0], np.float32), np.array([-0.0], np.float32), False),
        (np.array([np.nan], np.float32), np.array([np.inf], np.float32), False),
        (np.zeros((2, 3, 1), np.uint8), np.zeros((3, 2, 1), np.uint8), False),
        (np.zeros((2, 2, 1), np.uint8), np.zeros((2, 2, 1), np.int8), False),
        (np.zeros((2, 2, 1), np.uint8), np.asfortranarray(np.zeros((2, 2, 1), np.uint8)), False),
    ],
)
def test_digest_counts_every_nan_alike_and_every_other_bit(a, b, same):
    assert (digest(a) == digest(b)) is same
