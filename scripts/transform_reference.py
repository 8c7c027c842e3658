#!/usr/bin/python3
"""Writes the parameter reference docs/transforms.md, or checks that it is current.

The names, value forms, defaults and required flags of every field, the enum
names and the spellings their readers accept come from the field tables
themselves, as printed by the program dump_fields (engine/tools/dump_fields.cpp,
built by `make build` into build/tools). The words (a summary per transform,
each field's valid range and meaning, each enum value's meaning) come from
scripts/transform_reference.toml. The two are checked against each other: a
field without words, or words for a field the tables lack, stops the script.
A numeric field's valid range is written from the bounds the toml gives for it
(range_words), which python/tests/test_transform_reference.py probes against
the validator.

    transform_reference.py [--dump PROGRAM] [--check]

Without --check the page is written; with it, nothing is written and the exit
status is 1 when the page differs from what the tables give.
"""
import argparse
import difflib
import json
import re
import subprocess
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NOTES = ROOT / "scripts" / "transform_reference.toml"
PAGE = ROOT / "docs" / "transforms.md"

# The JSON each value form accepts, in words.
FORM_WORDS = {
    "number": "number",
    "optional_number": "number, or null",
    "unsigned": "integer ≥ 0",
    "optional_unsigned": "integer ≥ 0, or null",
    "bool": "true or false",
    "pair": "[number, number]",
    "unsigned_pair": "[integer ≥ 0, integer ≥ 0]",
    "number_list": "array of numbers",
    "transforms": "array of transforms",
    "number_or_list": "number, or array of numbers",
    "unsigned_or_list": "integer ≥ 0, or array of them",
    "optional_number_or_list": "null, number, or array of numbers",
    "dropout_fill": "number, array of numbers, or string",
    "bbox_params": "object or array, or null",
    "keypoint_params": "object or array, or null",
}

RECORD_TITLES = {"PipelineSpec": "The pipeline specification", "BboxParams": "`bbox_params`",
                 "KeypointParams": "`keypoint_params`"}


class NotesError(Exception):
    pass


# The forms whose valid range may be given as bounds, and what the bounds hold:
# the value, each end of a pair, each value of a list.
SCALAR_FORMS = {"number", "optional_number", "unsigned", "optional_unsigned"}
PAIR_FORMS = {"pair", "unsigned_pair"}
LIST_FORMS = {"unsigned_or_list"}
BOUND_KEYS = {"bounds", "name", "ordered", "extra", "with"}
INTERVAL = re.compile(r"([\[(])(-inf|-?[0-9.]+), (inf|-?[0-9.]+)([\])])")


def parse_bounds(text):
    """(lo, lo_open, hi, hi_open) of an interval such as "(0, 1]" or "[0, inf)";
    an infinite end is None. The ends stay text, written as the toml has them."""
    m = INTERVAL.fullmatch(text)
    if m is None or (m[2] == "-inf" and m[1] != "(") or (m[3] == "inf" and m[4] != ")"):
        raise NotesError(f"bounds {text!r}: not an interval such as \"(0, 1]\" or \"[0, inf)\"")
    return None if m[2] == "-inf" else m[2], m[1] == "(", None if m[3] == "inf" else m[3], m[4] == ")"


def range_words(form, entry):
    """The valid range in words: a hand-written string as it is, or the words
    for a table of bounds (see the head of the toml)."""
    if isinstance(entry, str):
        return entry
    if not isinstance(entry, dict) or not isinstance(entry.get("bounds"), str) or set(entry) - BOUND_KEYS:
        raise NotesError(f"neither words nor a table with `bounds` and only the keys {sorted(BOUND_KEYS)}")
    if form not in SCALAR_FORMS | PAIR_FORMS | LIST_FORMS:
        raise NotesError(f"the form {form!r} takes no bounds")
    lo, lo_open, hi, hi_open = parse_bounds(entry["bounds"])
    below, above = ("<" if lo_open else "≤"), ("<" if hi_open else "≤")
    unsigned = "unsigned" in form
    if unsigned:
        if lo is None or lo_open or (hi and hi_open):
            raise NotesError(f"bounds {entry['bounds']!r}: an integer's bounds are closed and it has a lower one")
        lo = None if lo == "0" else lo  # the type's own bound goes without saying
        span = f"{lo} to {hi}" if lo and hi else f"at most {hi}" if hi else f"at least {lo}" if lo else "any"
    if form in PAIR_FORMS and entry.get("ordered", True):
        if lo and hi and lo_open and hi_open:
            words = f"lo ≤ hi; both ends strictly between {lo} and {hi}"
        else:
            words = (f"{lo} {below} " if lo else "") + "lo ≤ hi" + (f" {above} {hi}" if hi else "")
        words = words if unsigned else "finite; " + words
    elif form in PAIR_FORMS:
        words = f"both {span}"
    elif form in LIST_FORMS:
        words = f"not empty; every value {span}"
    elif unsigned:
        words = span
    elif "name" in entry:
        words = (f"{lo} {below} " if lo else "") + entry["name"] + (f" {above} {hi}" if hi else "")
    else:
        sides = [f"{'>' if lo_open else '≥'} {lo}"] * bool(lo) + [f"{'<' if hi_open else '≤'} {hi}"] * bool(hi)
        words = ("; " if form == "number" else " and ").join(["finite", *sides])
    if form.startswith("optional_"):
        words = "null, or " + words
    return words + entry.get("extra", "")


