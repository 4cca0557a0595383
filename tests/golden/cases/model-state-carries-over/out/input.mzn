var 1..5: x;
var 1..4: y;
var 1..5: X1;
constraint X1 > 2;
solve :: seq_search([
    indexical_dom_nth(X1, x, y + 1)
  ]) satisfy;
var 1..5: X1;
solve satisfy;
