var 0..9: x;
var 0..9: y;
var 0..1: X1;  var 0..1: X2;
constraint X1 = 0 /\ X2 = 0 -> x = 1;
constraint X1 = 0 /\ X2 = 1 -> x = 2;
constraint X1 = 0 -> y = 0;
constraint X1 = 1 -> x = 5;
constraint X1 = 1 -> y = 1;
constraint X1 = 1 -> X2 = 0;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
