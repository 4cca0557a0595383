var 0..9: x;
var 0..7: X1;
constraint X1 = 0 -> 1 = x;
constraint X1 = 1 -> 5 = x;
constraint X1 = 2 -> 6 = x;
constraint X1 = 3 -> 7 = x;
constraint X1 = 4 -> 2 = x;
constraint X1 = 5 -> 5 = x;
constraint X1 = 6 -> 6 = x;
constraint X1 = 7 -> 7 = x;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
