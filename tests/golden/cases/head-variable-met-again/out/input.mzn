array[1..4] of var 0..9: x;
var 0..2: X1;
constraint 3 = x[1];
constraint 5 = x[2];
constraint 6 = x[3];
constraint x[4] >= 2;
constraint x[1] + 1 <= 8;
constraint x[2] != 8;
constraint X1 = 0 -> 1 = x[3];
constraint X1 = 1 -> x[4] = x[3];
constraint X1 = 2 -> 2 = x[3];
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
