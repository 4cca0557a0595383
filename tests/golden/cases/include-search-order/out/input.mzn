int: a_cwd = 1;
int: b_d2p = 1;
int: c_d2 = 1;
int: e_d1p = 1;
int: last = 1;
