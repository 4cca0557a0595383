#!/usr/bin/env python3
"""Writes one benchmark program of a scalable family to standard output.

    python3 bench/gen.py FAMILY N > prog.plz

The families, each a letter (or its long name):

  a  queens   N-queens over q[1..N]: two nested compile-time loops over the
              index pairs i < j post three disequalities per pair
  b  chain    a literal list [a[1], ..., a[N]] walked by a recursive
              predicate that posts a[i] < a[i+1]
  c  max      N two-clause choices in sequence (mx/3 on a[i], b[i], c[i]),
              each decided by the model variables
  d  nest     N choices nested inside one another: every first branch of a
              choice holds the next choice
  e  table    an N x N table of sums of products computed at compile time,
              one bound constraint per row
  f  upto     a list of 1..N built by a recursion, then walked to post a[i] >= 1
  g  sumr     a plain recursion that sums a[1..N] as it returns
  h  len      a list of N fresh variables made by a length-style recursion,
              each given a domain, neighbours ordered
  i  conj     one literal conjunction of N domain/3 declarations, each
              followed by a two-clause choice
  j  pick     a recursion with a two-clause choice in every step that
              collects a list, all different at the end
  k  facts    N facts, each looked up once by its key
  l  grid     a sudoku-like grid of side N * N: rows, columns and boxes built
              as lists by nested loops, all different each
  m  member   member/2 over a literal list of N values, for ten model
              variables
  n  answers  a compile-time loop whose clauses give 1..N as N answers,
              each going on to post a[i] >= 1

Every program is a single directive; its model ends with the solve item
written by the compiler.
"""

import sys

FAMILIES = {
    "a": "queens",
    "b": "chain",
    "c": "max",
    "d": "nest",
    "e": "table",
    "f": "upto",
    "g": "sumr",
    "h": "len",
    "i": "conj",
    "j": "pick",
    "k": "facts",
    "l": "grid",
    "m": "member",
    "n": "answers",
}


def queens(n):
    return f"""\
% N-queens: no two queens share a row or a diagonal.
int: n;
n = {n};
array[1..n] of var 1..n: q;

queens(I) :- I > n.
queens(I) :- I <= n, pairs(I, I + 1), queens(I + 1).

pairs(I, J) :- J > n.
pairs(I, J) :-
    J <= n,
    q[I] != q[J],
    q[I] + I != q[J] + J,
    q[I] - I != q[J] - J,
    pairs(I, J + 1).

:- queens(1).
"""


def chain(n):
    # Ten subscripts per line keep the literal list readable.
    items = [f"a[{i}]" for i in range(1, n + 1)]
    lines = [", ".join(items[k:k + 10]) for k in range(0, n, 10)]
    literal = ",\n    ".join(lines)
    return f"""\
% A strictly increasing sequence, posted by walking a literal list.
int: n;
n = {n};
array[1..n] of var 0..n: a;

increasing([X, Y | T]) :- X < Y, increasing([Y | T]).
increasing([_]).

:- increasing([
    {literal}
  ]).
"""


def max_(n):
    return f"""\
% c[i] is the larger of a[i] and b[i]: one choice per index.
int: n;
n = {n};
array[1..n] of var 0..9: a;
array[1..n] of var 0..9: b;
array[1..n] of var 0..9: c;

mx(X, Y, X) :- X >= Y.
mx(X, Y, Y) :- X < Y.

maxima(I) :- I > n.
maxima(I) :- I <= n, mx(a[I], b[I], c[I]), maxima(I + 1).

:- maxima(1).
"""


def nest(n):
    return f"""\
% Choices nested n deep: x[i] > 0 opens the choice on x[i + 1].
int: n;
n = {n};
array[1..n] of var 0..9: x;

nest(I) :- I > n.
nest(I) :- I <= n, pick(I).

pick(I) :- x[I] > 0, nest(I + 1).
pick(I) :- x[I] <= 0.

:- nest(1).
"""


def table(n):
    return f"""\
% Row i of the table is the sum over j of (i * j rem 101) * (j rem 7);
% every entry is computed at compile time, the model only gets the sums.
int: n;
n = {n};
array[1..n] of var 0..100000000: x;

rows(I) :- I > n.
rows(I) :- I <= n, row(I, 1, 0, S), x[I] <= S, rows(I + 1).

row(_, J, Acc, S) :- J > n, S = Acc.
row(I, J, Acc, S) :-
    J <= n,
    row(I, J + 1, Acc + rem(I * J, 101) * rem(J, 7), S).

:- rows(1).
"""


def upto(n):
    return f"""\
% A list of the indices 1..n built by a recursion, then walked: a[i] >= 1.
int: n;
n = {n};
array[1..n] of var 0..9: a;

upto(I, N, []) :- I > N.
upto(I, N, [I | T]) :- I <= N, upto(I + 1, N, T).

walk([]).
walk([I | T]) :- a[I] >= 1, walk(T).

:- upto(1, n, L), walk(L).
"""


def sumr(n):
    return f"""\
% The sum of a[1..n], built by a plain recursion as it returns.
int: n;
n = {n};
array[1..n] of var 0..9: a;
var 0..{9 * n}: total;

sumr(I, 0) :- I > n.
sumr(I, S) :- I <= n, sumr(I + 1, S1), S = a[I] + S1.

:- sumr(1, S), total = S.
"""


