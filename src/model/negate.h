// Constraint negation and equivalence recognition.
//
// Clauses often choose by a test and its opposite (X < Y in one, X >= Y in
// the other). `recognize_equiv` finds, in every choice point, a constraint
// whose syntactic negation stands in every other branch; it keeps the
// constraint, flagged as equivalent to choosing its branch, and removes the
// negations. Matching is structural (positions ignored) and all or nothing
// across the other branches, before and after the current one.
#pragma once

#include "evaluator/tree.h"

namespace brimsel {

ModelExpr negate_constraint(const ModelExpr& e);
/// With `flat_choices`, a choice whose branches are each a constraint or a
/// conjunction of constraints takes a way without copies of its branches,
/// to the same tree.
DecisionTree recognize_equiv(const DecisionTree& t, bool flat_choices = true);
/// The same, using up the tree: each choice of a conjunction no one else
/// holds is let go as soon as its replacement is made, so the two trees are
/// never held whole at once.
DecisionTree recognize_equiv(DecisionTree&& t, bool flat_choices = true);

}  // namespace brimsel
