var 0..9: x;
var 0..9: y;
var 0..3: X1;  var 0..1: X2;
constraint X1 = 0 -> 5 = x;
constraint X1 = 1 -> 1 = x;
constraint X1 = 2 -> 2 = x;
constraint X1 = 3 -> 3 = x;
constraint X2 = 0 -> 7 = y;
constraint X2 = 1 -> 8 = y;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
