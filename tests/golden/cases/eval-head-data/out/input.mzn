array[1..2] of var 0..9: a;
solve satisfy;
