var 0..9: x;
var 0..1: X1;
constraint X1 = 0 -> x != 1;
constraint X1 = 1 -> x != 5;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
