var 0..1: a;
var 0..1: b;
var 0..1: X1;  var 0..1: X2;
constraint X1 = 0 <-> a = 1;
constraint X1 = 1 -> (X2 = 0 <-> b = 1);
constraint X1 = 0 -> X2 = 0;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
