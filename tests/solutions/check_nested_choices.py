#!/usr/bin/env python3
"""Compares the solutions of random nested-choice programs with brute force.

usage: check_nested_choices.py BRIMSEL LIBDIR [COUNT [SEED]]

A fixed seed makes COUNT small programs (default 150): three model
variables over 0..2 and a few predicates of two arguments, each of one to
three clauses. A clause body is a conjunction of comparisons of its
arguments with constants or with each other, of calls to later
predicates, so the calls nest but never recurse, and now and then of a
disjunction (T, L ; not T, R) of two such conjunctions. Most predicates choose
between their clauses by a test in the first clause and its negation in
the others, the shape that equivalence recognition rewrites, and nested
calls put such choices inside one another.

Each program is compiled, its model is solved for all solutions with
`minizinc --solver gecode -a`, and the solutions, projected on the three
variables, must be exactly the assignments under which the directive
holds, computed here from the clauses themselves. A directive that fails
at compile time must be one that brute force finds no solution for.

Exit status: 0 pass, 1 fail, 77 skipped (minizinc or its gecode solver is
not installed).
"""

import concurrent.futures
import itertools
import os
import random
import subprocess
import sys
import tempfile

from check_solutions import (SKIP, freeze, parse_json_output, project,
                             solver_missing)

VARIABLES = ("a", "b", "c")
DOMAIN = range(3)
PARAMS = ("A", "B")
NEGATION = {"=": "!=", "!=": "=", "<": ">=", ">=": "<", "<=": ">", ">": "<="}
HOLDS = {
    "=": lambda x, y: x == y,
    "!=": lambda x, y: x != y,
    "<": lambda x, y: x < y,
    "<=": lambda x, y: x <= y,
    ">": lambda x, y: x > y,
    ">=": lambda x, y: x >= y,
}


# --- Programs ---------------------------------------------------------------
# A literal is ("cmp", op, left, right), where left and right are a
# parameter name or an integer, ("call", predicate, (arg, arg)), or
# ("or", literals, literals), a disjunction of two conjunctions.

def random_test(rng):
    left = rng.choice(PARAMS)
    if rng.random() < 0.25:
        right = PARAMS[1 - PARAMS.index(left)]
    else:
        right = rng.choice(DOMAIN)
    return ("cmp", rng.choice(sorted(HOLDS)), left, right)


def random_program(rng):
    count = rng.randint(2, 4)
    predicates = []
    for index in range(count):
        def random_literal():
            if index + 1 < count and rng.random() < 0.6:
                callee = rng.randrange(index + 1, count)
                return ("call", callee,
                        tuple(rng.choice(PARAMS) for _ in PARAMS))
            return random_test(rng)

        clauses = []
        for _ in range(rng.randint(1, 3)):
            body = []
            for _ in range(rng.choice((0, 1, 1, 2))):
                if rng.random() < 0.15:
                    # (T, L ; not T, R): a choice inside the clause.
                    _, op, left, right = test = random_test(rng)
                    body.append(("or", [test, random_literal()],
                                 [("cmp", NEGATION[op], left, right),
                                  random_literal()]))
                else:
                    body.append(random_literal())
            clauses.append(body)
        if len(clauses) > 1 and rng.random() < 0.7:
            test = random_test(rng)
            _, op, left, right = test
            clauses[0].insert(0, test)
            for body in clauses[1:]:
                body.insert(0, ("cmp", NEGATION[op], left, right))
        predicates.append(clauses)
    goals = [(0, tuple(rng.sample(VARIABLES, 2)))]
    if rng.random() < 0.5:
        goals.append((rng.randrange(count),
                      tuple(rng.choice(VARIABLES) for _ in PARAMS)))
    return predicates, goals


def literal_text(literal):
    if literal[0] == "cmp":
        _, op, left, right = literal
        return "%s %s %s" % (left, op, right)
    if literal[0] == "or":
        return "(%s)" % " ; ".join(", ".join(literal_text(lit) for lit in side)
                                   for side in literal[1:])
    _, callee, args = literal
    return "p%d(%s)" % (callee, ", ".join(args))


