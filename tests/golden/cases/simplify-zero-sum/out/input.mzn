var 0..5: u;
var 1..5: X3;
constraint 0 = X3 + u;
solve satisfy;
