constraint 1 < 2;
constraint 1 < 2;
constraint 3 < 4;
constraint 1 < 2;