def program_text(predicates, goals):
    lines = ["var %d..%d: %s;" % (DOMAIN[0], DOMAIN[-1], v) for v in VARIABLES]
    for index, clauses in enumerate(predicates):
        for body in clauses:
            head = "p%d(%s)" % (index, ", ".join(PARAMS))
            if body:
                lines.append("%s :- %s." % (head, ", ".join(
                    literal_text(lit) for lit in body)))
            else:
                lines.append(head + ".")
    lines.append(":- %s." % ", ".join(
        "p%d(%s)" % (p, ", ".join(args)) for p, args in goals))
    return "\n".join(lines) + "\n"


# --- Meaning ----------------------------------------------------------------

def holds(predicates, index, values):
    env = dict(zip(PARAMS, values))

    def value(x):
        return env[x] if isinstance(x, str) else x

    def literal_holds(literal):
        if literal[0] == "cmp":
            _, op, left, right = literal
            return HOLDS[op](value(left), value(right))
        if literal[0] == "or":
            return any(all(literal_holds(lit) for lit in side)
                       for side in literal[1:])
        _, callee, args = literal
        return holds(predicates, callee, tuple(env[a] for a in args))

    return any(all(literal_holds(lit) for lit in body)
               for body in predicates[index])


def expected_solutions(predicates, goals):
    solutions = set()
    for values in itertools.product(DOMAIN, repeat=len(VARIABLES)):
        env = dict(zip(VARIABLES, values))
        if all(holds(predicates, p, tuple(env[a] for a in args))
               for p, args in goals):
            solutions.add(freeze(env))
    return solutions


# --- Checking ---------------------------------------------------------------

def check(brimsel, libdir, work, number, text, expected):
    """None when the program's model has exactly the expected solutions,
    otherwise the reason why not."""
    source = os.path.join(work, "p%d.plz" % number)
    model = os.path.join(work, "p%d.mzn" % number)
    with open(source, "w") as f:
        f.write(text)
    run = subprocess.run([brimsel, "-o", model, source], cwd=work,
                         capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        if "false in decision tree" in run.stderr and not expected:
            return None
        return "brimsel exited with %d:\n%s" % (run.returncode, run.stderr)
    solved = subprocess.run(
        ["minizinc", "--solver", "gecode", "--output-mode", "json", "-a",
         "-I", libdir, model], cwd=work, capture_output=True, text=True,
        timeout=60)
    if solved.returncode != 0:
        return "minizinc exited with %d:\n%s" % (solved.returncode,
                                                 solved.stderr)
    found, status = parse_json_output(solved.stdout)
    if status not in ("==========", "=====UNSATISFIABLE====="):
        return "search did not complete (status %r)" % status
    actual = {freeze(project(s)) for s in found}
    if actual != expected:
        with open(model) as f:
            return ("missing %s\nunexpected %s\nmodel:\n%s"
                    % (sorted(expected - actual), sorted(actual - expected),
                       f.read()))
    return None


def main():
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    brimsel, libdir = (os.path.abspath(a) for a in sys.argv[1:3])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 25
    missing = solver_missing()
    if missing:
        print(missing + ": skipped")
        return SKIP

    rng = random.Random(seed)
    programs = [random_program(rng) for _ in range(count)]
    failures = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = [(program_text(*p), expected_solutions(*p)) for p in programs]
        results = pool.map(lambda n: check(brimsel, libdir, work, n, *jobs[n]),
                           range(count))
        for number, reason in enumerate(results):
            if reason is not None:
                failures += 1
                print("FAIL: program %d:\n%s%s\n" % (number, jobs[number][0],
                                                      reason))
    if failures:
        print("%d of %d programs gave wrong solutions" % (failures, count))
        return 1
    print("ok: %d programs" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
