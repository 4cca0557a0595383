// The one term printer of the system.
//
// It writes a term under a substitution in an operator syntax that is both
// readable Prolog and valid MiniZinc: operators of the default table infix
// or prefix with the fewest parentheses their priorities allow, lists in
// brackets, and three forms special to MiniZinc: array subscripts a[i, j],
// two-dimensional array literals [| .. | .. |] and unary minus. An operand
// of "->" that is itself an implication is always parenthesised, because
// MiniZinc groups a chain of implications from the left while the term
// groups it from the right. Text goes straight to the output buffer.
#pragma once

#include "reader/operators.h"
#include "support/output.h"
#include "terms/substitution.h"

namespace brimsel {

struct Context;

/// While one is alive, every compound printed in the run is a step of the
/// evaluation budget of `ctx`: the trace of -g prints the terms of
/// each step, which may be exponentially large (shared parts are printed
/// in full each time they are met).
class PrintBudget {
 public:
  explicit PrintBudget(const Context& ctx);
  PrintBudget(const PrintBudget&) = delete;
  PrintBudget& operator=(const PrintBudget&) = delete;
  ~PrintBudget();

 private:
  const Context* outer_;
};

namespace Value {

/// The printer's own operator table (the default one, never changed).
const OperatorTable& printer_operators();

void output(const Substitution& s, Output& out, const Term& t);
void output_prec(const Substitution& s, int bound, Output& out, const Term& t);

}  // namespace Value

/// A model expression at the top bound, under the empty substitution.
void output(Output& out, const ModelExpr& e);

/// The printed form of a term as a string (for messages and tests).
std::string to_string(const Substitution& s, const Term& t);

}  // namespace brimsel
