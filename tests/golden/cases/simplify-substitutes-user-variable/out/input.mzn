var 0..9: x;
constraint x > 2;
solve satisfy;
