% One long conjunction: N variables with the domain 0..9, each in a
% two-clause choice against a[i], one 0..1 choice variable per choice.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    N2 is 2 * N,
    N1 is N + 1,
    declare_run(1, N, 0, 9, 0),
    declare_run(N1, N2, 0, 1, N),
    format("~n"),
    choices(1, N),
    search_vars(N1, N2).

choices(I, N) :- I > N, !.
choices(I, N) :-
    C is N + I,
    format("constraint X~d = 0 <-> X~d >= a[~d];~n", [C, I, I]),
    format("constraint X~d = 1 -> a[~d] - X~d <= 3;~n", [C, I, I]),
    I1 is I + 1,
    choices(I1, N).
