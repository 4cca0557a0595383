#!/usr/bin/env python3
"""Checks the set of goals that `brimsel --solve --why` gives for a program
without solutions.

usage: check_why.py BRIMSEL PROGRAM.plz

The program is compiled with its map (--map) and solved with --why.  The
goals of the reported set are the model's constraint lines grouped by the
source span of their goal.  The check solves, with MiniZinc and Gecode:

- the model with only the set's constraints (and the lines that belong to
  no goal), which must have no solution;
- the same without each member in turn, which must have one.

It also requires the report to count its solver calls, fewer than ten per
member of the set.

Exit status: 0 pass, 1 fail, 77 skipped (minizinc or its gecode solver is
not installed).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from check_solutions import solver_missing

SKIP = 77
TIMEOUT = 120


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def span_text(span):
    text = "%s:%d.%d" % (span["file"], span["line"], span["column"])
    if span["end_line"] != span["line"]:
        return text + "-%d.%d" % (span["end_line"], span["end_column"])
    if span["end_column"] != span["column"]:
        return text + "-%d" % span["end_column"]
    return text


def solve(lines, keep, groups, work, libdir):
    """Solves the model keeping the constraint lines of the groups in
    `keep`; returns the MiniZinc status ("sat" or "unsat")."""
    dropped = {i for g, members in groups.items() if g not in keep
               for i in members}
    path = os.path.join(work, "subset.mzn")
    with open(path, "w") as f:
        for i, line in enumerate(lines):
            f.write(("" if i in dropped else line) + "\n")
    command = ["minizinc", "--solver", "gecode", path]
    if os.path.isdir(libdir):
        command[1:1] = ["-I", libdir]
    run = subprocess.run(command, capture_output=True, text=True,
                         timeout=TIMEOUT)
    if run.returncode != 0:
        fail("minizinc failed on a subset:\n" + run.stderr)
    return "unsat" if "=====UNSATISFIABLE=====" in run.stdout else "sat"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    brimsel, program = (os.path.abspath(a) for a in sys.argv[1:])
    libdir = os.path.join(os.path.dirname(brimsel), "lib")
    missing = solver_missing()
    if missing:
        print(missing + ": skipped")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        name = os.path.basename(program)
        shutil.copy(program, os.path.join(work, name))
        run = subprocess.run(
            [brimsel, "--solve", "--why", "--map", "map.json", "-o",
             "model.mzn", name],
            cwd=work, capture_output=True, text=True, timeout=TIMEOUT)
        if run.returncode != 0:
            fail("brimsel exited with %d:\n%s" % (run.returncode, run.stderr))
        if "search complete: no solution" not in run.stdout:
            fail("the search did not prove that there is no solution:\n"
                 + run.stdout)
        header = re.search(r"note: the model has no solution: .*\((\d+) "
                           r"solver calls?\)", run.stderr)
        if not header:
            fail("no report of the set and its solver calls:\n" + run.stderr)
        if "not proven minimal" in header.group(0):
            fail("the set is not proven minimal:\n" + run.stderr)
        calls = int(header.group(1))
        members = [m.group(1) for m in re.finditer(
            r"^(\S+): note: (?!declared as )", run.stderr, re.M)]

        with open(os.path.join(work, "map.json")) as f:
            model_map = json.load(f)
        with open(os.path.join(work, "model.mzn")) as f:
            lines = f.read().split("\n")
        constraint_lines = set()
        for section in model_map["sections"]:
            if section["kind"] == "constraint":
                constraint_lines.update(range(section["first"], section["last"] + 1))
        groups = {}
        for number, spans in enumerate(model_map["lines"], start=1):
            if number in constraint_lines and spans:
                key = span_text(model_map["spans"][spans[0]])
                groups.setdefault(key, []).append(number - 1)
        unknown = [m for m in members if m not in groups]
        if unknown:
            fail("reported goals without constraints: %s" % unknown)
        if not members:
            fail("no goal reported:\n" + run.stderr)

        if solve(lines, set(members), groups, work, libdir) != "unsat":
            fail("the reported set has a solution on its own")
        for m in members:
            if solve(lines, set(members) - {m}, groups, work, libdir) != "sat":
                fail("the set without %s still has no solution" % m)
        if calls >= 10 * len(members):
            fail("%d solver calls for %d goals" % (calls, len(members)))
    print("ok: %d goals, %d solver calls" % (len(members), calls))
    return 0


if __name__ == "__main__":
    sys.exit(main())
