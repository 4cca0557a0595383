// Goal evaluation: the partial evaluator.
//
// `Evaluator::evaluate` runs a directive's goal at compile time and returns its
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

#include "evaluator/caches.h"
#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

/// The evaluator of a run's directives: it evaluates their goals one by
/// one, and keeps what it works out (caches.h) from one to the next.
class Evaluator {
 public:
  explicit Evaluator(Context& ctx) : ctx_(ctx) {}
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  /// Runs a directive's goal and returns its decision tree.
  DecisionTree evaluate(const Term& goal);
  /// Lets go of what evaluation keeps between the goals of one directive
  /// (instances kept for reuse, facts about open terms).
  void drop_directive_state() { caches_.drop_directive_state(); }

  Context& context() { return ctx_; }
  EvaluatorCaches& caches() { return caches_; }

 private:
  Context& ctx_;
  EvaluatorCaches caches_;
};

/// The repeated-goal test: whether a call matches an enclosing one.
bool same_goal(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& a, const Term& b);

}  // namespace brimsel
