var 0..5: x;
solve minimize(x);
