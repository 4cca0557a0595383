// Goal evaluation: the partial evaluator.
//
// `evaluate_goal` runs a directive's goal at compile time and returns its
// decision tree. User predicates are unfolded into the disjunction of their
// clauses (heads matched by the built-in =, less what heads.h settles
// before), built-ins run, arithmetic on known values is computed, and a
// call of a name without clauses becomes a model constraint. A disjunction
// whose branches bound no variable that the rest of the goal uses is closed
// where it stands into an Or node; otherwise each branch continues as an
// answer of its own.
//
// The last goal of a conjunction, a clause body, and the second branch of a
// disjunction whose first branch failed are evaluated in a loop rather than
// by recursion, so a compile-time loop written as tail recursion costs no
// C++ stack per iteration. The enclosing calls ("ancestors") are filed under
// a key that is equal for any two calls the repeated-goal test would match,
// so that test looks at a handful of candidates instead of every ancestor.
#pragma once

#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

DecisionTree evaluate_goal(Context& ctx, const Term& goal);

/// Lets go of what evaluation keeps between the goals of one directive
/// (instances kept for reuse, facts about open terms).
void drop_evaluation_state(Context& ctx);

/// The repeated-goal test: whether a call matches an enclosing one.
bool same_goal(const Context& ctx, const Substitution& s, const Term& a, const Term& b);

}  // namespace brimsel
