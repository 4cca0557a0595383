int: n;
n = 3;
array[1..n] of var 0..9: x;
var 0..1: X1;  var 0..1: X2;
constraint X1 = 0 <-> x[2] > 0;
constraint X1 = 1 -> x[2] != -2;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
