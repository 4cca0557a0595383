// brimsel: compiles constraint logic programs to MiniZinc models.
//
// The run: read the command line, load every input file, register clauses
// and declarations, then write every item; see driver.cpp.
#include "driver/driver.h"

int main(int argc, char** argv) { return brimsel::run_with_large_stack(std::vector<std::string>(argv, argv + argc)); }
