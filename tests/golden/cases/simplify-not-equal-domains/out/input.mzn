var 0..9: x;
var 0..3: X2;
constraint x = 1 + 4;
constraint X2 != 2;
solve satisfy;
