/*
 * Hands out syntax nodes, argument arrays and strings from growing blocks, and takes them back in
 * bulk. The make functions draw on the current arena, which is the one set by the innermost Scope
 * or else the run's own, made on first use. A node may hold a reference to a run-time term, so
 * both the destructor and rewind release these before the blocks go.
 */
#include "reader/syntax_term.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "reader/run_state.h"

namespace brimsel {

namespace {
SyntaxArena& arena() {
  RunState& run = run_state();
  if (run.arena) return *run.arena;
  if (!run.own_arena) run.own_arena = std::make_unique<SyntaxArena>();
  return *run.own_arena;
}

SyntaxNode* allocate() { return arena().allocate(); }
}  // namespace

SyntaxArena& syntax::current_arena() { return arena(); }

SyntaxArena::~SyntaxArena() {
  for (size_t b = 0; b < node_blocks_.size(); ++b) {
    size_t used = b + 1 == node_blocks_.size() ? nodes_in_last_ : block_size(b);
    for (size_t i = 0; i < used; ++i)
      if (node_blocks_[b][i].instance) release_instance(node_blocks_[b][i].instance);
  }
}

void SyntaxArena::rewind(const Mark& m) {
  // Starts in the block that was last at the mark, which is only partly given back: with 2 blocks
  // and 5 nodes marked, block 1 is cleared from slot 5 and later blocks from slot 0.
  for (size_t b = m.node_blocks == 0 ? 0 : m.node_blocks - 1; b < node_blocks_.size(); ++b) {
    size_t from = b + 1 == m.node_blocks ? m.nodes_in_last : 0;
    size_t used = b + 1 == node_blocks_.size() ? nodes_in_last_ : block_size(b);
    for (size_t i = from; i < used; ++i) {
      SyntaxNode& n = node_blocks_[b][i];
      if (n.instance) release_instance(n.instance);
      // allocate does not reset a node, and the make functions set only some fields: a stale
      // `closed`, `memo` or `instance` would pass to the next term.
      n = SyntaxNode{};  // as allocate hands out nodes
    }
  }
  // Most rewinds follow a small term that filled no new block and kept no
  // string: the containers are only touched when they changed.
  if (node_blocks_.size() != m.node_blocks) node_blocks_.resize(m.node_blocks);
  nodes_in_last_ = m.nodes_in_last;
  if (blocks_.size() != m.arg_blocks) {
    if (blocks_.size() == m.arg_blocks + 1) {
      // The size is recovered as used plus left (3 + 13 = 16), because an oversized request makes
      // a block larger than block_size. This must come before both are reset below.
      spare_size_ = static_cast<size_t>(block_next_ - blocks_.back().get()) + block_left_;
      spare_block_ = std::move(blocks_.back());
    }
    blocks_.resize(m.arg_blocks);
  }
  block_left_ = m.block_left;
  block_next_ = m.block_next;
  if (strings_.size() != m.strings) strings_.resize(m.strings);
}

const SyntaxNode** SyntaxArena::allocate_args(size_t n) {
  if (n > block_left_) {
    // What is left of the previous block is skipped, since the arguments must be contiguous. A
    // first request for 20 gets a block of 20, not 16.
    size_t size = std::max(n, block_size(blocks_.size()));
    if (spare_block_ && spare_size_ == size) {
      blocks_.push_back(std::move(spare_block_));
    } else {
      spare_block_.reset();
      blocks_.push_back(std::make_unique<const SyntaxNode*[]>(size));
    }
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  const SyntaxNode** p = block_next_;
  block_next_ += n;
  block_left_ -= n;
  return p;
}

// Scopes nest: each restores the arena it replaced, so they must end in reverse order.
SyntaxArena::Scope::Scope(SyntaxArena& a) : previous_(std::exchange(run_state().arena, &a)) {}
SyntaxArena::Scope::~Scope() { run_state().arena = previous_; }

namespace syntax {

SyntaxTerm make_var(Symbol name, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::Var;
  n->closed = false;
  n->pos = pos;
  n->name = name;
  return n;
}

SyntaxTerm make_int(int64_t v, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::Int;
  n->pos = pos;
  n->value = v;
  return n;
}

SyntaxTerm make_string(std::string_view text, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::String;
  n->pos = pos;
  // The view points into the arena's own string, so it holds until a rewind past it or the arena's
  // end.
  std::string_view kept = arena().keep(text);
  n->chars = {kept.data(), kept.size()};
  return n;
}

SyntaxTerm make_compound(Symbol name, std::span<const SyntaxTerm> args, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::Compound;
  n->pos = pos;
  n->name = name;
  const SyntaxNode** slots = args.empty() ? nullptr : arena().allocate_args(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    slots[i] = args[i];
    // One open argument makes the compound open, and so its parents in turn; an atom stays closed.
    n->closed = n->closed && args[i]->closed;
  }
  n->args = std::span<const SyntaxNode* const>(slots, args.size());
  return n;
}

SyntaxTerm make_built(TermNode* instance, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::Built;
  n->pos = pos;
  n->instance = instance;
  return n;
}

}  // namespace syntax

}  // namespace brimsel
