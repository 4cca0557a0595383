var 0..9: x;
solve :: seq_search([
    int_search([x], input_order, indomain_min, complete)
  ]) satisfy;
