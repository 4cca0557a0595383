#include "terms/substitution.h"

#include <new>

#include "terms/pool.h"

namespace brimsel {

constexpr unsigned bits = 4;
constexpr unsigned width = 1u << bits;

// An inner node holds children; a leaf (height 0) holds the bound terms.
struct Substitution::Node {
  uint32_t refs;
  bool leaf;
  union {
    Node* children[width];
    Term values[width];
  };
  explicit Node(bool is_leaf) : refs(1), leaf(is_leaf) {
    if (leaf) {
      for (Term& t : values) new (&t) Term();
    } else {
      for (Node*& c : children) c = nullptr;
    }
  }
  ~Node() {
    if (leaf)
      for (Term& t : values) t.~Term();
  }
};

namespace {

using Node = Substitution::Node;

Node* make_node(bool leaf) { return new (pool::allocate(sizeof(Node))) Node(leaf); }

void retain(Node* n) {
  if (n) ++n->refs;
}

void release(Node* n) {
  // Depth is at most sixteen levels, so recursion is safe here.
  if (!n || --n->refs != 0) return;
  if (!n->leaf)
    for (Node* c : n->children) release(c);
  n->~Node();
  pool::deallocate(n, sizeof(Node));
}

Node* copy(const Node* n) {
  Node* c = make_node(n->leaf);
  if (n->leaf) {
    for (unsigned i = 0; i < width; ++i) c->values[i] = n->values[i];
  } else {
    for (unsigned i = 0; i < width; ++i) {
      c->children[i] = n->children[i];
      retain(c->children[i]);
    }
  }
  return c;
}

unsigned digit(uint64_t id, uint32_t level) { return static_cast<unsigned>((id >> (bits * level)) & (width - 1)); }

// Returns a node (owned reference) equal to n with the binding added;
// `added` tells whether the key was new.
Node* insert(const Node* n, uint32_t level, uint64_t id, const Term& value, bool& added) {
  Node* c = n ? copy(n) : make_node(level == 0);
  unsigned d = digit(id, level);
  if (level == 0) {
    added = !c->values[d];
    c->values[d] = value;
    return c;
  }
  Node* child = insert(c->children[d], level - 1, id, value, added);
  release(c->children[d]);
  c->children[d] = child;
  return c;
}

}  // namespace

Substitution::Substitution(const Substitution& o) : root_(o.root_), height_(o.height_), size_(o.size_) {
  retain(root_);
}

Substitution::~Substitution() { release(root_); }

const Term* Substitution::find(uint64_t id) const {
  if (!root_ || ((height_ + 1) * bits < 64 && (id >> ((height_ + 1) * bits)) != 0)) return nullptr;
  const Node* n = root_;
  for (uint32_t level = height_; level > 0; --level) {
    n = n->children[digit(id, level)];
    if (!n) return nullptr;
  }
  const Term& t = n->values[digit(id, 0)];
  return t ? &t : nullptr;
}

Substitution Substitution::bind(uint64_t id, Term value) const {
  Substitution r;
  r.height_ = height_;
  r.root_ = root_;
  retain(r.root_);
  if (!r.root_) r.height_ = 0;
  // Grow on top until the identifier fits.
  while ((r.height_ + 1) * bits < 64 && (id >> ((r.height_ + 1) * bits)) != 0) {
    Node* top = make_node(false);
    top->children[0] = r.root_;  // takes r's reference (null while empty)
    r.root_ = top;
    ++r.height_;
  }
  bool added = false;
  Node* root = insert(r.root_, r.height_, id, value, added);
  release(r.root_);
  r.root_ = root;
  r.size_ = size_ + (added ? 1 : 0);
  return r;
}

}  // namespace brimsel
