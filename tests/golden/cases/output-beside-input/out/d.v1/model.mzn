int: m = 1;
