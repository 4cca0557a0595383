var 0..3: x;
array[1..3] of var 0..3: a;
