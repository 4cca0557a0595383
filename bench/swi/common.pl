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
