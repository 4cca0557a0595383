% Choices nested N deep: choice k is open only when every outer choice
% took its first branch, and then it is equivalent to x[k] > 0.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: x;~n"),
    declarations(1, N),
    levels(1, N),
    rejects(2, N),
    format("solve :: seq_search([~n"),
    searches(1, N),
    format("~n  ]) satisfy;~n").

declarations(I, N) :- I > N, !, format("~n").
declarations(I, N) :-
    (   I =:= 1 -> true
    ;   I mod 3 =:= 1 -> format("~n")
    ;   format("  ")
    ),
    format("var 0..1: X~d;", [I]),
    I1 is I + 1,
    declarations(I1, N).

levels(K, N) :- K > N, !.
levels(1, N) :- !,
    format("constraint X1 = 0 <-> x[1] > 0;~n"),
    levels(2, N).
levels(K, N) :-
    format("constraint "),
    K1 is K - 1,
    conjunction(1, K1, " /\\ ", 0),
    format(" -> (X~d = 0 <-> x[~d] > 0);~n", [K, K]),
    K2 is K + 1,
    levels(K2, N).

% Choice k is fixed to 0 when some outer choice left its first branch.
rejects(K, N) :- K > N, !.
rejects(K, N) :-
    format("constraint "),
    K1 is K - 1,
    conjunction(1, K1, " \\/ ", 1),
    format(" -> X~d = 0;~n", [K]),
    K2 is K + 1,
    rejects(K2, N).

% X1 = V Op X2 = V Op ... Op Xlast = V
conjunction(I, Last, Op, V) :-
    format("X~d = ~d", [I, V]),
    (   I < Last
    ->  format(Op),
        I1 is I + 1,
        conjunction(I1, Last, Op, V)
    ;   true
    ).

searches(I, N) :- I > N, !.
searches(I, N) :-
    (   I =:= 1 -> format("    ") ; format(",~n    ") ),
    format("int_search([X~d], input_order, indomain_min, complete)", [I]),
    I1 is I + 1,
    searches(I1, N).
