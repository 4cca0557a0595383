var 0..9: x;
constraint x >= 3;
solve satisfy;
