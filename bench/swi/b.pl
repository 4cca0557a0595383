% A strictly increasing sequence: the list [a[1], ..., a[N]] is built and
% walked pairwise.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..n: a;~n"),
    subscripts(1, N, L),
    increasing(L),
    format("solve satisfy;~n").

subscripts(I, N, []) :- I > N, !.
subscripts(I, N, [a(I) | T]) :-
    I1 is I + 1,
    subscripts(I1, N, T).

increasing([a(I), a(J) | T]) :- !,
    format("constraint a[~d] < a[~d];~n", [I, J]),
    increasing([a(J) | T]).
increasing([_]).
