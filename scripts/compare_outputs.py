#!/usr/bin/python3
"""Runs the same cases through two builds of the `_kavro` module and prints
every output that differs.

    scripts/compare_outputs.py OLD NEW [--quick] [--only REGEX] [--jobs N]
    scripts/compare_outputs.py --list [--quick] [--only REGEX]

OLD and NEW are each a folder holding _kavro.abi3.so (a build folder, whose
module is in python/, serves too) or a git commit. A commit is exported with
`git archive` into build/compare/<hash>/ of the repository the command runs in
(--repo to name another) and its `_kavro` target built there with CMake and
Ninja; later runs reuse that build.

Each side runs every case in fresh /usr/bin/python3 interpreters (PYTHONPATH
set to its folder), once with KAVRO_FORCE_SCALAR unset and once with
KAVRO_FORCE_SCALAR=1: four runs, each spread over worker processes (two when
OLD and NEW are the same folder: each run then serves both sides). Four
comparisons follow: OLD against NEW with the variable unset and with it set,
and within each side unset against set, which must agree as well.

A case reports its outputs as text: arrays as dtype, shape, strides and a hash
of their bytes; messages, applied records, to_json texts, seeds and ids as
they are. Arrays compare bit for bit (-0.0 differs from +0.0), except that
every NaN counts as the same NaN: where two NaNs meet, the sign and payload of
the result are fixed by nothing (see output_cases/harness.py). The cases
(output_cases/) cover every transform at several settings and with
compositions, every element type with 1 to 5 channels, masks, extra images,
boxes and keypoints in every format, batches, memory layouts, sizes from 1x1
to 480x640, images of one value, every 8-bit colour through the colour
transforms, float32 NaN, infinities and -0.0, reading and validation
messages, to_json, input errors and the pipeline's seed draws.

The report names each case and part that differs, then ends with one line:
the number of cases compared and how many differ. Exit status: 0 when every
output is identical, 1 when any differs, 2 when a side could not be built or
a run failed.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import output_cases
from output_cases.harness import attempt

PYTHON = "/usr/bin/python3"
MODULE = "_kavro.abi3.so"
SCRIPT = Path(__file__).resolve()
SETTINGS = [("vector", None), ("scalar", "1")]  # KAVRO_FORCE_SCALAR: unset, then 1
CHUNK = 4  # cases per task handed to a worker process
# A hang guard: a case still running after this many seconds ends its process
# with SIGALRM and is reported as a crash. The slowest case takes well under a
# second on an idle machine.
CASE_LIMIT = 120


class Failure(Exception):
    """A side that cannot be built or run; ends the comparison with status 2."""


# ---------------------------------------------------------------------------
# Sides: a folder, or a commit built once into build/compare/<hash>

def repository(given):
    start = Path(given) if given else Path.cwd()
    done = subprocess.run(["git", "-C", str(start), "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if done.returncode != 0:
        done = subprocess.run(["git", "-C", str(SCRIPT.parent), "rev-parse", "--show-toplevel"],
                              capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"no git repository at {start} or {SCRIPT.parent}")
    return Path(done.stdout.strip())


def module_folder(side, repo_arg, build_jobs):
    path = Path(side)
    if path.is_dir():
        for folder in (path, path / "python"):
            if (folder / MODULE).is_file():
                return folder.resolve()
        raise Failure(f"{side}: no {MODULE} in it or in its python/ folder")
    repo = repository(repo_arg)
    done = subprocess.run(["git", "-C", str(repo), "rev-parse", "--verify", "--quiet", f"{side}^{{commit}}"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"{side}: neither a folder nor a commit of {repo}")
    commit = done.stdout.strip()
    root = repo / "build" / "compare" / commit
    build = root / "build"
    if (build / "python" / MODULE).is_file():
        return build / "python"
    source = root / "src"
    if not source.is_dir():
        partial = root / "src.partial"
        subprocess.run(["rm", "-rf", str(partial)], check=True)
        partial.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", str(repo), "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(partial)], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise Failure(f"git archive {commit} failed")
        partial.rename(source)
    print(f"building {side} ({commit[:10]}) in {root}", file=sys.stderr, flush=True)
    steps = [
        ["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja", f"-DKAVRO_PYTHON={PYTHON}",
         "-DKAVRO_TESTS=OFF", "-DKAVRO_BENCH=OFF", "-DKAVRO_WERROR=OFF"],
        ["cmake", "--build", str(build), "-j", str(build_jobs), "--target", "_kavro"],
    ]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"building {side} failed: {' '.join(step)}\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
    if not (build / "python" / MODULE).is_file():
        raise Failure(f"building {side} gave no {build / 'python' / MODULE}")
    return build / "python"


# ---------------------------------------------------------------------------
# One run: this script in a fresh interpreter, the cases spread over processes

_cases = []


def run_case(index):
    name, run = _cases[index]
    signal.alarm(CASE_LIMIT)
    ok, parts = attempt(run)
    signal.alarm(0)
    return parts if ok else [["harness error", parts]]


def exit_text(code):
    if code == -signal.SIGALRM:
        return f"still running after {CASE_LIMIT} s"
    if code < 0:
        try:
            return f"signal {signal.Signals(-code).name}"
        except ValueError:
            return f"signal {-code}"
    return f"exit status {code}"


def run_alone(index):
    """A case in a process of its own, so that one that ends the interpreter is reported as such."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            data = json.dumps(run_case(index)).encode()
            with os.fdopen(write_end, "wb") as pipe:
                pipe.write(data)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or not data:
        return [["crash", f"the process running the case ended ({exit_text(code)})"]]
    return json.loads(data)


