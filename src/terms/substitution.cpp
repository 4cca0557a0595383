#include "terms/substitution.h"

#include <algorithm>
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

}  // namespace

// An entry of the log holds one binding's identifier; `replaced` when the
// variable was bound already.
struct Substitution::Entry {
  uint32_t refs;
  bool replaced;
  uint64_t id;
  Entry* before;  // owned reference; null for the first binding
};

namespace {

using Entry = Substitution::Entry;

void retain(Entry* e) {
  if (e) ++e->refs;
}

// A loop, not a recursion: a log is as long as the bindings it holds.
void release(Entry* e) {
  while (e && --e->refs == 0) {
    Entry* before = e->before;
    run_state().pool.deallocate(e, sizeof(Entry));
    e = before;
  }
}

}  // namespace

bool Substitution::extends(const Entry* older_log, size_t older_size, size_t limit,
                           std::vector<uint64_t>& added) const {
  added.clear();
  if (size_ < older_size || size_ - older_size > limit) return false;
  // Every binding since older adds one to the size, so older's entry is
  // exactly that many entries back.
  const Entry* e = log_;
  for (size_t n = size_ - older_size; n > 0; --n) {
    if (!e || e->replaced) return false;
    added.push_back(e->id);
    e = e->before;
  }
  if (e != older_log) return false;
  std::sort(added.begin(), added.end());
  return true;
}

Substitution::Mark::Mark(const Mark& o) : log_(o.log_), size_(o.size_) { retain(log_); }

Substitution::Mark::~Mark() { release(log_); }

Substitution::Mark Substitution::mark() const {
  Mark m;
  m.log_ = log_;
  m.size_ = size_;
  retain(log_);
  return m;
}

Substitution::Substitution(const Substitution& o) : root_(o.root_), log_(o.log_), height_(o.height_), size_(o.size_) {
  retain(root_);
  retain(log_);
}

Substitution::~Substitution() {
  release(root_);
  release(log_);
}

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
  // The new entry takes over this version's reference to the one before.
  log_ = new (run_state().pool.allocate(sizeof(Entry))) Entry{1, !added, id, log_};
}

}  // namespace brimsel
