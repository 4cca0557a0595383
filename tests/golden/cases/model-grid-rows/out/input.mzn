include "brimsel.mzn";
array[1..2, 0..2] of var 1..9: g;
array[1..2, 1..2, 1..2] of var 0..1: c;
constraint g[1, 0] < g[1, 1];
constraint g[2, 1] = 7;
constraint c[2, 2, 2] = 1;
constraint g[2, 2] != g[1, 1];
solve :: seq_search([
    indexical_max(g[1, 2], g[2, 0])
  ]) satisfy;
