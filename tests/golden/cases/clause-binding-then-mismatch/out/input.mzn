array[1..3] of var 0..9: a;
var 0..1: X1;
constraint X1 = 0 <-> a[1] > 5;
constraint X1 = 0 -> a[2] >= 1;
constraint X1 = 1 -> a[2] >= 1;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
