#include "reader/syntax_term.h"

#include <deque>

namespace brimsel {

namespace {
SyntaxArena* current = nullptr;  // one compiling thread at a time

SyntaxNode* allocate() {
  if (current) return current->allocate();
  static auto* fallback = new SyntaxArena();
  return fallback->allocate();
}
}  // namespace

SyntaxArena::~SyntaxArena() {
  if (!release_instance) return;
  for (SyntaxNode& n : nodes_)
    if (n.instance) release_instance(n.instance);
}

SyntaxArena::Scope::Scope(SyntaxArena& a) : previous_(current) { current = &a; }
SyntaxArena::Scope::~Scope() { current = previous_; }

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

SyntaxTerm make_string(std::string text, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::String;
  n->pos = pos;
  n->text = std::move(text);
  return n;
}

SyntaxTerm make_compound(Symbol name, std::vector<SyntaxTerm> args, const SourcePosition& pos) {
  SyntaxNode* n = allocate();
  n->kind = SyntaxNode::Kind::Compound;
  n->pos = pos;
  n->name = name;
  n->args = std::move(args);
  for (SyntaxTerm a : n->args) n->closed = n->closed && a->closed;
  return n;
}

}  // namespace syntax

}  // namespace brimsel
