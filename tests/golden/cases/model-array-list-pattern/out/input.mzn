array[1..3] of var 0..5: a;
constraint a[1] > 2;
solve satisfy;
