var 0..9: x;
var 0..9: y;
constraint x >= 3;
constraint y >= x;
solve minimize(x + y);
