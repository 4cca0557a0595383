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
//
// A version is one pointer, to a head that holds the trie's root, the tail
// and the log: copying a version shares its head.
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
  Substitution(const Substitution& o) : head_(o.head_) {
    if (head_) ++head_->refs;
  }
  Substitution(Substitution&& o) noexcept : head_(o.head_) { o.head_ = nullptr; }
  Substitution& operator=(Substitution o) noexcept {
    std::swap(head_, o.head_);
    return *this;
  }
  ~Substitution() {
    if (head_ && --head_->refs == 0) let_go(head_);
  }

  /// The bound term, or nullptr when the variable is unbound.
  const Term* find(uint64_t id) const;
  /// A new substitution with the binding added (or replaced).
  Substitution bind(uint64_t id, Term value) const;
  /// Adds the binding to this version; versions it shares nodes with are
  /// not affected (shared nodes are copied, nodes of its own are reused).
  void add(uint64_t id, Term value);
  size_t size() const { return head_ ? head_->size : 0; }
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
    return older.head_ ? extends(older.head_->log, older.head_->size, limit, added) : extends(nullptr, 0, limit, added);
  }
  bool same(const Substitution& o) const {
    if (head_ == o.head_) return true;
    return head_ && o.head_ && head_->root == o.head_->root && head_->tail == o.head_->tail;
  }

 private:
  // What a version holds. Copies share it until one of them binds, which
  // then takes a head of its own.
  struct Head {
    uint32_t refs;
    uint32_t height;      // levels below the root; the root covers ids < 8^(height+1)
    Node* root;           // the trie
    Node* tail;           // the newest block of identifiers bound, outside the trie
    Entry* log;           // the newest binding; each entry leads to the one before
    uint64_t tail_block;  // the block the tail covers (identifier / 64)
    size_t size;
  };

  bool extends(const Entry* older_log, size_t older_size, size_t limit, std::vector<uint64_t>& added) const;
  // Gives up the references of a head nothing holds any more.
  static void let_go(Head* h);
  // This version's head, made or copied if it has none of its own.
  Head& own_head();

  Head* head_ = nullptr;
};

}  // namespace brimsel
