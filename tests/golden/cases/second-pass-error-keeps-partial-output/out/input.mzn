int: n = 1;
var 1..3: x;
