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


WRITERS = {"a": queens, "b": chain, "c": max_, "d": nest, "e": table}


def family_key(name):
    if name in WRITERS:
        return name
    for key, long_name in FAMILIES.items():
        if name == long_name:
            return key
    raise KeyError(name)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen.py FAMILY N   (FAMILY: a-e or "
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
