#include "support/pool.h"

#include "support/sizes.h"

namespace brimsel::pool {

FreeNode* free_lists[max_pooled / granule + 1] = {};

namespace {
// The unused rest of each class's newest block: objects are cut from it one
// at a time, so memory is only touched when it is handed out.
char* bump[max_pooled / granule + 1] = {};
char* bump_end[max_pooled / granule + 1] = {};
}  // namespace

void* refill(size_t size_class) {
  // The program's operator new serves a block of this size as a chunk of
  // the range that holds its small objects, so terms share its large pages.
  constexpr size_t block = chunk_bytes;
  size_t size = size_class * granule;
  if (bump_end[size_class] - bump[size_class] < static_cast<std::ptrdiff_t>(size)) {
    char* memory = static_cast<char*>(::operator new(block));
    bump[size_class] = memory;
    bump_end[size_class] = memory + block;
  }
  char* p = bump[size_class];
  bump[size_class] = p + size;
  return p;
}

}  // namespace brimsel::pool
