#include "model/negate.h"

#include "support/stack_guard.h"
#include "terms/source_map.h"

namespace brimsel {

ModelExpr negate_constraint(const ModelExpr& e) {
  check_stack(e.pos());
  const SourcePosition& p = e.pos();
  if (e.is_compound()) {
    if (e.arity() == 2) {
      const Term& a = e.arg(0);
      const Term& b = e.arg(1);
      switch (e.name()) {
        case sym::eq: return Term::make_compound(sym::neq, {a, b}, p);
        case sym::neq: return Term::make_compound(sym::eq, {a, b}, p);
        case sym::lt: return Term::make_compound(sym::ge, {a, b}, p);
        case sym::le: return Term::make_compound(sym::gt, {a, b}, p);
        case sym::gt: return Term::make_compound(sym::le, {a, b}, p);
        case sym::ge: return Term::make_compound(sym::lt, {a, b}, p);
        case sym::and_: return Term::make_compound(sym::or_, {negate_constraint(a), negate_constraint(b)}, p);
        case sym::or_: return Term::make_compound(sym::and_, {negate_constraint(a), negate_constraint(b)}, p);
        default: break;
      }
    } else if (e.arity() == 1 && e.name() == sym::not_) {
      return e.arg(0);
    } else if (e.arity() == 0 && e.name() == sym::true_) {
      return Term::make_atom(sym::false_, p);
    } else if (e.arity() == 0 && e.name() == sym::false_) {
      return Term::make_atom(sym::true_, p);
    }
  }
  return Term::make_compound(sym::not_, {e}, p);
}

namespace {

using Kind = TreeNode::Kind;
using Branch = std::vector<DecisionTree>;

Branch list_of_and(const DecisionTree& t) {
  if (t->kind == Kind::And) return Branch(t->children().begin(), t->children().end());
  return Branch{t};
}

// Index of the first constraint node with expression e, or -1.
ptrdiff_t find_constraint(const ModelExpr& e, const Branch& b) {
  Symbol mark = clause_mark_symbol();
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i]->kind == Kind::Constraint && !b[i]->expr().is_compound(mark, 2) && Value::compare(b[i]->expr(), e) == 0)
      return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Returns whether it changed a branch.
bool check_branchs(std::vector<Branch>& branches) {
  bool changed = false;
  // Where each other branch holds the negation of the constraint looked
  // at; the search stops at the first branch without it, and the entries
  // are read only when every one was set, so one vector serves them all.
  std::vector<ptrdiff_t> found(branches.size(), -1);
  for (size_t current = 0; current < branches.size(); ++current) {
    Branch old = std::move(branches[current]);
    Branch rebuilt;
    for (const DecisionTree& t : old) {
      // The mark of a clause (see SourceMap) is no test: no branch holds its negation.
      if (t->kind != Kind::Constraint || t->expr().is_compound(clause_mark_symbol(), 2)) {
        rebuilt.push_back(t);
        continue;
      }
      ModelExpr n = negate_constraint(t->expr());
      bool everywhere = true;
      for (size_t j = 0; j < branches.size() && everywhere; ++j) {
        if (j == current) continue;
        found[j] = find_constraint(n, branches[j]);
        everywhere = found[j] >= 0;
      }
      if (!everywhere) {
        rebuilt.push_back(t);
        continue;
      }
      for (size_t j = 0; j < branches.size(); ++j) {
        if (j != current) branches[j].erase(branches[j].begin() + found[j]);
      }
      rebuilt.push_back(tree::make_constraint(t->pos(), t->expr(), true));
      changed = true;
    }
    branches[current] = std::move(rebuilt);
  }
  return changed;
}

// Equivalence recognition in a conjunction. With `consume`, the caller
// holds the only reference to `t`, and each child is let go once it is
// replaced.
DecisionTree recognize_in_and(const DecisionTree& t, bool consume) {
  // A conjunction without choices below it, such as the whole of a large
  // model without choices, comes back as it is; otherwise the children are
  // copied from the first one that changes.
  std::span<const DecisionTree> cs = t->children();
  std::vector<DecisionTree> children;
  bool changed = false;
  for (size_t i = 0; i < cs.size(); ++i) {
    bool inner = cs[i]->kind == Kind::And || cs[i]->kind == Kind::Or;
    if (changed) {
      children.push_back(inner ? recognize_equiv(cs[i]) : cs[i]);
    } else {
      if (!inner) continue;
      DecisionTree r = recognize_equiv(cs[i]);
      if (r == cs[i]) continue;
      changed = true;
      children.reserve(cs.size());
      children.assign(cs.begin(), cs.begin() + static_cast<ptrdiff_t>(i));
      children.push_back(std::move(r));
    }
    if (consume) const_cast<DecisionTree&>(cs[i]).reset();
  }
  if (!changed) return t;
  return tree::make_and(t->pos(), std::move(children));
}

}  // namespace

DecisionTree recognize_equiv(DecisionTree&& t) {
  if (t->kind != Kind::And || t.use_count() != 1) return recognize_equiv(static_cast<const DecisionTree&>(t));
  check_stack(t->pos());
  DecisionTree own = std::move(t);
  return recognize_in_and(own, true);
}

DecisionTree recognize_equiv(const DecisionTree& t) {
  check_stack(t->pos());
  switch (t->kind) {
    case Kind::And: return recognize_in_and(t, false);
    case Kind::Or: {
      std::vector<Branch> branches;
      branches.reserve(t->children().size());
      bool same = true;  // every branch came back as it was
      for (const DecisionTree& c : t->children()) {
        DecisionTree r = recognize_equiv(c);
        same = same && r == c;
        branches.push_back(list_of_and(r));
      }
      bool changed = check_branchs(branches);
      // A constraint flagged here is equivalent to its branch of this
      // choice only: merged into an enclosing choice, the equivalence
      // would be asserted where the choice is not reached at all. Such a
      // choice is kept whole; one without flags merges as before.
      bool tied = false;
      for (const Branch& b : branches)
        for (const DecisionTree& c : b) tied = tied || (c->kind == Kind::Constraint && c->equivalence);
      // A choice of many branches with no equivalence in them is most
      // often made again as it was: it is kept, not rebuilt.
      if (same && !changed && !tied && remade_as_is(t)) return t;
      std::vector<DecisionTree> rebuilt;
      rebuilt.reserve(branches.size());
      for (const Branch& b : branches) rebuilt.push_back(mk_and(t->pos(), b));
      return mk_or(t->pos(), rebuilt, tied);
    }
    default: return t;
  }
}

}  // namespace brimsel
