#include "terms/pool.h"

#include <cstdlib>

namespace brimsel::pool {

FreeNode* free_lists[max_pooled / granule + 1] = {};

void* refill(size_t size_class) {
  constexpr size_t block = size_t{4} << 20;
  size_t size = size_class * granule;
  char* memory = static_cast<char*>(::operator new(block));
  size_t count = block / size;
  // Chain all but the first object into the free list; hand out the first.
  for (size_t i = count - 1; i >= 1; --i) {
    auto* n = reinterpret_cast<FreeNode*>(memory + i * size);
    n->next = free_lists[size_class];
    free_lists[size_class] = n;
  }
  return memory;
}

}  // namespace brimsel::pool
