// A small-object allocator for the nodes of terms and substitutions.
//
// The evaluator creates and drops millions of small nodes; free lists per
// size class (multiples of 8 bytes up to 512) hand them back out without a
// trip through the general allocator. Memory is taken in 16 KiB blocks and
// given back when the pool goes, with the run that owns it (see
// reader/run_state.h). Terms are made and dropped on one thread at a time
// (the model's printers on other threads only read them), so there is no
// locking.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace brimsel {

class TermPool {
 public:
  static constexpr size_t granule = 8;  // nodes hold pointers and 64-bit values: 8-byte alignment
  static constexpr size_t max_pooled = 512;

  TermPool() = default;
  TermPool(const TermPool&) = delete;
  TermPool& operator=(const TermPool&) = delete;
  ~TermPool();

  void* allocate(size_t size) {
    if (size > max_pooled) return ::operator new(size);
    size_t c = (size + granule - 1) / granule;
    if (FreeNode* n = free_lists_[c]) {
      free_lists_[c] = n->next;
      return n;
    }
    // A recursion that builds as it descends frees nothing until it
    // returns: most of its nodes are cut here, without a call.
    char* p = bump_[c];
    if (bump_end_[c] - p >= static_cast<std::ptrdiff_t>(c * granule)) {
      bump_[c] = p + c * granule;
      return p;
    }
    return refill(c);
  }

  /// The blocks taken so far.
  size_t blocks() const { return blocks_.size(); }

  void deallocate(void* p, size_t size) {
    if (size > max_pooled) {
      ::operator delete(p);
      return;
    }
    size_t c = (size + granule - 1) / granule;
    auto* n = static_cast<FreeNode*>(p);
    n->next = free_lists_[c];
    free_lists_[c] = n;
  }

 private:
  struct FreeNode {
    FreeNode* next;
  };
  static constexpr size_t classes = max_pooled / granule + 1;

  void* refill(size_t size_class);

  FreeNode* free_lists_[classes] = {};
  // The unused rest of each class's newest block: objects are cut from it
  // one at a time, so memory is only touched when it is handed out.
  char* bump_[classes] = {};
  char* bump_end_[classes] = {};
  std::vector<void*> blocks_;  // every block taken, given back at the end
};

}  // namespace brimsel
