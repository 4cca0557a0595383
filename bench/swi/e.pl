% Row i of an N x N table is the sum over j of (i * j rem 101) * (j rem 7);
% the sums are computed here, the model gets one bound per row.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..100000000: x;~n"),
    rows(1, N),
    format("solve satisfy;~n").

rows(I, N) :- I > N, !.
rows(I, N) :-
    row(I, 1, N, 0, S),
    format("constraint x[~d] <= ~d;~n", [I, S]),
    I1 is I + 1,
    rows(I1, N).

row(_, J, N, S, S) :- J > N, !.
row(I, J, N, Acc, S) :-
    Acc1 is Acc + ((I * J) rem 101) * (J rem 7),
    J1 is J + 1,
    row(I, J1, N, Acc1, S).
