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

#include <optional>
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

/// The integer that evaluation gives a binary operation on integers (+, -,
/// *, div, rem, min, max) when it gives one without an error; nothing for
/// any other operation, on overflow and on division by zero.
std::optional<int64_t> known_int_op(Symbol name, int64_t a, int64_t b);
/// Whether known_int_op (binary) or known_negation (unary minus) covers
/// the operation.
bool is_int_operation(Symbol name, size_t arity);
/// -a, unless that overflows.
std::optional<int64_t> known_negation(int64_t a);

/// Evaluates into an existing side-item list.
Term eval_arithmetic_into(Context& ctx, const Substitution& s, const Term& t, std::vector<ModelExpr>& side_items);

}  // namespace brimsel
