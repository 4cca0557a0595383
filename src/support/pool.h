// A small-object allocator for the nodes of terms and substitutions.
//
// The evaluator creates and drops millions of small nodes; free lists per
// size class (multiples of 8 bytes up to 512) hand them back out without a
// trip through the general allocator. Memory is taken in 16 KiB blocks and
// returned to the system when the process ends. Terms are made and
// dropped on one thread at a time (the model's printers on other threads
// only read them), so there is no locking.
#pragma once

#include <cstddef>
#include <new>

namespace brimsel::pool {

void* refill(size_t size_class);

struct FreeNode {
  FreeNode* next;
};

extern FreeNode* free_lists[];

constexpr size_t granule = 8;  // nodes hold pointers and 64-bit values: 8-byte alignment
constexpr size_t max_pooled = 512;

inline void* allocate(size_t size) {
  if (size > max_pooled) return ::operator new(size);
  size_t c = (size + granule - 1) / granule;
  FreeNode* n = free_lists[c];
  if (!n) return refill(c);
  free_lists[c] = n->next;
  return n;
}

inline void deallocate(void* p, size_t size) {
  if (size > max_pooled) {
    ::operator delete(p);
    return;
  }
  size_t c = (size + granule - 1) / granule;
  auto* n = static_cast<FreeNode*>(p);
  n->next = free_lists[c];
  free_lists[c] = n;
}

}  // namespace brimsel::pool
