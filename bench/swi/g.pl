% The sum of a[1..N], collected by a plain recursion as it returns.
:- ensure_loaded(common).

main :-
    size_argument(N),
    format("int: n;~nn = ~d;~n", [N]),
    format("array[1..n] of var 0..9: a;~n"),
    Top is 9 * N,
    format("var 0..~d: total;~n", [Top]),
    sumr(1, N, S),
    format("constraint total = "),
    write_items_sep(S),
    format(";~nsolve satisfy;~n").

sumr(I, N, []) :- I > N, !.
sumr(I, N, [I | S1]) :- I1 is I + 1, sumr(I1, N, S1).

write_items_sep([I]) :- !, format("a[~d]", [I]).
write_items_sep([I | T]) :- format("a[~d] + ", [I]), write_items_sep(T).
