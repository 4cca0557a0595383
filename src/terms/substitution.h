// The persistent substitution: variable identifier to bound term.
//
// A radix trie over the identifier, eight ways per level, with path
// copying: binding returns a new map that shares every untouched node with
// the old one, which stays valid and unchanged. Identifiers are dense (they
// come from one counter), so the trie stays shallow: both binding and lookup
// take one step per three bits of the largest identifier, and the trie grows
// a level on top when identifiers outgrow it. Nodes are reference counted
// (one thread, no atomics). There is no removal: each branch of the
// evaluation keeps its own version.
#pragma once

#include <cstdint>
#include <vector>

#include "terms/term.h"

namespace brimsel {

class Substitution {
 public:
  Substitution() = default;
  Substitution(const Substitution& o);
  Substitution(Substitution&& o) noexcept : root_(o.root_), height_(o.height_), size_(o.size_) { o.root_ = nullptr; }
  Substitution& operator=(Substitution o) noexcept {
    std::swap(root_, o.root_);
    std::swap(height_, o.height_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Substitution();

  /// The bound term, or nullptr when the variable is unbound.
  const Term* find(uint64_t id) const;
  /// A new substitution with the binding added (or replaced).
  Substitution bind(uint64_t id, Term value) const;
  /// Adds the binding to this version; versions it shares nodes with are
  /// not affected (shared nodes are copied, nodes of its own are reused).
  void add(uint64_t id, Term value);
  size_t size() const { return size_; }
  /// Whether this version is `older` with at most `limit` bindings added
  /// and none changed; `added` then receives the identifiers of the new
  /// ones. Versions share every node their bindings do not tell apart, so
  /// this only visits the paths to the new bindings (and gives up, with
  /// false, after a bounded number of steps).
  bool extends(const Substitution& older, size_t limit, std::vector<uint64_t>& added) const;
  bool same(const Substitution& o) const { return root_ == o.root_; }

  struct Node;

 private:
  Node* root_ = nullptr;
  uint32_t height_ = 0;  // levels below the root; the root covers ids < 16^(height+1)
  size_t size_ = 0;
};

}  // namespace brimsel
