array[1..4] of var 0..9: load;
constraint load[1] <= 3;
constraint load[2] <= 5;
constraint load[3] <= 2;
solve satisfy;
