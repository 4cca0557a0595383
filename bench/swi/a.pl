% N-queens over q[1..N]: three disequalities for every pair i < j.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 1..n: q;~n"),
    queens(1, N),
    format("solve satisfy;~n").

queens(I, N) :- I > N, !.
queens(I, N) :-
    J is I + 1,
    pairs(I, J, N),
    I1 is I + 1,
    queens(I1, N).

pairs(_, J, N) :- J > N, !.
pairs(I, J, N) :-
    format("constraint q[~d] != q[~d];~n", [I, J]),
    format("constraint q[~d] + ~d != q[~d] + ~d;~n", [I, I, J, J]),
    format("constraint q[~d] - ~d != q[~d] - ~d;~n", [I, I, J, J]),
    J1 is J + 1,
    pairs(I, J1, N).
