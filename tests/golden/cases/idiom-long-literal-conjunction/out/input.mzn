int: n;
n = 25;
array[1..n] of var 0..9: a;
var 0..9: X1;  var 0..9: X2;  var 0..9: X3;
var 0..9: X4;  var 0..9: X5;  var 0..9: X6;
var 0..9: X7;  var 0..9: X8;  var 0..9: X9;
var 0..9: X10;  var 0..9: X11;  var 0..9: X12;
var 0..9: X13;  var 0..9: X14;  var 0..9: X15;
var 0..9: X16;  var 0..9: X17;  var 0..9: X18;
var 0..9: X19;  var 0..9: X20;  var 0..9: X21;
var 0..9: X22;  var 0..9: X23;  var 0..9: X24;
var 0..9: X25;  var 0..1: X26;  var 0..1: X27;
var 0..1: X28;  var 0..1: X29;  var 0..1: X30;
var 0..1: X31;  var 0..1: X32;  var 0..1: X33;
var 0..1: X34;  var 0..1: X35;  var 0..1: X36;
var 0..1: X37;  var 0..1: X38;  var 0..1: X39;
var 0..1: X40;  var 0..1: X41;  var 0..1: X42;
var 0..1: X43;  var 0..1: X44;  var 0..1: X45;
var 0..1: X46;  var 0..1: X47;  var 0..1: X48;
var 0..1: X49;  var 0..1: X50;
constraint X26 = 0 <-> X1 >= a[1];
constraint X26 = 1 -> a[1] - X1 <= 3;
constraint X27 = 0 <-> X2 >= a[2];
constraint X27 = 1 -> a[2] - X2 <= 3;
constraint X28 = 0 <-> X3 >= a[3];
constraint X28 = 1 -> a[3] - X3 <= 3;
constraint X29 = 0 <-> X4 >= a[4];
constraint X29 = 1 -> a[4] - X4 <= 3;
constraint X30 = 0 <-> X5 >= a[5];
constraint X30 = 1 -> a[5] - X5 <= 3;
constraint X31 = 0 <-> X6 >= a[6];
constraint X31 = 1 -> a[6] - X6 <= 3;
constraint X32 = 0 <-> X7 >= a[7];
constraint X32 = 1 -> a[7] - X7 <= 3;
constraint X33 = 0 <-> X8 >= a[8];
constraint X33 = 1 -> a[8] - X8 <= 3;
constraint X34 = 0 <-> X9 >= a[9];
constraint X34 = 1 -> a[9] - X9 <= 3;
constraint X35 = 0 <-> X10 >= a[10];
constraint X35 = 1 -> a[10] - X10 <= 3;
constraint X36 = 0 <-> X11 >= a[11];
constraint X36 = 1 -> a[11] - X11 <= 3;
constraint X37 = 0 <-> X12 >= a[12];
constraint X37 = 1 -> a[12] - X12 <= 3;
constraint X38 = 0 <-> X13 >= a[13];
constraint X38 = 1 -> a[13] - X13 <= 3;
constraint X39 = 0 <-> X14 >= a[14];
constraint X39 = 1 -> a[14] - X14 <= 3;
constraint X40 = 0 <-> X15 >= a[15];
constraint X40 = 1 -> a[15] - X15 <= 3;
constraint X41 = 0 <-> X16 >= a[16];
constraint X41 = 1 -> a[16] - X16 <= 3;
constraint X42 = 0 <-> X17 >= a[17];
constraint X42 = 1 -> a[17] - X17 <= 3;
constraint X43 = 0 <-> X18 >= a[18];
constraint X43 = 1 -> a[18] - X18 <= 3;
constraint X44 = 0 <-> X19 >= a[19];
constraint X44 = 1 -> a[19] - X19 <= 3;
constraint X45 = 0 <-> X20 >= a[20];
constraint X45 = 1 -> a[20] - X20 <= 3;
constraint X46 = 0 <-> X21 >= a[21];
constraint X46 = 1 -> a[21] - X21 <= 3;
constraint X47 = 0 <-> X22 >= a[22];
constraint X47 = 1 -> a[22] - X22 <= 3;
constraint X48 = 0 <-> X23 >= a[23];
constraint X48 = 1 -> a[23] - X23 <= 3;
constraint X49 = 0 <-> X24 >= a[24];
constraint X49 = 1 -> a[24] - X24 <= 3;
constraint X50 = 0 <-> X25 >= a[25];
constraint X50 = 1 -> a[25] - X25 <= 3;
solve :: seq_search([
    int_search([X26], input_order, indomain_min, complete),
    int_search([X27], input_order, indomain_min, complete),
    int_search([X28], input_order, indomain_min, complete),
    int_search([X29], input_order, indomain_min, complete),
    int_search([X30], input_order, indomain_min, complete),
    int_search([X31], input_order, indomain_min, complete),
    int_search([X32], input_order, indomain_min, complete),
    int_search([X33], input_order, indomain_min, complete),
    int_search([X34], input_order, indomain_min, complete),
    int_search([X35], input_order, indomain_min, complete),
    int_search([X36], input_order, indomain_min, complete),
    int_search([X37], input_order, indomain_min, complete),
    int_search([X38], input_order, indomain_min, complete),
    int_search([X39], input_order, indomain_min, complete),
    int_search([X40], input_order, indomain_min, complete),
    int_search([X41], input_order, indomain_min, complete),
    int_search([X42], input_order, indomain_min, complete),
    int_search([X43], input_order, indomain_min, complete),
    int_search([X44], input_order, indomain_min, complete),
    int_search([X45], input_order, indomain_min, complete),
    int_search([X46], input_order, indomain_min, complete),
    int_search([X47], input_order, indomain_min, complete),
    int_search([X48], input_order, indomain_min, complete),
    int_search([X49], input_order, indomain_min, complete),
    int_search([X50], input_order, indomain_min, complete)
  ]) satisfy;
