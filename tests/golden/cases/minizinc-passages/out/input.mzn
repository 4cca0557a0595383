int: n = 3;
constraint n > 0  /\ n < 10;
output ["a;b % not a comment\n"];
solve satisfy
