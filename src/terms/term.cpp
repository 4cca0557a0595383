#include "terms/term.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "reader/syntax_term.h"
#include "reader/run_state.h"

namespace brimsel {

namespace {

// An atom is its node alone: a large program holds an atom for every
// occurrence of a name, each at its own position.
bool has_value(TermKind kind, size_t arity) { return kind != TermKind::Compound || arity > 0; }

// The bytes of a node: its value, then its arguments or a variable's slot
// for its wake flags.
size_t node_size(TermKind kind, size_t arity) {
  return sizeof(TermNode) + (has_value(kind, arity) ? sizeof(TermNode::Value) : 0) +
         (kind == TermKind::Var ? 1 : arity) * sizeof(Term);
}

TermNode* allocate(TermKind kind, const SourcePosition& pos, size_t arity = 0) {
  void* mem = run_state().pool.allocate(node_size(kind, arity));
  TermNode* n = new (mem) TermNode{};
  n->header = static_cast<uint32_t>(kind);
  n->pos = pos;
  if (has_value(kind, arity)) new (&n->value()) TermNode::Value{};
  if (kind == TermKind::Var) n->watchers() = nullptr;
  return n;
}

// Puts a node on the dying list. When memory has run out, so that the list
// cannot grow, the node and what only it holds are left unfreed: this runs
// in destructors, often while the out-of-memory error itself unwinds, and
// the run ends with that error anyway.
void put_dying(std::vector<TermNode*>& dying, TermNode* n) noexcept {
  try {
    dying.push_back(n);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void destroy_terms(TermNode* n) {
  RunState& run = run_state();
  std::vector<TermNode*>& dying = run.dying;
  if (run.draining) {
    put_dying(dying, n);
    return;
  }
  run.draining = true;
  for (;;) {
    Term* args = n->args();
    size_t arity = n->arity();
    for (size_t i = 0; i < arity; ++i) {
      TermNode* child = args[i].p_;
      args[i].p_ = nullptr;
      if (child && child->release()) put_dying(dying, child);
    }
    if (n->kind() == TermKind::String) delete n->value().string;
    if (n->kind() == TermKind::Var) delete n->watchers();
    size_t size = node_size(n->kind(), arity);
    n->~TermNode();
    run.pool.deallocate(n, size);
    if (dying.empty()) break;
    n = dying.back();
    dying.pop_back();
  }
  run.draining = false;
}

uint32_t TermNode::unpacked_functor(Symbol name, size_t arity) {
  RunState& run = run_state();
  // Neither bound can be reached: a compound of 2^32 arguments, or 2^24
  // distinct functors that do not pack (each a name past 2^24 or a
  // compound of 255 arguments or more), take more memory than there is.
  if (arity > 0xFFFFFFFF) throw std::bad_alloc();
  uint64_t key = uint64_t{name} << 32 | arity;
  auto found = run.unpacked_functor_index.find(key);
  if (found != run.unpacked_functor_index.end()) return unpacked | found->second;
  if (run.unpacked_functors.size() >= 0xFFFFFF) throw std::bad_alloc();
  auto index = static_cast<uint32_t>(run.unpacked_functors.size());
  run.unpacked_functors.emplace_back(name, arity);
  run.unpacked_functor_index.emplace(key, index);
  return unpacked | index;
}

Symbol TermNode::unpacked_name() const { return run_state().unpacked_functors[functor & 0xFFFFFF].first; }
size_t TermNode::unpacked_arity() const { return run_state().unpacked_functors[functor & 0xFFFFFF].second; }

// Syntax terms cache their run-time instance; the arena hands it back here.
void SyntaxArena::release_instance(TermNode* n) { Term::adopt(n); }

Term Term::make_var(uint64_t id, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Var, pos);
  n->value().id = id;
  return Term(n);
}

Term Term::make_int(int64_t v, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Int, pos);
  n->value().i = v;
  n->set_flags(TermNode::closed_flag);
  return Term(n);
}

Term Term::make_float(double v, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Float, pos);
  n->value().f = v;
  n->set_flags(TermNode::closed_flag);
  return Term(n);
}

namespace {
std::atomic<bool> line_feed_in_a_string{false};
}  // namespace

Term Term::make_string(std::string s, const SourcePosition& pos) {
  if (s.find('\n') != std::string::npos) line_feed_in_a_string.store(true, std::memory_order_relaxed);
  TermNode* n = allocate(TermKind::String, pos);
  n->value().string = new std::string(std::move(s));
  n->set_flags(TermNode::closed_flag);
  return Term(n);
}

bool Term::strings_with_line_feeds() { return line_feed_in_a_string.load(std::memory_order_relaxed); }

// Out of line: a functor that does not pack is rare.
uint32_t Term::unpacked_functor(Symbol name, size_t arity) { return TermNode::functor_word(name, arity); }

}  // namespace brimsel
