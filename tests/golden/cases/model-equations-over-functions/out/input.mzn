include "brimsel.mzn";
var 0..20: n;
var 0..5: x;
var 0..5: y;
array[1..2, 1..2] of var 0..9: g;
var 0..5: X1;
constraint n mod 7 = 0;
constraint 3 = abs(x - y);
constraint max(x, y) = min(y, 4);
constraint g[1, 2] = n mod 4;
constraint x mod 3 = y mod 3;
constraint X1 = g[2, 1];
solve :: seq_search([
    indexical_max(X1, x)
  ]) satisfy;
