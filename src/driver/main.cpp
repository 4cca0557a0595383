// brimsel: compiles constraint logic programs to MiniZinc models.
//
// The run: read the command line, load every input file, register clauses
// and declarations, then write every item; see driver.cpp.
#include <malloc.h>

#include "driver/driver.h"
#include "driver/output_file.h"

#ifdef BRIMSEL_OWN_ALLOCATOR
namespace brimsel {
// Makes the allocator's memory resident ahead of its use, on a thread of its own.
void start_prefaulting();
}  // namespace brimsel
#endif

int main(int argc, char** argv) {
  brimsel::open_standard_descriptors();
  brimsel::install_signal_handlers();
  brimsel::install_terminate_handler();
  // Large blocks (long vectors, tables) are mapped, and given back to the
  // system when freed. Left to itself, the C library raises its threshold
  // for mapping each time a mapped block is freed,
  // and then serves blocks of that size from its heap, where what is freed
  // stays resident: a walk along a list of 300,000 elements peaked 6 MB
  // higher. The heap is grown and kept 4 MiB beyond what it holds, so that
  // a run of small requests does not go to the system at every step.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TOP_PAD, 4 << 20);
#ifdef BRIMSEL_OWN_ALLOCATOR
  brimsel::start_prefaulting();
#endif
  return brimsel::run_with_large_stack(std::vector<std::string>(argv, argv + argc));
}
