% A two-clause choice in every step of a recursion that collects a list,
% all different at the end.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    format("array[1..n] of var 0..9: b;~n"),
    format("array[1..n] of var 0..n: c;~n"),
    format("include \"alldifferent.mzn\";~n"),
    declare_vars(1, N, 0, 1),
    collect(1, N, L),
    format("constraint alldifferent(["),
    write_items(L, "c[~d]"),
    format("]);~n"),
    search_vars(1, N).

collect(I, N, []) :- I > N, !.
collect(I, N, [[I] | T]) :-
    format("constraint X~d = 0 <-> a[~d] >= b[~d];~n", [I, I, I]),
    I1 is I + 1,
    collect(I1, N, T).
