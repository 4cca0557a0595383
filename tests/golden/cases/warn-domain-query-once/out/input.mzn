include "brimsel.mzn";
var 1..5: x;
var 1..5: y;
var 1..5: X1;  var 1..5: X2;  var 1..5: X3;
constraint X1 < X2;
constraint X3 > 1;
solve :: seq_search([
    indexical_min(X1, x),
    indexical_max(X2, y),
    indexical_card(X3, x)
  ]) satisfy;
