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
constexpr uint64_t no_block = UINT64_MAX;  // beyond the block of any identifier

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
  size_t size = this->size();
  if (size < older_size || size - older_size > limit) return false;
  // Every binding since older adds one to the size, so older's entry is
  // exactly that many entries back.
  const Entry* e = head_ ? head_->log : nullptr;
  for (size_t n = size - older_size; n > 0; --n) {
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
  if (head_) {
    m.log_ = head_->log;
    m.size_ = head_->size;
    retain(m.log_);
  }
  return m;
}

void Substitution::let_go(Head* h) {
  release(h->root);
  release(h->tail);
  release(h->log);
  run_state().pool.deallocate(h, sizeof(Head));
}

Substitution::Head& Substitution::own_head() {
  Head* h = head_;
  if (!h) {
    h = new (run_state().pool.allocate(sizeof(Head))) Head{1, 0, nullptr, nullptr, nullptr, no_block, 0};
  } else if (h->refs > 1) {
    Head* c = new (run_state().pool.allocate(sizeof(Head))) Head(*h);
    c->refs = 1;
    retain(c->root);
    retain(c->tail);
    retain(c->log);
    --h->refs;
    h = c;
  }
  head_ = h;
  return *h;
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
  const Head* h = head_;
  if (!h) return nullptr;
  if ((id >> tail_bits) == h->tail_block) {  // no tail: no block matches
    const Node* leaf = h->tail ? descend<tail_levels - 1>(h->tail, id) : nullptr;
    if (!leaf) return nullptr;
    const Term& t = leaf->values[digit(id, 0)];
    return t ? &t : nullptr;
  }
  if (!h->root || !fits(id, h->height)) return nullptr;
  const Node* n = h->root;
  uint32_t level = h->height;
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

namespace {

// Grows the trie of `root` and `height` on top until id fits below it.
void grow(Node*& root, uint32_t& height, uint64_t id) {
  if (!root) {
    // An empty trie takes any height: the path is made as it is bound.
    height = 0;
    while (!fits(id, height)) ++height;
    return;
  }
  while (!fits(id, height)) {
    Node* top = make_node(false);
    top->children[0] = root;  // takes over the reference
    root = top;
    ++height;
  }
}

}  // namespace

void Substitution::add(uint64_t id, Term value) {
  Head& h = own_head();
  uint64_t block = id >> tail_bits;
  if (!h.tail || block > h.tail_block) {
    // A newer block: the tail goes into the trie, where nothing of its
    // block is yet, and a new one begins.
    if (h.tail) {
      uint64_t first = h.tail_block << tail_bits;
      grow(h.root, h.height, first);
      if (h.height < tail_levels) grow(h.root, h.height, uint64_t{1} << (tail_levels * bits));
      Node* parent = own_path(&h.root, h.height, first, tail_levels);
      Node*& slot = parent->children[digit(first, tail_levels)];
      if (slot) internal_error("substitution: the trie holds bindings of its tail's block");
      slot = h.tail;  // takes over the tail's reference
      h.tail = nullptr;
    }
    h.tail_block = block;
  }
  bool added = false;
  if (block == h.tail_block) {
    added = set(own_path(&h.tail, tail_levels - 1, id, 0), id, value);
  } else {
    if (!h.root || !fits(id, h.height)) grow(h.root, h.height, id);
    added = set(own_path(&h.root, h.height, id, 0), id, value);
  }
  if (added) ++h.size;
  // The new entry takes over the head's reference to the one before.
  h.log = new (run_state().pool.allocate(sizeof(Entry))) Entry{1, !added, id, h.log};
}

}  // namespace brimsel
