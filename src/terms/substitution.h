// The persistent substitution: variable identifier to bound term.
//
// A radix trie over the identifier, eight ways per level, with path
// copying: binding returns a new map that shares every untouched node with
// the old one, which stays valid and unchanged. Identifiers are dense (they
// come from one counter), so the trie stays shallow: both binding and lookup
// take one step per three bits of the largest identifier, and the trie grows
// a level on top when identifiers outgrow it. Nodes are reference counted
// (one thread, no atomics), and a node that no other version holds is
// changed in place. There is no removal: each branch of the evaluation
// keeps its own version.
//
// The newest block of 64 identifiers that a version binds stands outside
// the trie, in a tail of two levels, and goes into the trie when a newer
// block is bound. Most bindings are of variables made lately, and a
// binding made after a choice point copied the whole path from the root;
// in the tail it copies two nodes, and lookups there take two steps.
//
// Each version also has a log of its bindings, newest first, shared with
// the versions it was made from. A `Mark` keeps a version's place in that
// log without keeping its trie: whoever only needs to learn later which
// bindings were added since holds a mark, and the version itself goes on
// binding in place.
#pragma once

#include <cstdint>
#include <vector>

#include "terms/term.h"

namespace brimsel {

class Substitution {
 public:
  struct Node;
  struct Entry;

  /// A version's place in the binding log (see above).
  class Mark {
   public:
    Mark() = default;
    Mark(const Mark& o);
    Mark(Mark&& o) noexcept : log_(o.log_), size_(o.size_) { o.log_ = nullptr; }
    Mark& operator=(Mark o) noexcept {
      std::swap(log_, o.log_);
      std::swap(size_, o.size_);
      return *this;
    }
    ~Mark();

   private:
    friend class Substitution;
    Entry* log_ = nullptr;
    size_t size_ = 0;
  };

  Substitution() = default;
  Substitution(const Substitution& o);
  Substitution(Substitution&& o) noexcept
      : root_(o.root_), tail_(o.tail_), log_(o.log_), tail_block_(o.tail_block_), height_(o.height_), size_(o.size_) {
    o.root_ = nullptr;
    o.tail_ = nullptr;
    o.log_ = nullptr;
  }
  Substitution& operator=(Substitution o) noexcept {
    std::swap(root_, o.root_);
    std::swap(tail_, o.tail_);
    std::swap(log_, o.log_);
    std::swap(tail_block_, o.tail_block_);
    std::swap(height_, o.height_);
    std::swap(size_, o.size_);
    return *this;
  }
  // Moved-from and empty versions, the most frequent ones to end, hold
  // nothing and cost no call.
  ~Substitution() {
    if (root_ || tail_ || log_) let_go();
  }

  /// The bound term, or nullptr when the variable is unbound.
  const Term* find(uint64_t id) const;
  /// A new substitution with the binding added (or replaced).
  Substitution bind(uint64_t id, Term value) const;
  /// Adds the binding to this version; versions it shares nodes with are
  /// not affected (shared nodes are copied, nodes of its own are reused).
  void add(uint64_t id, Term value);
  size_t size() const { return size_; }
  /// This version's place in the log.
  Mark mark() const;
  /// Whether this version was made from `older` by at most `limit`
  /// bindings of variables unbound there; `added` then receives their
  /// identifiers, in increasing order. Only the log entries since `older`
  /// are visited, at most `limit` of them. A version made another way is
  /// refused, even where it happens to hold the same bindings: callers
  /// take false to mean that anything may have changed.
  bool extends(const Mark& older, size_t limit, std::vector<uint64_t>& added) const {
    return extends(older.log_, older.size_, limit, added);
  }
  bool extends(const Substitution& older, size_t limit, std::vector<uint64_t>& added) const {
    return extends(older.log_, older.size_, limit, added);
  }
  bool same(const Substitution& o) const { return root_ == o.root_ && tail_ == o.tail_; }

 private:
  bool extends(const Entry* older_log, size_t older_size, size_t limit, std::vector<uint64_t>& added) const;
  static constexpr uint64_t no_block = UINT64_MAX;  // beyond the block of any identifier
  // Gives up this version's references.
  void let_go();
  // Grows the trie on top until id fits below its root.
  void grow(uint64_t id);

  Node* root_ = nullptr;
  Node* tail_ = nullptr;            // the newest block of identifiers bound, outside the trie
  Entry* log_ = nullptr;            // the newest binding; each entry leads to the one before
  uint64_t tail_block_ = no_block;  // the block the tail covers (identifier / 64)
  uint32_t height_ = 0;             // levels below the root; the root covers ids < 8^(height+1)
  size_t size_ = 0;
};

}  // namespace brimsel
