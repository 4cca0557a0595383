var 0..1: X1;
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete)
  ]) satisfy;
