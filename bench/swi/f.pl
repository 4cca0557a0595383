% A list of the indices 1..N built by a recursion, then walked: a[i] >= 1.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    upto(1, N, L),
    walk(L),
    format("solve satisfy;~n").

upto(I, N, []) :- I > N, !.
upto(I, N, [I | T]) :- I1 is I + 1, upto(I1, N, T).

walk([]).
walk([I | T]) :- format("constraint a[~d] >= 1;~n", [I]), walk(T).
