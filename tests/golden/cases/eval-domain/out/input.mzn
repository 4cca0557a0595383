var 2..10: X1;
constraint X1 > 2;
solve satisfy;
