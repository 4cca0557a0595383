// Clause heads against a call, ahead of unification.
//
// Unfolding a call matches each clause's head against it with the built-in
// =, after instantiating the clause with fresh variables. Some of that work
// is decided by the head's syntax and the call's values alone:
// - a head that fails at once against the call, before it could bind a
//   variable of the call, post a constraint or have any other effect,
//   makes a branch that fails at once: the clause can be left out;
// - a head argument of plain data that the call's argument has the shape
//   of only binds the head's variables to parts of that argument: the
//   variables can stand for those parts from the start.
// Both are exact: the answers, the trees and the numbering of variables are
// those the full match gives.
#pragma once

#include <utility>

#include "evaluator/caches.h"
#include "support/small_vector.h"
#include "terms/context.h"
#include "terms/value.h"

namespace brimsel {

ClauseShape work_out_shape(EvaluatorCaches& caches, const Clause& clause);

/// What the clause's head and body are like, worked out on first use.
inline ClauseShape clause_shape(EvaluatorCaches& caches, const Clause& clause) {
  if (clause.number < caches.clause_shapes.size() && caches.clause_shapes[clause.number].known)
    return caches.clause_shapes[clause.number];
  return work_out_shape(caches, clause);
}

/// Whether matching the clause's head against the call fails for certain
/// before it could have any effect.
/// `sh` is the clause's shape, which the caller has at hand.
bool head_fails(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call,
                const Clause& clause, const ClauseShape& sh);

/// Whether the head argument h is plain data that v has the shape of, down
/// to head variables not yet in the table nor met before in h; `binds` then
/// receives them with the parts of v they stand for, in the order
/// instantiation meets them ("_" with no value).
///
/// With `tests`, a variable of h that the table holds is no reason to fail:
/// `tests` receives it with the part of v it meets, in the order the general
/// walk meets them, for the caller to unify.
bool match_data(const Context& ctx, const Substitution& s, SyntaxTerm h, const Term& v, const VariableTable& table,
                SmallVector<std::pair<Symbol, Term>, 8>& binds,
                SmallVector<std::pair<SyntaxTerm, Term>, 8>* tests = nullptr);

}  // namespace brimsel
