include "alldifferent.mzn";
array[1..3] of var 1..3: q;
constraint alldifferent(q);
solve satisfy;
