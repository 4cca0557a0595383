#include "terms/term.h"

#include <new>

#include "reader/syntax_term.h"
#include "terms/pool.h"

namespace brimsel {

namespace {

// The bytes of a node: its arguments follow it, and a variable's slot for
// its wake flags.
size_t node_size(TermKind kind, size_t arity) {
  return sizeof(TermNode) + (kind == TermKind::Var ? 1 : arity) * sizeof(Term);
}

TermNode* allocate(TermKind kind, size_t arity, const SourcePosition& pos) {
  void* mem = pool::allocate(node_size(kind, arity));
  TermNode* n = new (mem) TermNode{};
  n->kind = kind;
  n->arity = static_cast<uint32_t>(arity);
  n->pos = pos;
  if (kind == TermKind::Var) n->watchers() = nullptr;
  return n;
}

// Nodes whose count dropped to zero, freed by the outermost call. Never
// destroyed itself, so terms held in static storage may die at exit.
std::vector<TermNode*>& dying_list() {
  static auto* list = new std::vector<TermNode*>();
  return *list;
}
bool draining = false;

}  // namespace

void destroy_terms(TermNode* n) {
  std::vector<TermNode*>& dying = dying_list();
  dying.push_back(n);
  if (draining) return;
  draining = true;
  while (!dying.empty()) {
    TermNode* d = dying.back();
    dying.pop_back();
    Term* args = d->args();
    for (uint32_t i = 0; i < d->arity; ++i) {
      TermNode* child = args[i].p_;
      args[i].p_ = nullptr;
      if (child && --child->refs == 0) dying.push_back(child);
    }
    if (d->kind == TermKind::String) delete d->v.string;
    if (d->kind == TermKind::Var) delete d->watchers();
    size_t size = node_size(d->kind, d->arity);
    d->~TermNode();
    pool::deallocate(d, size);
  }
  draining = false;
}

namespace {
// Syntax terms cache their run-time instance; the arena hands it back here.
const bool release_installed = [] {
  SyntaxArena::release_instance = [](TermNode* n) { Term::adopt(n); };
  return true;
}();
}  // namespace

Term Term::make_var(uint64_t id, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Var, 0, pos);
  n->v.id = id;
  return Term(n);
}

Term Term::make_int(int64_t v, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Int, 0, pos);
  n->v.i = v;
  n->flags = TermNode::closed_flag;
  return Term(n);
}

Term Term::make_float(double v, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Float, 0, pos);
  n->v.f = v;
  n->flags = TermNode::closed_flag;
  return Term(n);
}

Term Term::make_string(std::string s, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::String, 0, pos);
  n->v.string = new std::string(std::move(s));
  n->flags = TermNode::closed_flag;
  return Term(n);
}

Term Term::make_compound(Symbol name, std::span<const Term> args, const SourcePosition& pos) {
  TermNode* n = allocate(TermKind::Compound, args.size(), pos);
  n->name = name;
  bool closed = true;
  Term* slots = n->args();
  for (size_t i = 0; i < args.size(); ++i) {
    new (&slots[i]) Term(args[i]);
    closed = closed && args[i].closed();
  }
  if (closed) n->flags = TermNode::closed_flag;
  return Term(n);
}

}  // namespace brimsel