def slug(title):
    """The anchor a Markdown renderer gives a heading."""
    text = title.replace("`", "").strip().lower()
    return "".join(c for c in text.replace(" ", "-") if c.isalnum() or c in "-_")


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def code(value):
    return f"`{json.dumps(value, ensure_ascii=False)}`"


def type_words(form):
    if form.startswith("enum:"):
        name = form[len("enum:"):]
        return f"string: [`{name}`](#{slug(name)})"
    if form not in FORM_WORDS:
        raise NotesError(f"value form {form!r} has no words in FORM_WORDS")
    return FORM_WORDS[form]


def field_notes(dump, notes):
    """The [range, meaning] of every field of every transform and record, by
    (owner, field), the range as the toml gives it (words or bounds); or
    NotesError listing every field without words, every word without a field
    and every range that range_words refuses."""
    problems = []
    common = notes.get("common", {})
    used_common = set()
    transform_notes = notes.get("transform", {})
    names = [t["name"] for t in dump["transforms"]]
    tables = {t["name"]: [f["name"] for f in t["fields"]] for t in dump["transforms"]}
    forms = {(owner, f["name"]): f["form"]
             for owner, fields in [*((t["name"], t["fields"]) for t in dump["transforms"]), *dump["records"].items()]
             for f in fields}
    result = {}

    def entry_problem(owner, field, entry):
        if not (isinstance(entry, list) and len(entry) == 2 and isinstance(entry[1], str)):
            return "not a pair [range, meaning]"
        if forms[(owner, field)] in SCALAR_FORMS | PAIR_FORMS | LIST_FORMS and not isinstance(entry[0], dict):
            return "range: a number's range is given as bounds, which the tests probe"
        try:
            range_words(forms[(owner, field)], entry[0])
        except NotesError as e:
            return f"range: {e}"
        return None

    for name in transform_notes:
        if name not in tables:
            problems.append(f"[transform.{name}]: no transform of that name")
    for name in names:
        own = transform_notes.get(name)
        if own is None:
            problems.append(f"[transform.{name}]: missing")
            continue
        if not isinstance(own.get("summary"), str):
            problems.append(f"[transform.{name}]: no summary")
        entries = {k: v for k, v in own.items() if k not in ("summary", "fields_from")}
        source = own.get("fields_from")
        if source is not None:
            if tables.get(source) != tables[name]:
                problems.append(f"[transform.{name}]: fields_from = {source!r} names a transform with other fields")
                continue
            entries = {**{k: v for k, v in transform_notes[source].items() if k not in ("summary", "fields_from")},
                       **entries}
        for key in entries:
            if key not in tables[name]:
                problems.append(f"[transform.{name}].{key}: {name} has no field {key!r}")
        for field in tables[name]:
            entry = entries.get(field)
            if entry is None and field in common:
                entry = common[field]
                used_common.add(field)
            if entry is None:
                problems.append(f"[transform.{name}]: no text for field {field!r}")
                continue
            problem = entry_problem(name, field, entry)
            if problem:
                problems.append(f"[transform.{name}].{field}: {problem}")
                continue
            result[(name, field)] = entry
    for field in set(common) - used_common:
        problems.append(f"[common].{field}: no transform takes it")

    record_notes = notes.get("record", {})
    for record, fields in dump["records"].items():
        own = record_notes.get(record, {})
        declared = [f["name"] for f in fields]
        for key in own:
            if key not in declared:
                problems.append(f"[record.{record}].{key}: {record} has no field {key!r}")
        for field in declared:
            entry = own.get(field)
            if entry is None:
                problems.append(f"[record.{record}]: no text for field {field!r}")
                continue
            problem = entry_problem(record, field, entry)
            if problem:
                problems.append(f"[record.{record}].{field}: {problem}")
                continue
            result[(record, field)] = entry
    for record in record_notes:
        if record not in dump["records"]:
            problems.append(f"[record.{record}]: no record of that name")

    enum_notes = notes.get("enum", {})
    enums = {e["name"]: e for e in dump["enums"]}
    for name in enum_notes:
        if name not in enums:
            problems.append(f"[enum.{name}]: no enum of that name")
    for name, e in enums.items():
        own = enum_notes.get(name, {})
        for value in e["values"]:
            if not isinstance(own.get(value), str):
                problems.append(f"[enum.{name}]: no text for value {value!r}")
        for key in own:
            if key not in e["values"]:
                problems.append(f"[enum.{name}].{key}: {name} has no value {key!r}")

    listed = [t for family in notes.get("family", []) for t in family["transforms"]]
    for name in names:
        if listed.count(name) != 1:
            problems.append(f"[[family]]: {name} is listed {listed.count(name)} times, not once")
    for name in set(listed) - set(names):
        problems.append(f"[[family]]: {name} is no transform")

    if problems:
        raise NotesError("\n".join(problems))
    return result


