solve satisfy;
solve satisfy;
