% Annotations that models written by brimsel may carry. Include this file
% (include "brimsel.mzn"; in the program) so that a stock MiniZinc accepts
% them; solvers that know nothing of them simply ignore annotations.

% Domain queries: the first argument stands for the answer about the
% second, a variable, an element of an array (a[i], g[i, j]) or a whole
% array of any number of dimensions.
annotation indexical_min(var int: v, var int: x);
annotation indexical_min(var int: v, array[$X] of var int: x);
annotation indexical_max(var int: v, var int: x);
annotation indexical_max(var int: v, array[$X] of var int: x);
annotation indexical_card(var int: v, var int: x);
annotation indexical_card(var int: v, array[$X] of var int: x);
% The n-th value of the domain; n is an integer, an integer expression or
% the float that compile-time arithmetic made of it.
annotation indexical_dom_nth(var int: v, var int: x, var int: n);
annotation indexical_dom_nth(var int: v, array[$X] of var int: x, var int: n);
annotation indexical_dom_nth(var int: v, var int: x, var float: n);
annotation indexical_dom_nth(var int: v, array[$X] of var int: x, var float: n);

% Store and retrieve items: the two arguments are whatever the program
% wrote, each a value or variable of any type, or an array of them.
annotation store(var bool: flag, any $T: a, any $U: b);
annotation store(var bool: flag, array[$X] of any $T: a, any $U: b);
annotation store(var bool: flag, any $T: a, array[$Y] of any $U: b);
annotation store(var bool: flag, array[$X] of any $T: a, array[$Y] of any $U: b);
annotation retrieve(any $T: a, any $U: b);
annotation retrieve(array[$X] of any $T: a, any $U: b);
annotation retrieve(any $T: a, array[$Y] of any $U: b);
annotation retrieve(array[$X] of any $T: a, array[$Y] of any $U: b);
