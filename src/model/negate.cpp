#include "model/negate.h"

#include "support/small_vector.h"
#include "support/stack_guard.h"
#include "terms/source_map.h"

namespace brimsel {

// Comparisons keep their operand order: X < Y gives X >= Y, so a branch that says Y =< X instead
// is not matched by the structural search below.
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
        // De Morgan: for X < Y and B, with B a plain name, the result is X >= Y or not(B).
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
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i]->kind == Kind::Constraint && !is_clause_mark(*b[i]) && Value::compare(b[i]->expr(), e) == 0)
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
      if (t->kind != Kind::Constraint || is_clause_mark(*t)) {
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

bool is_item(const DecisionTree& t) { return t->kind == Kind::Constraint || t->kind == Kind::Annotation; }

// A choice whose branches are each a constraint or annotation, or a
// conjunction of those: its branches come back from recognition as they
// are, and it is recognised without copies of them.
bool is_flat_choice(const DecisionTree& t) {
  for (const DecisionTree& b : t->children()) {
    if (is_item(b)) continue;
    if (b->kind != Kind::And) return false;
    for (const DecisionTree& c : b->children())
      if (!is_item(c)) return false;
  }
  return true;
}

std::span<const DecisionTree> items_of(const DecisionTree& b) {
  if (b->kind == Kind::And) return b->children();
  return {&b, 1};
}

// What check_branchs does to the branches of a flat choice, and what is
// then made of them, with a note per item instead of copies of the
// branches: an item removed stays where it stands, marked so, and so does
// an item tied to its branch.
DecisionTree recognize_in_flat_choice(const DecisionTree& t) {
  enum : uint8_t { kept, removed, tied };
  std::span<const DecisionTree> branches = t->children();
  SmallVector<uint32_t, 8> first;  // where each branch's notes begin, and the end
  SmallVector<uint8_t, 16> notes;
  for (const DecisionTree& b : branches) {
    first.push_back(static_cast<uint32_t>(notes.size()));
    for (size_t k = items_of(b).size(); k > 0; --k) notes.push_back(kept);
  }
  first.push_back(static_cast<uint32_t>(notes.size()));
  auto is_test = [](const DecisionTree& c) { return c->kind == Kind::Constraint && !is_clause_mark(*c); };
  SmallVector<uint32_t, 8> found;  // in each other branch, the negation looked for
  for (size_t j = 0; j < branches.size(); ++j) found.push_back(0);
  bool changed = false;
  for (size_t current = 0; current < branches.size(); ++current) {
    std::span<const DecisionTree> items = items_of(branches[current]);
    for (size_t k = 0; k < items.size(); ++k) {
      if (notes[first[current] + k] == removed || !is_test(items[k])) continue;
      ModelExpr n = negate_constraint(items[k]->expr());
      bool everywhere = true;
      for (size_t j = 0; j < branches.size() && everywhere; ++j) {
        if (j == current) continue;
        std::span<const DecisionTree> other = items_of(branches[j]);
        everywhere = false;
        for (size_t i = 0; i < other.size() && !everywhere; ++i) {
          if (notes[first[j] + i] == removed || !is_test(other[i]) || Value::compare(other[i]->expr(), n) != 0)
            continue;
          found[j] = static_cast<uint32_t>(i);
          everywhere = true;
        }
      }
      if (!everywhere) continue;
      for (size_t j = 0; j < branches.size(); ++j)
        if (j != current) notes[first[j] + found[j]] = removed;
      notes[first[current] + k] = tied;
      changed = true;
    }
  }
  // The choice ties constraints when an item left holds one, tied here or before.
  bool any_tied = changed;
  for (size_t b = 0; b < branches.size() && !any_tied; ++b) {
    std::span<const DecisionTree> items = items_of(branches[b]);
    for (size_t k = 0; k < items.size() && !any_tied; ++k)
      any_tied = notes[first[b] + k] == kept && items[k]->kind == Kind::Constraint && items[k]->equivalence;
  }
  if (!any_tied && remade_as_is(t)) return t;
  // As mk_and and mk_or make them: a branch left empty is true, one of a
  // single item is that item, and the others are conjunctions at the
  // choice's position.
  const SourcePosition& p = t->pos();
  std::vector<DecisionTree> rebuilt;
  rebuilt.reserve(branches.size());
  for (size_t b = 0; b < branches.size(); ++b) {
    std::span<const DecisionTree> items = items_of(branches[b]);
    std::vector<DecisionTree> left;
    left.reserve(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      uint8_t note = notes[first[b] + k];
      if (note == kept) left.push_back(items[k]);
      if (note == tied) left.push_back(tree::make_constraint(items[k]->pos(), items[k]->expr(), true));
    }
    if (left.empty()) {
      rebuilt.push_back(tree::make_true(p));
    } else if (left.size() == 1) {
      rebuilt.push_back(std::move(left.front()));
    } else {
      rebuilt.push_back(tree::make_and(p, std::move(left)));
    }
  }
  return mk_or_of_kept(p, std::move(rebuilt), any_tied);
}

// Equivalence recognition in a conjunction. With `consume`, the caller
// holds the only reference to `t`, and each child is let go once it is
// replaced.
DecisionTree recognize_in_and(const DecisionTree& t, bool consume, bool flat_choices) {
  // A conjunction without choices below it, such as the whole of a large
  // model without choices, comes back as it is; otherwise the children are
  // copied from the first one that changes.
  std::span<const DecisionTree> cs = t->children();
  std::vector<DecisionTree> children;
  bool changed = false;
  for (size_t i = 0; i < cs.size(); ++i) {
    bool inner = cs[i]->kind == Kind::And || cs[i]->kind == Kind::Or;
    if (changed) {
      children.push_back(inner ? recognize_equiv(cs[i], flat_choices) : cs[i]);
    } else {
      if (!inner) continue;
      DecisionTree r = recognize_equiv(cs[i], flat_choices);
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

DecisionTree recognize_equiv(DecisionTree&& t, bool flat_choices) {
  if (t->kind != Kind::And || t.use_count() != 1)
    return recognize_equiv(static_cast<const DecisionTree&>(t), flat_choices);
  check_stack(t->pos());
  DecisionTree own = std::move(t);
  return recognize_in_and(own, true, flat_choices);
}

DecisionTree recognize_equiv(const DecisionTree& t, bool flat_choices) {
  check_stack(t->pos());
  switch (t->kind) {
    case Kind::And: return recognize_in_and(t, false, flat_choices);
    case Kind::Or: {
      if (flat_choices && is_flat_choice(t)) return recognize_in_flat_choice(t);
      std::vector<Branch> branches;
      branches.reserve(t->children().size());
      bool same = true;  // every branch came back as it was
      for (const DecisionTree& c : t->children()) {
        DecisionTree r = recognize_equiv(c, flat_choices);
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
