var 1..6: a;
constraint foo("x\
y", a);
constraint a > 2;
solve satisfy;
