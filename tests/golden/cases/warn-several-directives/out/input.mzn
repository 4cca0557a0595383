var 1..3: a;
constraint a > 1;
solve satisfy;
constraint a < 3;
solve satisfy;
