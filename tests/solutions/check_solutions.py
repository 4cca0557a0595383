#!/usr/bin/env python3
"""Solves one example program and compares its solutions with a known set.

usage: check_solutions.py BRIMSEL LIBDIR EXAMPLE.plz [OPTION...]

The example is compiled with brimsel (given the OPTIONs), the model is solved with
`minizinc --solver gecode`, and every solution is projected on the
program's own variables (the compiler's generated variables all have names
beginning with X).  The projected solutions are compared with a set computed
here by brute force over the same puzzle, written without brimsel, or with a
hand-checked list where brute force would be slow.

Satisfaction problems are solved for all solutions; optimisation problems
for the optimum, which must be proved and must be one of the optimal
solutions found by brute force.

Exit status: 0 pass, 1 fail, 77 skipped (minizinc or its gecode solver is
not installed).
"""

import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SOLVE_TIMEOUT = 240


# --- Expected solutions -----------------------------------------------------
# Each function returns a list of dicts from variable name to value (a list
# value for an array).  For an optimisation case it returns the optimum and
# the list of all optimal solutions.

def queens():
    sols = []
    for q in itertools.permutations(range(1, 9)):
        if all(abs(q[i] - q[j]) != j - i
               for i in range(8) for j in range(i + 1, 8)):
            sols.append({"q": list(q)})
    assert len(sols) == 92
    return sols


def send_more_money():
    # The well-known unique solution, checked here rather than searched for.
    sol = dict(s=9, e=5, n=6, d=7, m=1, o=0, r=8, y=2)

    def word(letters):
        return int("".join(str(sol[c]) for c in letters))

    assert word("send") + word("more") == word("money")
    assert len(set(sol.values())) == 8
    return [sol]


def magic_square():
    lines = [(0, 1, 2), (3, 4, 5), (6, 7, 8), (0, 3, 6), (1, 4, 7),
             (2, 5, 8), (0, 4, 8), (2, 4, 6)]
    sols = []
    for sq in itertools.permutations(range(1, 10)):
        if all(sum(sq[c] for c in line) == 15 for line in lines):
            sols.append({"sq": list(sq)})
    return sols


def graph_colouring():
    borders = [(1, 2), (1, 3), (2, 3), (2, 4), (3, 4), (3, 5), (4, 5),
               (4, 6), (5, 6), (5, 7), (6, 7)]
    return [{"colour": list(c)}
            for c in itertools.product(range(1, 4), repeat=7)
            if all(c[a - 1] != c[b - 1] for a, b in borders)]


def meeting():
    free = [{1, 2, 4, 5, 7}, {2, 3, 5, 7, 8}, {1, 3, 5, 6, 7}]
    rooms = {1: {1, 2, 3}, 2: {5, 6}, 3: {4, 7, 8}}
    return [{"hour": h, "room": r}
            for h in range(1, 9) for r in range(1, 4)
            if all(h in f for f in free) and h in rooms[r]]


def graceful():
    sols = []
    for node in itertools.permutations(range(5)):
        edge = [abs(node[i] - node[i + 1]) for i in range(4)]
        if sorted(edge) == [1, 2, 3, 4]:
            sols.append({"node": list(node), "edge": edge})
    return sols


def digits():
    return [{"n": n} for n in range(100, 1000)
            if n % 7 == 0 and sum(map(int, str(n))) == 10]


def staircase():
    return [{"step": list(s)}
            for s in itertools.product(range(10), repeat=5)
            if all(1 <= s[i + 1] - s[i] <= 3 for i in range(4))
            and sum(s) == 20]


def backpack():
    weights, values, capacity = [12, 2, 1, 1, 4], [4, 2, 1, 2, 10], 15
    feasible = []
    for take in itertools.product((0, 1), repeat=5):
        if sum(w * t for w, t in zip(weights, take)) <= capacity:
            value = sum(v * t for v, t in zip(values, take))
            feasible.append({"take": list(take), "value": value})
    best = max(s["value"] for s in feasible)
    return best, [s for s in feasible if s["value"] == best]


def scheduling():
    durations = [3, 2, 4, 1]
    feasible = []
    for start in itertools.product(range(13), repeat=4):
        if start[0] + durations[0] > start[2] or start[1] < 5:
            continue
        if all(start[i] + durations[i] <= start[j]
               or start[j] + durations[j] <= start[i]
               for i in range(4) for j in range(i + 1, 4)):
            end = max(s + d for s, d in zip(start, durations))
            feasible.append({"start": list(start), "makespan": end})
    best = min(s["makespan"] for s in feasible)
    return best, [s for s in feasible if s["makespan"] == best]


