#include "terms/substitution.h"

#include <algorithm>
#include <new>

#include "reader/run_state.h"
#include "support/internal_error.h"

namespace brimsel {

constexpr unsigned bits = 3;
constexpr unsigned width = 1u << bits;
// The tail is a node this many levels above the leaves: it covers the
// identifiers that differ only in their lowest tail_bits bits.
constexpr uint32_t tail_levels = 2;
constexpr unsigned tail_bits = tail_levels * bits;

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
  // A copy that holds what o holds: the terms, or a reference to each child.
  Node(const Node& o) : refs(1), leaf(o.leaf) {
    if (leaf) {
      for (unsigned i = 0; i < width; ++i) new (&values[i]) Term(o.values[i]);
    } else {
      for (unsigned i = 0; i < width; ++i) {
        children[i] = o.children[i];
        if (children[i]) ++children[i]->refs;
      }
    }
  }
  Node& operator=(const Node&) = delete;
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

Node* copy(const Node* n) { return new (run_state().pool.allocate(sizeof(Node))) Node(*n); }

// Whether identifiers up to id fit below a root of this height.
bool fits(uint64_t id, uint32_t height) { return (height + 1) * bits >= 64 || (id >> ((height + 1) * bits)) == 0; }

unsigned digit(uint64_t id, uint32_t level) { return static_cast<unsigned>((id >> (bits * level)) & (width - 1)); }

// Makes the path from *slot, a node at `level`, down to the node at level
// `to` on the way to id this version's own, and returns that node. Nodes
// that only this path references (count 1) are changed in place; shared
// ones are copied first, so every other version stays as it was.
[[gnu::always_inline]] inline Node* own_path(Node** slot, uint32_t level, uint64_t id, uint32_t to) {
  for (;;) {
    Node* n = *slot;
    if (!n) {
      n = make_node(level == 0);
    } else if (n->refs > 1) {
      Node* c = copy(n);
      release(n);
      n = c;
    }
    *slot = n;
    if (level == to) return n;
    slot = &n->children[digit(id, level)];
    --level;
  }
}

// Binds id in the leaf, reached by the path own_path made; whether the
// variable was unbound.
bool set(Node* leaf, uint64_t id, const Term& value) {
  Term& t = leaf->values[digit(id, 0)];
  bool added = !t;
  t = value;
  return added;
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

Substitution::Substitution(const Substitution& o)
    : root_(o.root_), tail_(o.tail_), log_(o.log_), tail_block_(o.tail_block_), height_(o.height_), size_(o.size_) {
  retain(root_);
  retain(tail_);
  retain(log_);
}

void Substitution::let_go() {
  release(root_);
  release(tail_);
  release(log_);
}

namespace {

// The leaf of id below n, which stands at level L, or null: with L known,
// each step's shift is a constant.
template <uint32_t L>
[[gnu::always_inline]] inline const Node* descend(const Node* n, uint64_t id) {
  if constexpr (L == 0) {
    return n;
  } else {
    n = n->children[digit(id, L)];
    return n ? descend<L - 1>(n, id) : nullptr;
  }
}

}  // namespace

const Term* Substitution::find(uint64_t id) const {
  if ((id >> tail_bits) == tail_block_) {  // no tail: no block matches
    const Node* leaf = tail_ ? descend<tail_levels - 1>(tail_, id) : nullptr;
    if (!leaf) return nullptr;
    const Term& t = leaf->values[digit(id, 0)];
    return t ? &t : nullptr;
  }
  if (!root_ || !fits(id, height_)) return nullptr;
  const Node* n = root_;
  uint32_t level = height_;
  for (; level > 8; --level) {
    n = n->children[digit(id, level)];
    if (!n) return nullptr;
  }
  // Lookups are what the substitution does most: below 8^9 identifiers
  // the levels are stepped through unrolled.
  switch (level) {
    case 8: n = descend<8>(n, id); break;
    case 7: n = descend<7>(n, id); break;
    case 6: n = descend<6>(n, id); break;
    case 5: n = descend<5>(n, id); break;
    case 4: n = descend<4>(n, id); break;
    case 3: n = descend<3>(n, id); break;
    case 2: n = descend<2>(n, id); break;
    case 1: n = descend<1>(n, id); break;
    default: break;
  }
  if (!n) return nullptr;
  const Term& t = n->values[digit(id, 0)];
  return t ? &t : nullptr;
}

Substitution Substitution::bind(uint64_t id, Term value) const {
  Substitution r(*this);
  r.add(id, std::move(value));
  return r;
}

void Substitution::grow(uint64_t id) {
  if (!root_) {
    // An empty trie takes any height: the path is made as it is bound.
    height_ = 0;
    while (!fits(id, height_)) ++height_;
    return;
  }
  while (!fits(id, height_)) {
    Node* top = make_node(false);
    top->children[0] = root_;  // takes over this version's reference
    root_ = top;
    ++height_;
  }
}

void Substitution::add(uint64_t id, Term value) {
  uint64_t block = id >> tail_bits;
  if (!tail_ || block > tail_block_) {
    // A newer block: the tail goes into the trie, where nothing of its
    // block is yet, and a new one begins.
    if (tail_) {
      uint64_t first = tail_block_ << tail_bits;
      grow(first);
      if (height_ < tail_levels) grow(uint64_t{1} << (tail_levels * bits));
      Node* parent = own_path(&root_, height_, first, tail_levels);
      Node*& slot = parent->children[digit(first, tail_levels)];
      if (slot) internal_error("substitution: the trie holds bindings of its tail's block");
      slot = tail_;  // takes over the tail's reference
      tail_ = nullptr;
    }
    tail_block_ = block;
  }
  bool added = false;
  if (block == tail_block_) {
    added = set(own_path(&tail_, tail_levels - 1, id, 0), id, value);
  } else {
    if (!root_ || !fits(id, height_)) grow(id);
    added = set(own_path(&root_, height_, id, 0), id, value);
  }
  if (added) ++size_;
  // The new entry takes over this version's reference to the one before.
  log_ = new (run_state().pool.allocate(sizeof(Entry))) Entry{1, !added, id, log_};
}

}  // namespace brimsel
