// Compile-time arithmetic with indexicals.
//
// `eval_arithmetic` computes whatever part of an expression is known:
// operations on numbers are carried out (64-bit integers, overflow is an
// error), operations with an operand that is still a variable or a model
// expression are rebuilt for MiniZinc to solve. Domain queries on model
// variables (min, max, card, dom_nth) become new model variables tied to
// the query by indexical side items. Closed terms that evaluate to
// themselves are remembered as such, so walking a long compile-time list
// again costs nothing.
#pragma once

#include <vector>

#include "terms/context.h"

namespace brimsel {

struct Arithmetic {
  std::vector<ModelExpr> side_items;  // in creation order
  Term value;
};

Arithmetic eval_arithmetic(Context& ctx, const Substitution& s, const Term& t);

/// Whether evaluation computes a compound of this name and arity (rather
/// than only evaluating its arguments).
bool is_evaluated(Symbol name, size_t arity);

/// Evaluates into an existing side-item list.
Term eval_arithmetic_into(Context& ctx, const Substitution& s, const Term& t, std::vector<ModelExpr>& side_items);

}  // namespace brimsel
