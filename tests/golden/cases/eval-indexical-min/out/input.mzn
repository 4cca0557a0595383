include "brimsel.mzn";
var 1..10: x;
var 1..10: X1;
constraint X1 + 1 < 5;
solve :: seq_search([
    indexical_min(X1, x)
  ]) satisfy;
