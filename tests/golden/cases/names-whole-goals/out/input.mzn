var 1..6: a;
var 1..6: b;
array[1..2] of var bool: q;
var 0..1: X1;
constraint :: "input.plz:9.21-26" X1 = 0 -> a = 2;
constraint :: "input.plz:9.28-35" X1 = 0 -> b > a;
constraint :: "input.plz:9.47-51" X1 = 0 -> q[1];
constraint :: "input.plz:9.53-57" X1 = 0 -> q[2];
constraint :: "input.plz:9.21-26" X1 = 1 -> a = 5;
constraint :: "input.plz:9.28-35" X1 = 1 -> b > a;
constraint :: "input.plz:9.47-51" X1 = 1 -> q[1];
constraint :: "input.plz:9.53-57" X1 = 1 -> q[2];
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
