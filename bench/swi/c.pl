% c[i] = max(a[i], b[i]) through one 0..1 choice variable per index, the
% choice being equivalent to a[i] >= b[i].
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    format("array[1..n] of var 0..9: b;~n"),
    format("array[1..n] of var 0..9: c;~n"),
    declarations(1, N),
    maxima(1, N),
    format("solve :: seq_search([~n"),
    searches(1, N),
    format("~n  ]) satisfy;~n").

% Three declarations to a line.
declarations(I, N) :- I > N, !, format("~n").
declarations(I, N) :-
    (   I =:= 1 -> true
    ;   I mod 3 =:= 1 -> format("~n")
    ;   format("  ")
    ),
    format("var 0..1: X~d;", [I]),
    I1 is I + 1,
    declarations(I1, N).

maxima(I, N) :- I > N, !.
maxima(I, N) :-
    format("constraint X~d = 0 -> c[~d] = a[~d];~n", [I, I, I]),
    format("constraint X~d = 0 <-> a[~d] >= b[~d];~n", [I, I, I]),
    format("constraint X~d = 1 -> c[~d] = b[~d];~n", [I, I, I]),
    I1 is I + 1,
    maxima(I1, N).

searches(I, N) :- I > N, !.
searches(I, N) :-
    (   I =:= 1 -> format("    ") ; format(",~n    ") ),
    format("int_search([X~d], input_order, indomain_min, complete)", [I]),
    I1 is I + 1,
    searches(I1, N).
