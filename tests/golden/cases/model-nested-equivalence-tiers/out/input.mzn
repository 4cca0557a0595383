var 0..29: x;
var 1..3: price;
var 0..1: X1;  var 0..1: X2;
constraint X1 = 0 <-> x < 10;
constraint X1 = 0 -> price = 1;
constraint X1 = 1 -> (X2 = 0 <-> x < 20);
constraint X1 = 1 /\ X2 = 0 -> price = 2;
constraint X1 = 1 /\ X2 = 1 -> price = 3;
constraint X1 = 0 -> X2 = 0;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
