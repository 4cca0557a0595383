% Each of ten model variables takes one of N values: one 0..N-1 choice
% variable per model variable, each value tied to one choice.
:- ensure_loaded(common).

main :-
    size_argument(N),
    Top is 4 * N,
    format("array[1..10] of var 0..~d: x;~n", [Top]),
    Last is N - 1,
    declare_vars(1, 10, 0, Last),
    findall(V, (between(1, N, I), V is I * 37 mod Top), Values),
    forall(between(1, 10, X), values(Values, 0, X)),
    search_vars(1, 10).

values([], _, _).
values([V | T], J, X) :-
    format("constraint X~d = ~d -> ~d = x[~d];~n", [X, J, V, X]),
    J1 is J + 1,
    values(T, J1, X).
