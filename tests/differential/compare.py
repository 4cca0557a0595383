#!/usr/bin/env python3
"""Differential test: every program compiled with the shortcuts on and off.

    compare.py BRIMSEL [--reference REF] [--shard I/N] SOURCE...

A SOURCE is a folder of golden cases, a .plz file, a folder of .plz files,
or a corpus file of programs (one after another, each begun by a line
"%%%% NAME OPTIONS", the options it is compiled with).
Each program is compiled as its case would be, again with -t (or
without, when its case has it), and, unless its case writes trees or a
map already, again with a map (--map), once with BRIMSEL as it is and once
with BRIMSEL --no-shortcuts. The exit status, standard output, standard error and
every file left in the working folder must be the same byte for byte.

A program that runs out of the evaluation budget in both runs is not
compared: the budget counts the work done, which the shortcuts make less
by design, so the two runs may stop at different goals.

With --reference REF the second run is REF itself, without --no-shortcuts:
that compares two builds of the compiler instead of its two modes.
--shard I/N runs only every N-th program, starting at the I-th (from 0).
Exit status: 0 when every pair agrees, 1 otherwise (each difference is
listed with a diff), 2 on a bad command line.
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

RESERVED = {"cmd", "status", "stdout", "stderr", "env", "out", "absent", "no-minizinc", "needs-minizinc",
            "README.md"}
TIMEOUT = 60  # seconds for one run; a run that takes longer counts as its own outcome
CORPUS_MARK = "%%%% "
BUDGET_MESSAGE = b"evaluation took more than "


class Program:
    """One program and how to run it: the files of its working folder, the
    arguments and the extra environment."""

    def __init__(self, name, files, args, env):
        self.name, self.files, self.args, self.env = name, files, args, env


def read(path):
    with open(path, "rb") as f:
        return f.read()


def golden_case(folder):
    files = {}
    for root, dirs, names in os.walk(folder):
        rel_root = os.path.relpath(root, folder)
        if rel_root == ".":
            dirs[:] = [d for d in dirs if d not in RESERVED]
            names = [n for n in names if n not in RESERVED]
        for n in names:
            rel = os.path.normpath(os.path.join(rel_root, n))
            files[rel] = read(os.path.join(root, n))
    args = ["input.plz"]
    cmd = os.path.join(folder, "cmd")
    if os.path.exists(cmd):
        with open(cmd) as f:
            args = f.readline().split()
    args = compile_only(args)
    env = {}
    env_file = os.path.join(folder, "env")
    if os.path.exists(env_file):
        with open(env_file) as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#") and "=" in line:
                    k, v = line.split("=", 1)
                    env[k] = v
    return Program("golden/" + os.path.basename(folder), files, args, env)


# Options that hand the model to MiniZinc, and those of them that take a
# value. The solver's answers depend on its time limits and on the load of
# the machine, so a case that solves is compared as a plain compilation.
SOLVER_FLAGS = {"--solve", "--check", "--why", "-a"}
SOLVER_OPTIONS = {"--solver", "--time-limit", "--why-call-limit", "--why-limit", "--minizinc"}


def compile_only(args):
    kept, i = [], 0
    while i < len(args):
        if args[i] == "--":
            break
        if args[i] in SOLVER_OPTIONS:
            i += 2
            continue
        if args[i] not in SOLVER_FLAGS:
            kept.append(args[i])
        i += 1
    return kept


def plz_file(path):
    name = os.path.basename(path)
    return Program(path, {name: read(path)}, [name], {})


def corpus(path):
    programs = []
    header, lines = None, []

    def flush():
        if header is not None:
            text = "".join(lines).encode()
            programs.append(Program(os.path.basename(path) + "/" + header[0], {"input.plz": text},
                                    header[1:] + ["input.plz"], {}))

    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(CORPUS_MARK):
                flush()
                header, lines = line[len(CORPUS_MARK):].split(), []
            else:
                lines.append(line)
    flush()
    return programs


def collect(sources):
    programs = []
    for src in sources:
        if os.path.isdir(src):
            entries = sorted(os.listdir(src))
            if any(os.path.isdir(os.path.join(src, e)) for e in entries):
                programs += [golden_case(os.path.join(src, e)) for e in entries
                             if os.path.isdir(os.path.join(src, e))]
            else:
                programs += [plz_file(os.path.join(src, e)) for e in entries if e.endswith(".plz")]
        elif src.endswith(".plz"):
            programs.append(plz_file(src))
        else:
            programs += corpus(src)
    return programs


def snapshot(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder)] = read(p) if not os.path.islink(p) else b"-> " + os.readlink(p).encode()
    return out


def run(exe, extra, program, args):
    """Runs one compilation in a fresh folder; returns what it left."""
    work = tempfile.mkdtemp(prefix="brimsel-diff-")
    try:
        for rel, data in program.files.items():
            path = os.path.join(work, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        env = {k: v for k, v in os.environ.items() if k != "BRIMSELPATH"}
        env.update(program.env)
        try:
            p = subprocess.run([exe] + extra + args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            status, stdout, stderr = str(p.returncode).encode(), p.stdout, p.stderr
        except subprocess.TimeoutExpired:
            status, stdout, stderr = b"timeout", b"", b""
        # The program's own path appears in messages about the command line.
        result = {"status": status, "stdout": stdout.replace(exe.encode(), b"brimsel"),
                  "stderr": stderr.replace(exe.encode(), b"brimsel")}
        for rel, data in snapshot(work).items():
            result["file " + rel] = data
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


MAP_NAME = "differential-map.json"


def variants(args):
    """The case's own arguments, the same with -t added or taken out, and
    with a map when the case writes no trees and no map."""
    other = [a for a in args if a != "-t"] if "-t" in args else ["-t"] + args
    if any(a == "-t" or a.startswith("--tree-format") or a == "--map" for a in args):
        return [args, other]
    return [args, other, ["--map", MAP_NAME] + args]


def describe(a, b):
    lines = []
    for key in sorted(set(a) | set(b)):
        x, y = a.get(key), b.get(key)
        if x == y:
            continue
        if x is None or y is None:
            lines.append(f"  {key}: only in the {'first' if y is None else 'second'} run")
            continue
        diff = difflib.unified_diff(x.decode(errors="replace").splitlines(), y.decode(errors="replace").splitlines(),
                                    "first", "second", lineterm="", n=1)
        lines.append(f"  {key} differs:")
        lines += ["    " + d for d in list(diff)[:40]]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("brimsel")
    ap.add_argument("--reference", help="compare with this compiler instead of --no-shortcuts")
    ap.add_argument("--shard", default="0/1", help="I/N: every N-th program from the I-th")
    ap.add_argument("sources", nargs="+")
    opts = ap.parse_args()
    try:
        index, count = (int(x) for x in opts.shard.split("/"))
        assert 0 <= index < count
    except (ValueError, AssertionError):
        ap.error("--shard expects I/N with 0 <= I < N")
    exe = os.path.abspath(opts.brimsel)
    if opts.reference:
        second = (os.path.abspath(opts.reference), [])
    else:
        second = (exe, ["--no-shortcuts"])
    programs = collect(opts.sources)[index::count]
    differences = over_budget = 0
    for program in programs:
        for args in variants(program.args):
            a = run(exe, [], program, args)
            b = run(second[0], second[1], program, args)
            if a == b:
                continue
            if BUDGET_MESSAGE in a["stderr"] and BUDGET_MESSAGE in b["stderr"]:
                over_budget += 1
                print(f"not compared, both over the evaluation budget: {program.name} with {' '.join(args)}")
                continue
            differences += 1
            print(f"DIFFERENT: {program.name} with {' '.join(args)}\n{describe(a, b)}")
    runs = sum(len(variants(program.args)) for program in programs)
    print(f"{runs - differences - over_budget} of {runs} compilations agree, {over_budget} over the budget "
          f"({len(programs)} programs)")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
