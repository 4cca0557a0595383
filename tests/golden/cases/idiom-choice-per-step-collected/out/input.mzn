int: n;
n = 25;
array[1..n] of var 0..9: a;
array[1..n] of var 0..9: b;
array[1..n] of var 0..n: c;
include "alldifferent.mzn";
var 0..1: X1;  var 0..1: X2;  var 0..1: X3;
var 0..1: X4;  var 0..1: X5;  var 0..1: X6;
var 0..1: X7;  var 0..1: X8;  var 0..1: X9;
var 0..1: X10;  var 0..1: X11;  var 0..1: X12;
var 0..1: X13;  var 0..1: X14;  var 0..1: X15;
var 0..1: X16;  var 0..1: X17;  var 0..1: X18;
var 0..1: X19;  var 0..1: X20;  var 0..1: X21;
var 0..1: X22;  var 0..1: X23;  var 0..1: X24;
var 0..1: X25;
constraint X1 = 0 <-> a[1] >= b[1];
constraint X2 = 0 <-> a[2] >= b[2];
constraint X3 = 0 <-> a[3] >= b[3];
constraint X4 = 0 <-> a[4] >= b[4];
constraint X5 = 0 <-> a[5] >= b[5];
constraint X6 = 0 <-> a[6] >= b[6];
constraint X7 = 0 <-> a[7] >= b[7];
constraint X8 = 0 <-> a[8] >= b[8];
constraint X9 = 0 <-> a[9] >= b[9];
constraint X10 = 0 <-> a[10] >= b[10];
constraint X11 = 0 <-> a[11] >= b[11];
constraint X12 = 0 <-> a[12] >= b[12];
constraint X13 = 0 <-> a[13] >= b[13];
constraint X14 = 0 <-> a[14] >= b[14];
constraint X15 = 0 <-> a[15] >= b[15];
constraint X16 = 0 <-> a[16] >= b[16];
constraint X17 = 0 <-> a[17] >= b[17];
constraint X18 = 0 <-> a[18] >= b[18];
constraint X19 = 0 <-> a[19] >= b[19];
constraint X20 = 0 <-> a[20] >= b[20];
constraint X21 = 0 <-> a[21] >= b[21];
constraint X22 = 0 <-> a[22] >= b[22];
constraint X23 = 0 <-> a[23] >= b[23];
constraint X24 = 0 <-> a[24] >= b[24];
constraint X25 = 0 <-> a[25] >= b[25];
constraint alldifferent([c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15], c[16], c[17], c[18], c[19], c[20], c[21], c[22], c[23], c[24], c[25]]);
solve :: seq_search([
    int_search([X1], input_order, indomain_min, complete),
    int_search([X2], input_order, indomain_min, complete),
    int_search([X3], input_order, indomain_min, complete),
    int_search([X4], input_order, indomain_min, complete),
    int_search([X5], input_order, indomain_min, complete),
    int_search([X6], input_order, indomain_min, complete),
    int_search([X7], input_order, indomain_min, complete),
    int_search([X8], input_order, indomain_min, complete),
    int_search([X9], input_order, indomain_min, complete),
    int_search([X10], input_order, indomain_min, complete),
    int_search([X11], input_order, indomain_min, complete),
    int_search([X12], input_order, indomain_min, complete),
    int_search([X13], input_order, indomain_min, complete),
    int_search([X14], input_order, indomain_min, complete),
    int_search([X15], input_order, indomain_min, complete),
    int_search([X16], input_order, indomain_min, complete),
    int_search([X17], input_order, indomain_min, complete),
    int_search([X18], input_order, indomain_min, complete),
    int_search([X19], input_order, indomain_min, complete),
    int_search([X20], input_order, indomain_min, complete),
    int_search([X21], input_order, indomain_min, complete),
    int_search([X22], input_order, indomain_min, complete),
    int_search([X23], input_order, indomain_min, complete),
    int_search([X24], input_order, indomain_min, complete),
    int_search([X25], input_order, indomain_min, complete)
  ]) satisfy;
