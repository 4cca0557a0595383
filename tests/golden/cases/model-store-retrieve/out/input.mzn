var bool: X1;
constraint X1;
solve :: seq_search([
    store(X1, a, 1),
    retrieve(a, 2)
  ]) satisfy;
