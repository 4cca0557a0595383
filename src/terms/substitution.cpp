#include "terms/substitution.h"

#include <new>

#include "reader/run_state.h"

namespace brimsel {

constexpr unsigned bits = 3;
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

Node* make_node(bool leaf) { return new (run_state().pool.allocate(sizeof(Node))) Node(leaf); }

void retain(Node* n) {
  if (n) ++n->refs;
}

void release(Node* n) {
  // Depth is at most 22 levels, so recursion is safe here.
  if (!n || --n->refs != 0) return;
  if (!n->leaf)
    for (Node* c : n->children) release(c);
  n->~Node();
  run_state().pool.deallocate(n, sizeof(Node));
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

// Whether identifiers up to id fit below a root of this height.
bool fits(uint64_t id, uint32_t height) { return (height + 1) * bits >= 64 || (id >> ((height + 1) * bits)) == 0; }

unsigned digit(uint64_t id, uint32_t level) { return static_cast<unsigned>((id >> (bits * level)) & (width - 1)); }

// Adds the binding below `slot`, which holds an owned reference. Nodes that
// only this path references (count 1) are changed in place; shared ones
// are copied first, so every other version stays as it was.
void insert(Node*& slot, uint32_t level, uint64_t id, const Term& value, bool& added) {
  Node* n = slot;
  if (!n) {
    n = make_node(level == 0);
  } else if (n->refs > 1) {
    Node* c = copy(n);
    release(n);
    n = c;
  }
  slot = n;
  unsigned d = digit(id, level);
  if (level == 0) {
    added = !n->values[d];
    n->values[d] = value;
    return;
  }
  insert(n->children[d], level - 1, id, value, added);  // n is exclusively ours now
}

// Collects the identifiers bound below n (covering `level`, reached by the
// digits in `prefix`) into `added`, while the budget lasts.
bool collect(const Node* n, uint32_t level, uint64_t prefix, size_t limit, size_t& steps,
             std::vector<uint64_t>& added) {
  if (!n) return true;
  if (++steps > 64 * (limit + 1)) return false;
  for (unsigned d = 0; d < width; ++d) {
    uint64_t id = (prefix << bits) | d;
    if (n->leaf) {
      if (!n->values[d]) continue;
      if (added.size() == limit) return false;
      added.push_back(id);
    } else if (!collect(n->children[d], level - 1, id, limit, steps, added)) {
      return false;
    }
  }
  return true;
}

// Compares two nodes at the same place: what the newer holds beyond the
// older goes to `added`; false when the older holds a binding the newer
// does not have, or the budget runs out.
bool compare(const Node* older, const Node* newer, uint32_t level, uint64_t prefix, size_t limit, size_t& steps,
             std::vector<uint64_t>& added) {
  if (older == newer) return true;
  if (!older) return collect(newer, level, prefix, limit, steps, added);
  if (!newer) return false;
  if (++steps > 64 * (limit + 1)) return false;
  if (!older->leaf) {
    for (unsigned d = 0; d < width; ++d)
      if (older->children[d] != newer->children[d] &&
          !compare(older->children[d], newer->children[d], level - 1, (prefix << bits) | d, limit, steps, added))
        return false;
    return true;
  }
  for (unsigned d = 0; d < width; ++d) {
    if (older->values[d]) {
      if (!older->values[d].same(newer->values[d])) return false;
    } else if (newer->values[d]) {
      if (added.size() == limit) return false;
      added.push_back((prefix << bits) | d);
    }
  }
  return true;
}

}  // namespace

bool Substitution::extends(const Substitution& older, size_t limit, std::vector<uint64_t>& added) const {
  added.clear();
  if (size_ < older.size_ || size_ - older.size_ > limit) return false;
  size_t steps = 0;
  if (!older.root_) return collect(root_, height_, 0, limit, steps, added);
  if (!root_ || height_ < older.height_) return false;
  // Levels grown on top since: the older root is the first child all the
  // way down, and everything beside it is new.
  const Node* n = root_;
  uint64_t prefix = 0;
  for (uint32_t level = height_; level > older.height_; --level) {
    for (unsigned d = 1; d < width; ++d)
      if (!collect(n->children[d], level - 1, d, limit, steps, added)) return false;
    n = n->children[0];
  }
  return compare(older.root_, n, older.height_, prefix, limit, steps, added);
}

Substitution::Substitution(const Substitution& o) : root_(o.root_), height_(o.height_), size_(o.size_) {
  retain(root_);
}

Substitution::~Substitution() { release(root_); }

const Term* Substitution::find(uint64_t id) const {
  if (!root_ || !fits(id, height_)) return nullptr;
  const Node* n = root_;
  for (uint32_t level = height_; level > 0; --level) {
    n = n->children[digit(id, level)];
    if (!n) return nullptr;
  }
  const Term& t = n->values[digit(id, 0)];
  return t ? &t : nullptr;
}

Substitution Substitution::bind(uint64_t id, Term value) const {
  Substitution r(*this);
  r.add(id, std::move(value));
  return r;
}

void Substitution::add(uint64_t id, Term value) {
  if (!root_) height_ = 0;
  // Grow on top until the identifier fits.
  while (!fits(id, height_)) {
    Node* top = make_node(false);
    top->children[0] = root_;  // takes over this version's reference (null while empty)
    root_ = top;
    ++height_;
  }
  bool added = false;
  insert(root_, height_, id, value, added);
  if (added) ++size_;
}

}  // namespace brimsel