def run_all(jobs, folder):
    """Every case, CHUNK at a time in forked processes, at most `jobs` at once.
    A chunk whose process dies is run again one case per process, so that the
    case that ends its process is reported as a crash and the others as usual."""
    n = len(_cases)
    chunks = [(i, min(i + CHUNK, n)) for i in range(0, n, CHUNK)]
    out = [None] * len(chunks)
    waiting = list(range(len(chunks)))[::-1]
    running = {}
    while waiting or running:
        while waiting and len(running) < max(1, jobs):
            k = waiting.pop()
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    a, b = chunks[k]
                    with open(folder / f"{k}.json", "w") as f:
                        json.dump([run_case(i) for i in range(a, b)], f)
                    code = 0
                finally:
                    os._exit(code)
            running[pid] = k
        pid, status = os.wait()
        k = running.pop(pid)
        if os.waitstatus_to_exitcode(status) == 0:
            with open(folder / f"{k}.json") as f:
                out[k] = json.load(f)
        else:
            out[k] = [run_alone(i) for i in range(*chunks[k])]
    return [result for chunk in out for result in chunk]


def worker(args):
    """The inner mode: run the cases with the `_kavro` on PYTHONPATH, write the results."""
    import _kavro
    expected = Path(args.expect_folder).resolve()
    if Path(_kavro.__file__).resolve().parent != expected:
        print(f"imported {_kavro.__file__}, expected the module of {expected}", file=sys.stderr)
        return 2
    global _cases
    _cases = select(args)
    with tempfile.TemporaryDirectory(prefix="kavro-compare-run-") as folder:
        results = run_all(args.jobs, Path(folder))
    with open(args.worker, "w") as f:
        json.dump({"module": _kavro.__file__, "names": [n for n, _ in _cases], "results": results}, f)
    return 0


def select(args):
    cases = output_cases.all_cases(quick=args.quick)
    if args.only:
        pattern = re.compile(args.only)
        cases = [c for c in cases if pattern.search(c[0])]
    return cases


def start_run(folder, force_scalar, args, jobs, out_path):
    env = {k: v for k, v in os.environ.items() if k not in ("KAVRO_FORCE_SCALAR", "PYTHONPATH")}
    env["PYTHONPATH"] = str(folder)
    if force_scalar is not None:
        env["KAVRO_FORCE_SCALAR"] = force_scalar
    command = [PYTHON, str(SCRIPT), "--worker", str(out_path), "--expect-folder", str(folder), "--jobs", str(jobs)]
    if args.quick:
        command.append("--quick")
    if args.only:
        command += ["--only", args.only]
    return subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


# ---------------------------------------------------------------------------
# Comparing

def as_dict(parts):
    out = {}
    for name, value in parts:
        key, n = name, 1
        while key in out:
            n += 1
            key = f"{name} #{n}"
        out[key] = value
    return out


def show(value, limit=160):
    if value is None:
        return "(absent)"
    return value if len(value) <= limit else value[:limit] + "..."


def where_texts_differ(a, b):
    """For long texts, the neighbourhood of the first character that differs."""
    if a is None or b is None or len(a) + len(b) < 200:
        return show(a), show(b)
    i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
    lo = max(0, i - 40)
    return (f"at char {i}: ...{a[lo:i + 80]}...", f"...{b[lo:i + 80]}...")


