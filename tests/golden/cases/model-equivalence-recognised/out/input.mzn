var 0..2: x;
var 0..2: y;
var 0..2: z;
var 0..1: X1;
constraint X1 = 0 <-> x >= y;
constraint X1 = 0 -> z = x;
constraint X1 = 1 -> z = y;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
