var 0..9: x;
var 0..9: y;
var 0..4: X1;
constraint X1 = 0 -> x != 1;
constraint X1 = 1 -> x != 2;
constraint X1 = 2 -> x != 1;
constraint X1 = 3 -> x != 2;
constraint X1 = 4 -> y = 1;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
