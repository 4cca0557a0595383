var 0..5: x;
constraint x > 2;
solve minimize(x);
