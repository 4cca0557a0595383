var 0..1: X1;  var 0..1: X2;  var 0..1: X3;
var 0..1: X4;
constraint X1 + X2 + X3 + X4 = 2;
solve satisfy;
