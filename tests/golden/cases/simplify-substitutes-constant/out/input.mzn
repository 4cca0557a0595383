var 0..9: x;
constraint x = 3 + 1;
solve satisfy;