def compare(label_a, label_b, names, a, b, max_shown):
    """The names of the cases whose parts differ; prints at most max_shown of them."""
    differing = []
    lines = []
    for name, pa, pb in zip(names, a, b):
        da, db = as_dict(pa), as_dict(pb)
        keys = list(da) + [k for k in db if k not in da]
        # A crash or a failure of the harness first: it explains the parts that are missing.
        bad = sorted((k for k in keys if da.get(k) != db.get(k)), key=lambda k: k not in ("crash", "harness error"))
        if not bad:
            continue
        differing.append(name)
        if len(differing) > max_shown:
            continue
        lines.append(f"  {name}")
        for k in bad[:6]:
            va, vb = where_texts_differ(da.get(k), db.get(k))
            lines.append(f"    {k}:\n      {label_a}: {va}\n      {label_b}: {vb}")
        if len(bad) > 6:
            lines.append(f"    ... and {len(bad) - 6} more parts")
    if differing:
        print(f"{label_a} vs {label_b}: {len(differing)} cases differ")
        print("\n".join(lines))
        if len(differing) > max_shown:
            print(f"  ... and {len(differing) - max_shown} more cases (--max-shown to see them)")
    return differing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("old", nargs="?", help="folder holding _kavro.abi3.so, or a git commit")
    parser.add_argument("new", nargs="?", help="folder holding _kavro.abi3.so, or a git commit")
    parser.add_argument("--list", action="store_true", help="print the case names and their count, run nothing")
    parser.add_argument("--quick", action="store_true", help="a few cases of each group, some 150 (seconds)")
    parser.add_argument("--only", metavar="REGEX", help="only the cases whose name matches REGEX")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(),
                        help="worker processes in all, shared by the runs (default: every CPU)")
    parser.add_argument("--build-jobs", type=int, default=4, help="compile jobs when building a commit (default 4)")
    parser.add_argument("--repo", help="the repository commits are read from and built in (default: the current one)")
    parser.add_argument("--max-shown", type=int, default=30, help="differing cases printed per comparison")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--expect-folder", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        return worker(args)
    if args.list:
        names = [n for n, _ in select(args)]
        print("\n".join(names))
        print(f"{len(names)} cases")
        return 0
    if not args.old or not args.new:
        parser.error("name OLD and NEW (or --list)")
    try:
        folders = [module_folder(side, args.repo, args.build_jobs) for side in (args.old, args.new)]
    except Failure as e:
        print(f"compare_outputs: {e}", file=sys.stderr)
        return 2

    started = time.monotonic()
    # A build against itself: each setting runs once, and its result serves both sides.
    one_folder = folders[0].resolve() == folders[1].resolve()
    sides = [("old", folders[0])] if one_folder else list(zip(("old", "new"), folders))
    per_run = max(1, args.jobs // (len(sides) * len(SETTINGS)))
    runs = {}
    with tempfile.TemporaryDirectory(prefix="kavro-compare-") as tmp:
        procs = {}
        for side, folder in sides:
            for setting, value in SETTINGS:
                out_path = Path(tmp) / f"{side}-{setting}.json"
                procs[(side, setting)] = (start_run(folder, value, args, per_run, out_path), out_path)
        failed = False
        for key, (proc, out_path) in procs.items():
            _, err = proc.communicate()
            if proc.returncode != 0:
                print(f"compare_outputs: the {key[0]} run ({key[1]}) failed with status {proc.returncode}:\n"
                      f"{err[-4000:]}", file=sys.stderr)
                failed = True
                continue
            with open(out_path) as f:
                runs[key] = json.load(f)
        if failed:
            return 2
    if one_folder:
        for setting, _ in SETTINGS:
            runs[("new", setting)] = runs[("old", setting)]
    names = runs[("old", "vector")]["names"]
    assert all(r["names"] == names for r in runs.values()), "the runs ran different cases"
    print(f"old: {runs[('old', 'vector')]['module']}\nnew: {runs[('new', 'vector')]['module']}")

    differing = set()
    for label_a, key_a, label_b, key_b in (
        ("old", ("old", "vector"), "new", ("new", "vector")),
        ("old scalar", ("old", "scalar"), "new scalar", ("new", "scalar")),
        ("old", ("old", "vector"), "old scalar", ("old", "scalar")),
        ("new", ("new", "vector"), "new scalar", ("new", "scalar")),
    ):
        differing.update(compare(label_a, label_b, names, runs[key_a]["results"], runs[key_b]["results"],
                                 args.max_shown))
    seconds = time.monotonic() - started
    verdict = "identical" if not differing else f"{len(differing)} differ"
    print(f"{len(names)} cases compared (KAVRO_FORCE_SCALAR unset and 1, {seconds:.0f} s): {verdict}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
