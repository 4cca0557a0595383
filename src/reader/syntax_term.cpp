#include "reader/syntax_term.h"

#include <deque>

namespace brimsel::syntax {

namespace {
SyntaxNode* allocate() {
  static std::deque<SyntaxNode> arena;
  return &arena.emplace_back();
}
}  // namespace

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

}  // namespace brimsel::syntax
