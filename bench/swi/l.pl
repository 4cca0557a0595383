% A sudoku-like grid of side K * K: the cells of every row, column and
% box are all different.
:- ensure_loaded(common).

main :-
    size_argument(K),
    N is K * K,
    format("int: k;~nk = ~d;~nint: n;~nn = ~d;~n", [K, N]),
    format("array[1..n, 1..n] of var 1..n: g;~n"),
    format("include \"alldifferent.mzn\";~n"),
    lines(1, K, N),
    format("solve satisfy;~n").

lines(I, _, N) :- I > N, !.
lines(I, K, N) :-
    findall([I, C], between(1, N, C), Row),
    alldifferent(Row),
    findall([R, I], between(1, N, R), Column),
    alldifferent(Column),
    BR is (I - 1) // K,
    BC is (I - 1) mod K,
    Last is N - 1,
    findall([R, C], (between(0, Last, J), R is BR * K + J // K + 1, C is BC * K + J mod K + 1), Box),
    alldifferent(Box),
    I1 is I + 1,
    lines(I1, K, N).

alldifferent(Cells) :-
    format("constraint alldifferent(["),
    write_items(Cells, "g[~d, ~d]"),
    format("]);~n").
