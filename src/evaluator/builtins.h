// The built-in predicates other than the control constructs: comparisons,
// equality, domain/3, the global values, console output, and the goals that
// carry solve, search, store and retrieve items into the model.
#pragma once

#include "evaluator/caches.h"
#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

enum class Builtin {
  none,
  conjunction,
  disjunction,
  lt,
  le,
  unify,
  equal,
  gt,
  ge,
  negation,
  not_equal,
  domain,
  false_,
  g_assign,
  g_assignb,
  g_read,
  int_search,
  maximize,
  minimize,
  nl,
  print,
  retrieve,
  satisfy,
  store,
  true_,
};

/// The built-in for a name and number of arguments, or none.
Builtin find_builtin(Symbol name, size_t arity);

/// Runs a built-in that is not a control construct. A caller that has no
/// further use for `s` moves it in, so that a unification binds in place.
Answers run_builtin(Context& ctx, EvaluatorCaches& caches, Builtin b, Substitution s, const Term& goal);

}  // namespace brimsel
