var 0..5: x;
