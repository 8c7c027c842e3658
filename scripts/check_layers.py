#!/usr/bin/python3
"""Fails when a source file includes a header of a higher layer.

Layers, low to high: core, json, records (the transform and option records), ops, geo,
dispatch, the pipeline and run files at the top of engine/src, and the Python
module in python/src. Each layer but run is a folder of engine/src (ops has
one subfolder per kernel family); run is the files at its top. A file may
include its own layer and the layers below it; ops include only core and ops.
Quoted includes resolve as the compiler resolves them: beside the including
file first, then engine/src (and python/src for the module). Tests are not
checked.

It also fails when two sources of engine/src and python/src together share a
base name, so that a name such as warp.cpp says which file it is without its
folder.

    check_layers.py [repository root]
"""
import re
import sys
from pathlib import Path

import tree_check

LAYERS = ["core", "json", "records", "ops", "geo", "dispatch", "run", "python"]
RANK = {name: i for i, name in enumerate(LAYERS)}
# Layers that may include only the listed layers, whatever their rank.
ONLY = {"ops": {"core", "ops"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path: Path, engine: Path, module: Path):
    """The layer of a file under engine/src or python/src, else None."""
    if path.is_relative_to(module):
        return "python"
    if not path.is_relative_to(engine):
        return None
    parts = path.relative_to(engine).parts
    if len(parts) == 1:
        return "run"
    return parts[0] if parts[0] in RANK else None


def resolve(name: str, source: Path, roots):
    for base in [source.parent, *roots]:
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def check(root: Path):
    engine = (root / "engine" / "src").resolve()
    module = (root / "python" / "src").resolve()
    problems = []
    sources = sorted(p.resolve() for p in tree_check.sources(root))
    first_of = {}
    for source in sources:
        # A header and its source share a stem only side by side.
        other = first_of.setdefault(source.stem, source)
        if other.parent != source.parent:
            problems.append(f"{source.relative_to(root)}: shares its name with {other.relative_to(root)}")
    for source in sources:
        own = layer_of(source, engine, module)
        if own is None:
            problems.append(f"{source.relative_to(root)}: not in any layer ({', '.join(LAYERS)})")
            continue
        roots = [engine, module] if own == "python" else [engine]
        for number, line in enumerate(source.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            where = f"{source.relative_to(root)}:{number}"
            target = resolve(m.group(1), source, roots)
            if target is None:
                problems.append(f"{where}: \"{m.group(1)}\" is not a header of the project")
                continue
            theirs = layer_of(target, engine, module)
            allowed = ONLY.get(own)
            if theirs is None or (allowed is not None and theirs not in allowed) or RANK[theirs] > RANK[own]:
                problems.append(f"{where}: {own} includes {target.relative_to(root)} ({theirs})")
    return problems


def main():
    return tree_check.run(
        check,
        f"problem(s): includes keep the layer order {' < '.join(LAYERS)}, ops include only core and ops, and no two "
        "sources share a name",
        f"layer order kept: {' < '.join(LAYERS)}; no two sources share a name",
    )


if __name__ == "__main__":
    sys.exit(main())
