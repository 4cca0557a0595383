% A list of N fresh variables, each given a domain, neighbours ordered.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    length(L, N),
    number_vars(L, 1),
    declare_vars(1, N, 0, N),
    ordered(L),
    format("solve satisfy;~n").

number_vars([], _).
number_vars([I | T], I) :- I1 is I + 1, number_vars(T, I1).

ordered([_]).
ordered([X, Y | T]) :- format("constraint X~d < X~d;~n", [X, Y]), ordered([Y | T]).
