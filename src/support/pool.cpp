#include "support/pool.h"

#include <algorithm>

#include "support/sizes.h"

namespace brimsel {

TermPool::~TermPool() {
  for (void* block : blocks_) ::operator delete(block);
}

void* TermPool::refill(size_t size_class) {
  // The program's operator new serves a block of this size as a chunk of
  // the range that holds its small objects, so terms share its large pages.
  constexpr size_t block = chunk_bytes;
  size_t size = size_class * granule;
  if (bump_end_[size_class] - bump_[size_class] < static_cast<std::ptrdiff_t>(size)) {
    // Room first, so that the block is never lost; doubled, so that the
    // list of blocks is not copied whole at every block.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(64, blocks_.size() * 2));
    char* memory = static_cast<char*>(::operator new(block));
    blocks_.push_back(memory);
    bump_[size_class] = memory;
    bump_end_[size_class] = memory + block;
  }
  char* p = bump_[size_class];
  bump_[size_class] = p + size;
  return p;
}

}  // namespace brimsel
