"""The parameter reference docs/transforms.md agrees with the module: every
field that `to_json()` writes appears under its transform, in the same order,
with the default `to_json()` writes; every spelling it lists for an enum reads
as the value it names; its families are those of the README's table; and
every bound its valid ranges are written from is the validator's."""
import json
import math
import os
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import _kavro

ROOT = Path(__file__).resolve().parents[2]
PAGE = (ROOT / "docs" / "transforms.md").read_text()
sys.path.insert(0, str(ROOT / "scripts"))

import transform_reference as reference  # noqa: E402  (found through the path set just above)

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


# The field tables and the toml the page is written from; the bounds of every
# numeric field's range, by owner and field.
_BUILD = Path(os.environ.get("KAVRO_BUILD_DIR", ROOT / "build"))
DUMP = json.loads(subprocess.run([_BUILD / "tools" / "dump_fields"], capture_output=True, text=True,
                                 check=True).stdout)
with (ROOT / "scripts" / "transform_reference.toml").open("rb") as notes:
    BOUNDED = {key: valid for key, (valid, _) in reference.field_notes(DUMP, tomllib.load(notes)).items()
               if isinstance(valid, dict)}
TABLES = {**{t["name"]: t["fields"] for t in DUMP["transforms"]}, **DUMP["records"]}
# How a record's fields reach the validator: in a specification given to _Pipeline.
RECORD_SPECS = {"PipelineSpec": lambda fields: {"transforms": [], **fields},
                "BboxParams": lambda fields: {"transforms": [], "bbox_params": {"format": "coco", **fields}}}


def bound_probes(form, bounds):
    """(value, accepted) at each end of an interval: the value just inside is
    accepted and the one just outside refused; with no bound at that end, a
    value far out is accepted. A pair's probed end sits beside the other end
    at the inside value, a list's probed value after it."""
    lo, lo_open, hi, hi_open = reference.parse_bounds(bounds["bounds"])
    integer = "unsigned" in form
    probes = []
    for end, is_open, out in ((lo, lo_open, -1), (hi, hi_open, 1)):
        if end is None:
            inside, outside = out * (2**64 - 1 if integer else 1e300), None
        else:
            end = int(end) if integer else float(end)
            step = (lambda v, d: v + d) if integer else (lambda v, d: math.nextafter(v, d * math.inf))
            inside, outside = (step(end, -out), end) if is_open else (end, step(end, out))
            if integer and outside < 0:
                outside = None  # below the type, not the validator
        for value, accepted in ((inside, True), (outside, False)):
            if value is None:
                continue
            if form in reference.PAIR_FORMS:
                at_lo, at_hi = [value, inside], [inside, value]
                if bounds.get("ordered", True):
                    probes.append((at_lo if out < 0 else at_hi, accepted))  # lo ≤ hi either way
                else:
                    probes += [(at_lo, accepted), (at_hi, accepted)]
            elif form in reference.LIST_FORMS:
                probes.append(([inside, value], accepted))
            else:
                probes.append((value, accepted))
    return probes


def refusal(owner, fields):
    """The validator's message for `fields` of `owner`, None when it accepts them."""
    try:
        if owner in RECORD_SPECS:
            _kavro._Pipeline(json.dumps(RECORD_SPECS[owner](fields)))
        else:
            _kavro._validate_transform(json.dumps({"type": owner, **fields}))
    except ValueError as e:
        return str(e)
    return None


@pytest.mark.parametrize("owner, field", BOUNDED, ids=[f"{owner}.{field}" for owner, field in BOUNDED])
def test_every_bound_of_a_valid_range_is_the_validators(owner, field):
    bounds = BOUNDED[(owner, field)]
    form = next(f["form"] for f in TABLES[owner] if f["name"] == field)
    given = {f["name"]: REQUIRED[f["name"]] for f in TABLES[owner] if f["required"] and owner not in RECORD_SPECS}
    for value, accepted in bound_probes(form, bounds):
        message = refusal(owner, {**given, **bounds.get("with", {}), field: value})
        if accepted:
            assert message is None, f"{owner}.{field} = {value} within {bounds['bounds']} is refused: {message}"
        else:
            assert message is not None and message.startswith("invalid parameter"), \
                f"{owner}.{field} = {value} outside {bounds['bounds']} is not refused by the validator: {message}"
