% Shared by the hand-written generators: the size argument.
%
%     swipl -q -g main -t halt FAMILY.pl -- N > model.mzn

size_argument(N) :-
    current_prolog_flag(argv, Argv),
    (   last(Argv, A), atom_number(A, N), integer(N), N >= 2
    ->  true
    ;   format(user_error, "usage: swipl -q -g main -t halt FILE.pl -- N~n", []),
        halt(2)
    ).

% Declarations of the generated variables XFrom..XTo with the domain
% Lo..Hi, three to a line.
declare_vars(From, To, Lo, Hi) :-
    declare_run(From, To, Lo, Hi, 0),
    format("~n").

% The same without the line's end, Count declarations being written
% before: runs of different domains follow one another on the lines.
declare_run(From, To, _, _, _) :- From > To, !.
declare_run(From, To, Lo, Hi, Count) :-
    (   Count =:= 0 -> true
    ;   Count mod 3 =:= 0 -> format("~n")
    ;   format("  ")
    ),
    format("var ~d..~d: X~d;", [Lo, Hi, From]),
    From1 is From + 1,
    Count1 is Count + 1,
    declare_run(From1, To, Lo, Hi, Count1).

% The solve item with a sequential search over XFrom..XTo, one at a time.
search_vars(From, To) :-
    format("solve :: seq_search([~n"),
    search_vars_(From, From, To),
    format("~n  ]) satisfy;~n").

search_vars_(_, I, To) :- I > To, !.
search_vars_(First, I, To) :-
    (   I =:= First -> format("    ") ; format(",~n    ") ),
    format("int_search([X~d], input_order, indomain_min, complete)", [I]),
    I1 is I + 1,
    search_vars_(First, I1, To).

% Items separated by ", ", each written by format with its arguments.
write_items([], _).
write_items([X], Format) :- !, format(Format, X).
write_items([X | T], Format) :- format(Format, X), format(", "), write_items(T, Format).