def field_table(owner, fields, words, out):
    out.append("| field | JSON type | default | valid range | meaning | array position |")
    out.append("| --- | --- | --- | --- | --- | --- |")
    for position, f in enumerate(fields, 1):
        valid, meaning = words[(owner, f["name"])]
        valid = range_words(f["form"], valid)
        default = "required" if f["required"] else code(f["default"])
        out.append(f"| `{f['name']}` | {cell(type_words(f['form']))} | {cell(default)} | {cell(valid)} | "
                   f"{cell(meaning)} | {position} |")


def array_form(head, fields):
    return "`[" + ", ".join([head] + [f["name"] for f in fields]) + "]`"


def render(dump, notes):
    words = field_notes(dump, notes)
    transforms = {t["name"]: t for t in dump["transforms"]}
    index = {t["name"]: i for i, t in enumerate(dump["transforms"])}
    enums = {e["name"]: e for e in dump["enums"]}

    # Which fields hold each enum: {enum: {field: [owners]}}, in table order.
    holders = {name: {} for name in enums}
    owners = [(f"`{t['name']}`", t["fields"]) for t in dump["transforms"]]
    owners += [(RECORD_TITLES[r], fields) for r, fields in dump["records"].items()]
    for owner, fields in owners:
        for f in fields:
            if f["form"].startswith("enum:"):
                holders[f["form"][5:]].setdefault(f["name"], []).append(owner)

    out = ["# Transform parameters", "",
           "<!-- Written by scripts/transform_reference.py from the field tables "
           "(engine/src/records/fields.hpp) and the words in scripts/transform_reference.toml. "
           "Do not edit by hand: change those and run `make docs`. -->", "",
           "Every field of every transform, in declaration order, with its JSON type, its default (what "
           "`to_json()` writes when the field is left out), the range the validator accepts, what it does, and "
           "its place in the array form. The pipeline specification, `bbox_params`, `keypoint_params` and the "
           "enumerations follow the transforms.", "",
           "## How to read the tables", "",
           "- **Object or array.** A transform is an object, `{\"type\": \"Resize\", \"height\": 224, \"width\": "
           "224}`, or an array of the name followed by the fields in declaration order, `[\"Resize\", 224, 224]`. "
           "Required fields come first; an array may stop after them, and every field after its end takes its "
           "default. \"array position\" is a field's place after the name.",
           "- **Keys that name no field are ignored**, without a message: `{\"type\": \"Rotate\", \"limits\": "
           "[-10, 10]}` rotates within the default `limit`. Keys are compared exactly, case included. To see what "
           "was read, compare your keys with `json.loads(pipe.to_json())` (the README shows how). A key given "
           "twice fails with \"duplicate field\", a missing required one with \"missing field\".",
           "- **Types.** A number may be written as an integer. \"integer ≥ 0\" refuses negative numbers and "
           "every number written with a fraction or an exponent, `8.0` included. A pair is an array of exactly "
           "two: a single number is not widened (`\"brightness\": 0.2` fails with \"expected a tuple of size "
           "2\"). null takes the default nowhere; it is accepted only where the type names it.",
           "- **Valid range** is what the validator checks when a pipeline is built or `_validate_transform` "
           "runs; a value outside it raises ValueError \"invalid parameter: ...\". \"—\" means nothing is "
           "checked beyond the type. A range [lo, hi] is drawn from uniformly unless its meaning says otherwise.",
           "- Inside the `transforms` of a composition, \"type\" may also be the transform's type index, given "
           "with each array form.", "",
           "## Contents", ""]
    for family in notes["family"]:
        links = ", ".join(f"[`{n}`](#{slug(n)})" for n in family["transforms"])
        out.append(f"- [{family['title']}](#{slug(family['title'])}): {links}")
    out.append(f"- [{RECORD_TITLES['PipelineSpec']}](#{slug(RECORD_TITLES['PipelineSpec'])}), "
               f"[`bbox_params`](#bbox_params), [`keypoint_params`](#keypoint_params)")
    out.append("- [Enumerations](#enumerations): "
               + ", ".join(f"[`{n}`](#{slug(n)})" for n in enums))
    out.append("")

    for family in notes["family"]:
        out += [f"## {family['title']}", ""]
        for name in family["transforms"]:
            t = transforms[name]
            out += [f"### `{name}`", "", notes["transform"][name]["summary"], "",
                    f"Array form: {array_form(json.dumps(name), t['fields'])} (type index {index[name]})", ""]
            field_table(name, t["fields"], words, out)
            out.append("")

    records = dump["records"]
    out += [f"## {RECORD_TITLES['PipelineSpec']}", "",
            "The text given to `_Pipeline`: an object, or an array of the four fields in order. Unknown keys are "
            "ignored here too.", ""]
    field_table("PipelineSpec", records["PipelineSpec"], words, out)
    out.append("")
    for record in ("BboxParams", "KeypointParams"):
        out += [f"## {RECORD_TITLES[record]}", "",
                f"Array form: {array_form('format', records[record][1:])} "
                "(the array may stop after `format`).", ""]
        field_table(record, records[record], words, out)
        out.append("")

    out += ["## Enumerations", "",
            "An enumeration is written as its name, a string compared exactly (case included), or as an object "
            "whose one key is the name and whose value is null, as in `{\"wrap\": null}`; for the transform "
            "fields the value may also be `{}`. Written back by `to_json()`, a value always takes its first name.",
            ""]
    notes_enum = notes["enum"]
    for name, e in enums.items():
        aliases = {}
        for spelling, value in e["accepted"]:
            if value is None:
                raise NotesError(f"{name}: the reader lists {spelling!r} but does not accept it")
            if spelling != value:
                aliases.setdefault(value, []).append(spelling)
        unlisted = set(e["values"]) - {value for _, value in e["accepted"]}
        if unlisted:
            raise NotesError(f"{name}: values {sorted(unlisted)} are not among the accepted spellings")
        # Fields held by the same owners are named together.
        groups = {}
        for field, who in holders[name].items():
            groups.setdefault(tuple(who), []).append(f"`{field}`")
        used = "; ".join(" and ".join(fields) + " of " + ", ".join(who) for who, fields in groups.items())
        out += [f"### `{name}`", "", f"Used by {used}.", "",
                "| name | also read as | meaning |", "| --- | --- | --- |"]
        for value in e["values"]:
            also = ", ".join(code(a) for a in aliases.get(value, []))
            out.append(f"| {code(value)} | {also} | {cell(notes_enum[name][value])} |")
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dump", default=str(ROOT / "build" / "tools" / "dump_fields"),
                        help="the dump_fields program (default: build/tools/dump_fields)")
    parser.add_argument("--check", action="store_true", help="compare with docs/transforms.md instead of writing it")
    args = parser.parse_args()

    try:
        dumped = subprocess.run([args.dump], capture_output=True, text=True, check=True).stdout
    except FileNotFoundError:
        sys.exit(f"{args.dump} does not exist: `make build` builds it")
    with NOTES.open("rb") as f:
        notes = tomllib.load(f)
    try:
        page = render(json.loads(dumped), notes)
    except NotesError as e:
        sys.exit(f"{NOTES.relative_to(ROOT)} does not match the field tables:\n{e}")

    if not args.check:
        PAGE.parent.mkdir(exist_ok=True)
        PAGE.write_text(page)
        print(f"wrote {PAGE.relative_to(ROOT)}")
        return 0
    current = PAGE.read_text() if PAGE.exists() else ""
    if current == page:
        print(f"{PAGE.relative_to(ROOT)} matches the field tables")
        return 0
    diff = difflib.unified_diff(current.splitlines(), page.splitlines(), "checked in", "from the tables",
                                lineterm="", n=0)
    print("\n".join(list(diff)[:60]))
    print(f"{PAGE.relative_to(ROOT)} differs from what the field tables and "
          f"{NOTES.relative_to(ROOT)} give: run `make docs` and commit the result")
    return 1


if __name__ == "__main__":
    sys.exit(main())
