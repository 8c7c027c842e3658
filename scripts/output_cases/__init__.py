"""The cases of compare_outputs.py, in a fixed order (output_cases.harness
says what a case is)."""
from output_cases.messages import array_form_cases, field_cases, fuzz_cases, input_error_cases, reading_cases
from output_cases.samples import (
    annotation_cases, batch_cases, colour_cases, composition_cases, flat_cases, large_cases, matrix_cases,
    seed_cases, sweep_cases, transform_cases)

# The groups in running order, with the step of --quick through each.
GROUPS = [
    (transform_cases, 25), (matrix_cases, 25), (sweep_cases, 25), (colour_cases, 150), (flat_cases, 25),
    (large_cases, 100), (annotation_cases, 25), (composition_cases, 25), (batch_cases, 25), (seed_cases, 25),
    (field_cases, 25), (array_form_cases, 25), (reading_cases, 25), (fuzz_cases, 25), (input_error_cases, 25),
]


def all_cases(quick=False):
    """Every case, in a fixed order; `quick` keeps a few of each group."""
    out = []
    for make, step in GROUPS:
        cases = make()
        out += cases[::step] if quick else cases
    names = [n for n, _ in out]
    assert len(names) == len(set(names)), "two cases share a name"
    return out
