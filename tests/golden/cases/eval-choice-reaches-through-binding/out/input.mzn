var 0..9: y;
var 0..4: X1;
constraint X1 = 4 -> y = 2;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
