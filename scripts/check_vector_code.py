#!/usr/bin/python3
"""Fails when vector code appears outside the files that may hold it.

Hand-written vector code has two homes. Intrinsics (_mm_*, _mm256_*, __m128,
__m256, the <*intrin.h> headers, __builtin_ia32_*) and per-function target
attributes appear only in explicit-kernel files, whose name ends in _avx2 or
_sse2 (ops/copy/flip_avx2.cpp, ops/warp/warp_image_sse2.hpp), and target attributes also in
core/twin.hpp, which builds the AVX2 twins. The compiler's generic vector
types (vector_size) appear only in core/lanes.hpp, whose lanes a twin's body
uses. Everything else is portable code. Comments are not read.

    check_vector_code.py [repository root]
"""
import re
import sys
from pathlib import Path

import tree_check

KERNEL_SUFFIXES = ("_avx2", "_sse2")
RULES = [
    (
        "intrinsics",
        re.compile(r"\b_mm(?:256|512)?_\w+|\b__m(?:64|128|256|512)\w*|<\w*intrin\.h>|\b__builtin_ia32_\w+"),
        lambda rel: rel.stem.endswith(KERNEL_SUFFIXES),
        "only in *_avx2 / *_sse2 files",
    ),
    (
        "a target attribute",
        re.compile(r"\bgnu::target\b|__attribute__\s*\(\(\s*target\b"),
        lambda rel: rel.stem.endswith(KERNEL_SUFFIXES) or rel.as_posix() == "engine/src/core/twin.hpp",
        "only in *_avx2 / *_sse2 files and core/twin.hpp",
    ),
    (
        "a generic vector type",
        re.compile(r"\bvector_size\b"),
        lambda rel: rel.as_posix() == "engine/src/core/lanes.hpp",
        "only in core/lanes.hpp",
    ),
]

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def code_lines(text: str):
    """The lines of a source with its comments blanked, numbered from 1."""
    blanked = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    return enumerate(blanked.splitlines(), 1)


def check(root: Path):
    problems = []
    for source in tree_check.sources(root):
        rel = source.relative_to(root)
        for number, line in code_lines(source.read_text()):
            for what, pattern, allowed, rule in RULES:
                m = pattern.search(line)
                if m and not allowed(rel):
                    problems.append(f"{rel}:{number}: {what} ({m.group(0)}), {rule}")
    return problems


def main():
    return tree_check.run(
        check,
        "line(s) hold vector code outside its files",
        "vector code only in explicit-kernel files, core/twin.hpp and core/lanes.hpp",
    )


if __name__ == "__main__":
    sys.exit(main())
