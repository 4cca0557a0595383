array[1..4] of var 0..9: a;
var 0..3: X1;
constraint X1 = 0 -> a[1] >= 1;
constraint X1 = 1 -> a[2] >= 1;
constraint X1 = 2 -> a[3] >= 1;
constraint X1 = 3 -> a[4] >= 1;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
