var 1..6: a;
var 1..6: b;
var 0..1: X1;  var 0..2: X2;
constraint :: "input.plz:11.4-13" X1 = 0 -> a = 1;
constraint :: "input.plz:11.4-13" X1 = 1 -> a = 4;
constraint :: "input.plz:11.15-33" X2 = 0 -> 2 = b;
constraint :: "input.plz:9.19-29" X2 = 1 -> 5 = b;
constraint :: "input.plz:9.19-29" X2 = 2 -> 6 = b;
constraint :: "input.plz:11.35-40" b > a;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete)
  ]) satisfy;
