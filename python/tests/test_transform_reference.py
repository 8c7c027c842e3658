"""The parameter reference docs/transforms.md agrees with the module: every
field that `to_json()` writes appears under its transform, in the same order,
with the default `to_json()` writes; every spelling it lists for an enum reads
as the value it names; and its families are those of the README's table."""
import json
import re
from pathlib import Path

import pytest

import _kavro

ROOT = Path(__file__).resolve().parents[2]
PAGE = (ROOT / "docs" / "transforms.md").read_text()

# Values for the required fields, which have no default to compare.
REQUIRED = {"transforms": [{"type": "HorizontalFlip"}], "height": 8, "width": 8, "max_size": 8}
REQUIRED_MARK = object()  # in place of a default


def sections():
    """{heading: [row cells]} for every table of the page, by the heading above it."""
    found, heading = {}, None
    for line in PAGE.splitlines():
        if line.startswith("#"):
            heading = line.lstrip("#").strip().strip("`")
        elif line.startswith("| ") and not line.startswith("| ---") and heading is not None:
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
            found.setdefault(heading, []).append(cells)
    return {h: rows[1:] for h, rows in found.items()}  # without the header row


SECTIONS = sections()


def documented(heading):
    """[(field, default)] of a table; the default REQUIRED_MARK where it says required."""
    rows = SECTIONS[heading]
    return [(r[0].strip("`"), REQUIRED_MARK if r[2] == "required" else json.loads(r[2].strip("`"))) for r in rows]


def written(spec):
    return json.loads(_kavro._Pipeline(json.dumps(spec)).to_json())


def transform_names():
    names = re.findall(r"^### `(\w+)`$", PAGE.split("\n## The pipeline specification")[0], re.MULTILINE)
    assert len(names) == 30 and len(set(names)) == 30
    return names


@pytest.mark.parametrize("name", transform_names())
def test_every_field_written_is_documented_with_its_default(name):
    rows = documented(name)
    given = {field: REQUIRED[field] for field, default in rows if default is REQUIRED_MARK}
    out = written({"transforms": [{"type": name, **given}]})["transforms"][0]
    assert out.pop("type") == name
    assert [field for field, _ in rows] == list(out)
    for field, default in rows:
        assert default is REQUIRED_MARK or out[field] == default, (field, out[field], default)


def test_the_specification_and_its_options_are_documented_with_their_defaults():
    options = written({"transforms": [], "bbox_params": {"format": "coco"}, "keypoint_params": {"format": "yx"}})
    for heading, value in (("The pipeline specification", written({"transforms": []})),
                           ("bbox_params", options["bbox_params"]), ("keypoint_params", options["keypoint_params"])):
        rows = documented(heading)
        assert [field for field, _ in rows] == list(value)
        assert all(default is REQUIRED_MARK or value[field] == default for field, default in rows), heading


def test_every_listed_spelling_reads_as_its_value():
    """Each transform enum through one field that holds it; each format through its option."""
    holders = {"BorderMode": ("Rotate", "border_mode"), "PadPosition": ("PadIfNeeded", "position"),
               "Interpolation": ("Resize", "interpolation"), "RotateMethod": ("Affine", "rotate_method"),
               "GrayMethod": ("ToGray", "method"), "NormalizationMode": ("Normalize", "normalization"),
               "NoiseDistribution": ("ElasticTransform", "noise_distribution"),
               "BboxHandling": ("CoarseDropout", "bbox_handling"),
               "KeypointHandling": ("CoarseDropout", "keypoint_handling")}
    options = {"BboxFormat": "bbox_params", "KeypointFormat": "keypoint_params"}
    enums = PAGE.split("\n## Enumerations")[1]
    listed = re.findall(r"^### `(\w+)`$", enums, re.MULTILINE)
    assert sorted(listed) == sorted([*holders, *options])
    for enum in listed:
        for name, also, _ in SECTIONS[enum]:
            value = json.loads(name.strip("`"))
            for spelling in [value] + [json.loads(a.strip().strip("`")) for a in also.split(",") if a.strip()]:
                for form in (spelling, {spelling: None}):
                    if enum in options:
                        key = options[enum]
                        got = written({"transforms": [], key: {"format": form}})[key]["format"]
                    else:
                        kind, field = holders[enum]
                        t = {"type": kind, **{f: REQUIRED[f] for f, d in documented(kind) if d is REQUIRED_MARK}, field: form}
                        got = written({"transforms": [t]})["transforms"][0][field]
                    assert got == value, (enum, form)


def test_the_families_are_those_of_the_readme_table():
    readme = (ROOT / "README.md").read_text()
    table = re.findall(r"^\| \[?([a-z][^|\]]*)\]?(?:\([^)]*\))? \| (`.*`) \|$", readme, re.MULTILINE)
    contents = re.findall(r"^- \[([^\]]+)\]\(#[^)]*\): (.*)$", PAGE.split("\n## Compositions")[0], re.MULTILINE)
    families = [(title.lower(), re.findall(r"\[`(\w+)`\]", links)) for title, links in contents
                if not title.startswith("Enumerations")]
    assert [(family, re.findall(r"`(\w+)`", names)) for family, names in table] == families
