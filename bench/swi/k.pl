% A table of N facts, each looked up once by its key.
:- ensure_loaded(common).

:- dynamic cost/2.

main :-
    size_argument(N),
    forall(between(1, N, K), (V is K * 7919 mod 1000, assertz(cost(K, V)))),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..1000: a;~n"),
    bounds(1, N),
    format("solve satisfy;~n").

bounds(I, N) :- I > N, !.
bounds(I, N) :-
    cost(I, V),
    format("constraint a[~d] <= ~d;~n", [I, V]),
    I1 is I + 1,
    bounds(I1, N).
