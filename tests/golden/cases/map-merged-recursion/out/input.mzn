var 0..9: x;
var 0..9: y;
var 0..9: z;
var 0..9: w;
var 0..4: X1;  var 0..4: X2;  var 0..3: X3;
var 0..5: X4;
constraint X1 = 0 -> 1 = x;
constraint X1 = 1 -> 2 = x;
constraint X1 = 2 -> 3 = x;
constraint X1 = 3 -> 4 = x;
constraint X1 = 4 -> 5 = x;
constraint X2 = 0 -> 1 = y;
constraint X2 = 1 -> 2 = y;
constraint X2 = 2 -> 3 = y;
constraint X2 = 3 -> 4 = y;
constraint X2 = 4 -> 5 = y;
constraint X3 = 0 -> 4 = z;
constraint X3 = 1 -> 3 = z;
constraint X3 = 2 -> 2 = z;
constraint X3 = 3 -> 1 = z;
constraint X4 = 0 -> w = 1;
constraint X4 = 1 -> w = 2;
constraint X4 = 2 -> w = 4;
constraint X4 = 3 -> w = 5;
constraint X4 = 4 -> w = 7;
constraint X4 = 5 -> w = 8;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete),
    int_search([X3], input_order, indomain_min, complete),
    int_search([X4], input_order, indomain_min, complete)
  ]) satisfy;