def coins():
    values, amount = [1, 2, 5, 10, 20, 50], 68
    ways = []

    def pay(kind, left, counts):
        if kind < 0:
            if left == 0:
                ways.append(counts[::-1])
            return
        for k in range(left // values[kind] + 1):
            pay(kind - 1, left - k * values[kind], counts + [k])

    pay(len(values) - 1, amount, [])
    best = min(sum(w) for w in ways)
    return best, [{"pieces": w, "coins": best} for w in ways
                  if sum(w) == best]


def sudoku():
    rows = ["53..7....", "6..195...", ".98....6.", "8...6...3", "4..8.3..1",
            "7...2...6", ".6....28.", "...419..5", "....8..79"]
    grid = [[int(c) if c != "." else 0 for c in row] for row in rows]
    sols = []

    def fits(r, c, v):
        box = [grid[i][j] for i in range(r - r % 3, r - r % 3 + 3)
               for j in range(c - c % 3, c - c % 3 + 3)]
        return (v not in grid[r] and v not in (row[c] for row in grid)
                and v not in box)

    def fill(cell):
        if cell == 81:
            sols.append({"g": [row[:] for row in grid]})
            return
        r, c = divmod(cell, 9)
        if grid[r][c]:
            fill(cell + 1)
            return
        for v in range(1, 10):
            if fits(r, c, v):
                grid[r][c] = v
                fill(cell + 1)
                grid[r][c] = 0

    fill(0)
    return sols


# example name: (kind, expected solutions)
# kind is "all" (all solutions), "min" or "max" (the objective's optimum).
# Regression programs (tests/solutions/programs).

def domain_kept():
    return [{"x": v} for v in range(2, 5)]


def domain_intersection():
    return [{"y": v} for v in range(5, 11)]


def domain_unsatisfiable():
    return []


def implication_chain():
    return [{"x": x, "y": y, "z": z}
            for x, y, z in itertools.product((0, 1), repeat=3)
            if not (x == 1 and y == 1 and z == 0)]


def equations():
    sols = []
    for n, x, y in itertools.product(range(21), range(6), range(6)):
        g11, g22, g12 = max(x, y) - 2, min(x, y), n % 4
        if n % 7 == 0 and abs(x - y) in (0, 3) and 0 <= g11 <= 3 \
                and g22 <= 3:
            for g21 in range(4):
                sols.append({"n": n, "x": x, "y": y,
                             "g": [[g11, g12], [g21, g22]]})
    return sols


def nested_tiers():
    return [{"x": x, "price": 1 if x < 10 else 2 if x < 20 else 3}
            for x in range(30)]


def nested_inner_test():
    return [{"a": a, "b": b} for a, b in itertools.product((0, 1), repeat=2)]


def objective_substituted():
    feasible = [{"x": x, "y": y} for x in range(3, 10) for y in range(x, 10)]
    best = min(s["x"] + s["y"] for s in feasible)
    return best, [s for s in feasible if s["x"] + s["y"] == best]


def findall_edges():
    edges = [(1, 2), (1, 3), (2, 3), (3, 4), (4, 5), (2, 5)]
    return [{"colour": list(c)}
            for c in itertools.product(range(1, 4), repeat=5)
            if all(c[a - 1] != c[b - 1] for a, b in edges)]


def lists_model():
    return [{"v": list(v), "i": i}
            for v in itertools.product(range(5), repeat=4)
            for i in range(1, 5)
            if sum(v) == 8 and max(v) == 3 and v[i - 1] == 0]


CASES = {
    "queens": ("all", queens),
    "send_more_money": ("all", send_more_money),
    "magic_square": ("all", magic_square),
    "graph_colouring": ("all", graph_colouring),
    "meeting": ("all", meeting),
    "graceful": ("all", graceful),
    "digits": ("all", digits),
    "staircase": ("all", staircase),
    "backpack": ("max", backpack),
    "scheduling": ("min", scheduling),
    "coins": ("min", coins),
    "sudoku": ("all", sudoku),
    "domain_kept": ("all", domain_kept),
    "domain_intersection": ("all", domain_intersection),
    "domain_unsatisfiable": ("all", domain_unsatisfiable),
    "implication_chain": ("all", implication_chain),
    "equations": ("all", equations),
    "nested_tiers": ("all", nested_tiers),
    "nested_inner_test": ("all", nested_inner_test),
    "objective_substituted": ("min", objective_substituted),
    "findall_edges": ("all", findall_edges),
    "lists_model": ("all", lists_model),
}


# --- Running the tools ------------------------------------------------------

def freeze(solution):
    """A hashable, printable form of a projected solution."""
    def frozen(v):
        # An array of several dimensions is a list of lists.
        return tuple(frozen(e) for e in v) if isinstance(v, list) else v
    return tuple(sorted((k, frozen(v)) for k, v in solution.items()))


def project(solution):
    """Keeps the program's own variables: drops the generated X names and
    MiniZinc's own entries such as _objective."""
    return {k: v for k, v in solution.items()
            if not k.startswith("X") and not k.startswith("_")}


def parse_json_output(text):
    """Splits MiniZinc's JSON output into solutions; returns them with the
    final status line ('==========' when the search was complete)."""
    solutions, chunk, status = [], [], None
    for line in text.splitlines():
        if line == "----------":
            solutions.append(json.loads("\n".join(chunk)))
            chunk = []
        elif line.startswith("====="):
            status = line
        else:
            chunk.append(line)
    return solutions, status


def solver_missing():
    """Why models cannot be solved here (no minizinc, or no Gecode solver
    in it), or None."""
    if shutil.which("minizinc") is None:
        return "minizinc not found"
    solvers = subprocess.run(["minizinc", "--solvers"], capture_output=True,
                             text=True).stdout
    if "gecode" not in solvers.lower():
        return "minizinc has no gecode solver"
    return None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def show(solutions, limit=5):
    lines = ["    " + str(dict(s)) for s in sorted(solutions)[:limit]]
    if len(solutions) > limit:
        lines.append("    ... %d more" % (len(solutions) - limit))
    return "\n".join(lines)


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    brimsel, libdir, example = (os.path.abspath(a) for a in sys.argv[1:4])
    options = sys.argv[4:]
    name = os.path.splitext(os.path.basename(example))[0]
    if name not in CASES:
        fail("no expected solutions for example %r" % name)
    kind, expected_of = CASES[name]

    missing = solver_missing()
    if missing:
        print(missing + ": skipped")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        model = os.path.join(work, name + ".mzn")
        run = subprocess.run([brimsel, *options, "-o", model, example],
                             cwd=work, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            fail("brimsel exited with %d:\n%s" % (run.returncode, run.stderr))

        command = ["minizinc", "--solver", "gecode", "--output-mode", "json"]
        if os.path.isdir(libdir):
            command += ["-I", libdir]
        command += ["-a"] if kind == "all" else ["--output-objective"]
        command.append(model)
        try:
            solved = subprocess.run(command, cwd=work, capture_output=True,
                                    text=True, timeout=SOLVE_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("minizinc did not finish within %d s" % SOLVE_TIMEOUT)
        if solved.returncode != 0:
            with open(model) as f:
                fail("minizinc exited with %d:\n%s\nmodel:\n%s"
                     % (solved.returncode, solved.stderr, f.read()))
        found, status = parse_json_output(solved.stdout)

    if kind == "all":
        expected = {freeze(s) for s in expected_of()}
        projected = [freeze(project(s)) for s in found]
        actual = set(projected)
        if status not in ("==========", "=====UNSATISFIABLE====="):
            fail("search did not complete (status %r)" % status)
        missing, extra = expected - actual, actual - expected
        if missing or extra:
            fail("%d solutions expected, %d found\nmissing:\n%s\nunexpected:"
                 "\n%s" % (len(expected), len(actual), show(missing),
                           show(extra)))
        # Every choice in these programs is decided by the program's own
        # variables, so each of its solutions must be found once; a repeat
        # means that a generated choice variable was left free.
        if len(projected) != len(actual):
            fail("%d solutions found, of which only %d differ in the "
                 "program's variables" % (len(projected), len(actual)))
        print("ok: %d solutions" % len(actual))
    else:
        best, optimal = expected_of()
        if status != "==========":
            fail("optimum not proved (status %r)" % status)
        if not found:
            fail("no solution found")
        last = found[-1]
        objective = last.get("_objective")
        if objective != best:
            fail("objective %r, expected %r" % (objective, best))
        if freeze(project(last)) not in {freeze(s) for s in optimal}:
            fail("the final solution %s is not among the optimal ones:\n%s"
                 % (project(last), show({freeze(s) for s in optimal})))
        print("ok: optimum %d" % best)
    return 0


if __name__ == "__main__":
    sys.exit(main())
