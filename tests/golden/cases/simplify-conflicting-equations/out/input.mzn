constraint false;
solve satisfy;
