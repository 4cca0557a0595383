var bool: b;
constraint b;
solve satisfy;
