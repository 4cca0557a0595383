// Clause bodies against the values a call gives the head's variables.
//
// When a clause is unfolded, its head variables often stand for numbers
// already (the call's arguments), so two things about its body are known
// before it runs:
// - a leading comparison of such numbers (the I > n of a loop's base
//   case) fails or holds for certain: a clause whose body starts with a
//   failing one can be left out, and a holding one can be dropped, as it
//   would only let the rest run;
// - integer arithmetic over such numbers in the arguments of goals that
//   evaluate their arguments on arrival (user predicates, constraints,
//   comparisons) gives the value it will give then, so the body can hold
//   the value instead of the expression.
// Both are exact: the answers, the trees and the numbering of variables
// are those of the unchanged body.
#pragma once

#include <optional>

#include "evaluator/caches.h"
#include "terms/context.h"
#include "terms/value.h"

namespace brimsel {

/// The outcome of the comparison the body starts with, when it has no
/// effect but its outcome (every operand an integer already known): true
/// when it holds, false when it fails; nothing otherwise.
std::optional<bool> leading_test(const Context& ctx, const Substitution& s, const VariableTable& table,
                                 SyntaxTerm body);

/// The body without its leading goal; nullptr when that is all of it.
SyntaxTerm after_leading_goal(SyntaxTerm body);

/// Instantiates a body as Value::eval does, computing the integer
/// arithmetic whose operands are known in the arguments of goals that
/// evaluate them.
Term instantiate_body(Context& ctx, EvaluatorCaches& caches, const Substitution& s, VariableTable& table,
                      SyntaxTerm body);

}  // namespace brimsel
