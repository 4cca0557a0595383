% Annotations that models written by brimsel may carry. Include this file
% (include "brimsel.mzn"; in the program) so that a stock MiniZinc accepts
% them; solvers that know nothing of them simply ignore annotations.
annotation indexical_min(var int: v, var int: x);
annotation indexical_max(var int: v, var int: x);
annotation indexical_card(var int: v, var int: x);
annotation indexical_dom_nth(var int: v, var int: x, var int: n);
annotation store(var bool: flag, ann: a, ann: b);
annotation retrieve(ann: a, ann: b);
