int: x_e1 = 1;
int: y_e2 = 1;
int: w_p = 1;
int: z_d = 1;
