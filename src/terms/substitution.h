// The persistent substitution: variable identifier to bound term.
//
// An AVL tree with path copying. Binding returns a new map that shares every
// untouched node with the old one, which stays valid and unchanged; both
// binding and lookup are logarithmic. Nodes are reference counted (one
// thread, no atomics). There is no removal: each branch of the evaluation
// keeps its own version.
#pragma once

#include <cstdint>

#include "terms/term.h"

namespace brimsel {

class Substitution {
 public:
  Substitution() = default;
  Substitution(const Substitution& o);
  Substitution(Substitution&& o) noexcept : root_(o.root_) { o.root_ = nullptr; }
  Substitution& operator=(Substitution o) noexcept {
    std::swap(root_, o.root_);
    return *this;
  }
  ~Substitution();

  /// The bound term, or nullptr when the variable is unbound.
  const Term* find(uint64_t id) const;
  /// A new substitution with the binding added; `id` must be unbound.
  Substitution bind(uint64_t id, Term value) const;
  size_t size() const;
  bool same(const Substitution& o) const { return root_ == o.root_; }

  struct Node;

 private:
  explicit Substitution(Node* root) : root_(root) {}
  Node* root_ = nullptr;
};

}  // namespace brimsel
