output = 3;
var 1..3: where;
constraint where != 3;
constraint where != of;
solve satisfy;
