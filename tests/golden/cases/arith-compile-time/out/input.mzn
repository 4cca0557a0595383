int: n;
n = 10;
solve satisfy;
