include "brimsel.mzn";
var 0..3: x;
var bool: b;
array[1..3] of var 0..3: a;
array[1..2, 1..2] of var 0..3: g;
var 0..3: X1;  var 0..3: X2;  var 1..4: X3;
var 0..3: X4;  var 1..4: X5;  var 0..3: X6;
var 0..3: X7;  var 0..3: X8;  var 0..3: X10;
var 0..3: X11;  var bool: X12;  var bool: X13;
var bool: X14;  var bool: X15;  var bool: X16;
var bool: X17;  var bool: X18;
constraint X1 + X2 + X3 + X4 + X5 + X6 + X7 + X8 + X10 + X11 > 0;
constraint X12;
constraint X13;
constraint X14;
constraint X15;
constraint X16;
constraint X17;
constraint X18;
solve :: seq_search([
    indexical_min(X1, x),
    indexical_max(X2, a),
    indexical_card(X3, a[2]),
    indexical_max(X4, g[1, 2]),
    indexical_card(X5, a[x]),
    indexical_dom_nth(X6, x, 2),
    indexical_dom_nth(X7, a, x),
    indexical_dom_nth(X8, g[2, 1], x + 1),
    indexical_dom_nth(X10, a[1], 1.500000),
    indexical_dom_nth(X11, x, b),
    store(X12, x, 1),
    store(X13, 3 / 2, "s"),
    store(X14, true, x + 1),
    store(X15, [1, 2], a),
    store(X16, g, input_order),
    store(X17, x, [b]),
    store(X18, [x], [1]),
    retrieve(x, 1),
    retrieve(b, [a[1], x]),
    retrieve([1], g),
    retrieve([b], [x])
  ]) satisfy;
