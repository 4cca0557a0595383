var 1..3: x;
var 1..3: y;
constraint x < y;
constraint lable(x, y);
solve satisfy;