def len_(n):
    return f"""\
% A list of n fresh variables, each given a domain, neighbours ordered.
int: n;
n = {n};

len([], 0).
len([_ | T], N) :- N > 0, len(T, N - 1).

domains([]).
domains([X | T]) :- domain(X, 0, n), domains(T).

ordered([_]).
ordered([X, Y | T]) :- X < Y, ordered([Y | T]).

:- len(L, n), domains(L), ordered(L).
"""


def conj(n):
    goals = [f"domain(V{i}, 0, 9), mx(V{i}, a[{i}])" for i in range(1, n + 1)]
    body = ",\n   ".join(goals)
    return f"""\
% One long literal conjunction: each logic variable is declared with
% domain/3 and then takes part in a two-clause choice.
int: n;
n = {n};
array[1..n] of var 0..9: a;

mx(X, Y) :- X >= Y.
mx(X, Y) :- X < Y, Y - X <= 3.

:- {body}.
"""


def pick(n):
    return f"""\
% A two-clause choice in every step of a recursion that collects a list;
% the values collected are all different.
int: n;
n = {n};
array[1..n] of var 0..9: a;
array[1..n] of var 0..9: b;
array[1..n] of var 0..n: c;

include "alldifferent.mzn";

pick(X, Y) :- X >= Y.
pick(X, Y) :- X < Y.

collect(I, []) :- I > n.
collect(I, [c[I] | T]) :- I <= n, pick(a[I], b[I]), collect(I + 1, T).

:- collect(1, L), alldifferent(L).
"""


def facts(n):
    lines = [f"cost({k}, {(k * 7919) % 1000})." for k in range(1, n + 1)]
    table = "\n".join(lines)
    return f"""\
% A table of facts, each looked up once by its key in a compile-time loop.
int: n;
n = {n};
array[1..n] of var 0..1000: a;

{table}

bounds(I) :- I > n.
bounds(I) :- I <= n, cost(I, V), a[I] <= V, bounds(I + 1).

:- bounds(1).
"""


def grid(k):
    return f"""\
% A sudoku-like grid of side k * k: rows, columns and boxes are built as
% lists by nested loops, and the cells of each are all different.
int: k;
k = {k};
int: n;
n = {k * k};
array[1..n, 1..n] of var 1..n: g;

include "alldifferent.mzn";

row(R, C, []) :- C > n.
row(R, C, [g[R, C] | T]) :- C <= n, row(R, C + 1, T).

column(C, R, []) :- R > n.
column(C, R, [g[R, C] | T]) :- R <= n, column(C, R + 1, T).

% The cells of box (BR, BC) from offset I on, row by row.
box(BR, BC, I, []) :- I >= n.
box(BR, BC, I, [g[BR * k + I div k + 1, BC * k + rem(I, k) + 1] | T]) :-
    I < n, box(BR, BC, I + 1, T).

lines(I) :- I > n.
lines(I) :-
    I <= n,
    row(I, 1, R), alldifferent(R),
    column(I, 1, C), alldifferent(C),
    box((I - 1) div k, rem(I - 1, k), 0, B), alldifferent(B),
    lines(I + 1).

:- lines(1).
"""


def member(n):
    values = [str((v * 37) % (4 * n)) for v in range(1, n + 1)]
    lines = [", ".join(values[k:k + 10]) for k in range(0, n, 10)]
    literal = ",\n    ".join(lines)
    goals = ",\n   ".join(f"member(x[{i}], [\n    {literal}])"
                          for i in range(1, 11))
    return f"""\
% Each of ten model variables takes one value of a long literal list.
array[1..10] of var 0..{4 * n}: x;

member(X, [X | _]).
member(X, [_ | T]) :- member(X, T).

:- {goals}.
"""


def answers(n):
    return f"""\
% A loop over 1..n as the answers of one call, each going on to post a
% constraint: one choice between n branches.
int: n;
n = {n};
array[1..n] of var 0..9: a;

from(Lo, Hi, Lo) :- Lo <= Hi.
from(Lo, Hi, X) :- Lo < Hi, from(Lo + 1, Hi, X).

:- from(1, n, X), a[X] >= 1.
"""


WRITERS = {"a": queens, "b": chain, "c": max_, "d": nest, "e": table,
           "f": upto, "g": sumr, "h": len_, "i": conj, "j": pick,
           "k": facts, "l": grid, "m": member, "n": answers}


def family_key(name):
    if name in WRITERS:
        return name
    for key, long_name in FAMILIES.items():
        if name == long_name:
            return key
    raise KeyError(name)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen.py FAMILY N   (FAMILY: a-n or "
                         + ", ".join(FAMILIES.values()) + ")\n")
        return 2
    try:
        key = family_key(argv[1])
    except KeyError:
        sys.stderr.write(f"gen.py: unknown family `{argv[1]}'\n")
        return 2
    n = int(argv[2])
    if n < 2:
        sys.stderr.write("gen.py: N must be at least 2\n")
        return 2
    sys.stdout.write(WRITERS[key](n))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
