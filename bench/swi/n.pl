% A loop over 1..N as the answers of one call, each going on to post a
% constraint: one choice between N branches.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    M is N - 1,
    format("var 0..~d: X1;~n", [M]),
    forall(from(1, N, X), branch(X)),
    search_vars(1, 1).

from(Lo, Hi, Lo) :- Lo =< Hi.
from(Lo, Hi, X) :- Lo < Hi, Lo1 is Lo + 1, from(Lo1, Hi, X).

branch(X) :- V is X - 1, format("constraint X1 = ~d -> a[~d] >= 1;~n", [V, X]).
