include "alldifferent.mzn";
int: up = 1;
int: split = 1;
int: after = 1;
