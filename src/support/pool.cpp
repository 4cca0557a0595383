#include "support/pool.h"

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
    blocks_.reserve(blocks_.size() + 1);  // so that the block is never lost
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
