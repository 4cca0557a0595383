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

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "terms/context.h"
#include "terms/open_terms.h"

namespace brimsel {

struct Arithmetic {
  std::vector<ModelExpr> side_items;  // in creation order
  Term value;
};

/// `facts`, when given, is what is known of open terms under s: what
/// evaluation finds unchanged is noted there, and found again.
Arithmetic eval_arithmetic(Context& ctx, const Substitution& s, const Term& t, OpenTerms* facts = nullptr);

/// Whether evaluation computes a compound of this name and arity (rather
/// than only evaluating its arguments).
bool is_evaluated(Symbol name, size_t arity);

/// Whether `a op b` holds of two numbers, for op one of the comparisons
/// <, <=, =, > and >= (any other is taken as >=).
template <class N>
bool comparison_holds(Symbol op, N a, N b) {
  switch (op) {
    case sym::lt: return a < b;
    case sym::le: return a <= b;
    case sym::eq: return a == b;
    case sym::gt: return a > b;
    default: return a >= b;
  }
}

/// The operations evaluation carries out on two integers.
enum class IntOp { add, sub, mul, div, rem, min, max };
enum class IntOutcome { ok, overflow, division_by_zero };

inline std::optional<IntOp> int_op_of(Symbol name) {
  switch (name) {
    case sym::plus: return IntOp::add;
    case sym::minus: return IntOp::sub;
    case sym::times: return IntOp::mul;
    case sym::div: return IntOp::div;
    case sym::rem: return IntOp::rem;
    case sym::min: return IntOp::min;
    case sym::max: return IntOp::max;
    default: return std::nullopt;
  }
}

/// a op b into r, unless it overflows or divides by zero.
inline IntOutcome checked_int_op(IntOp op, int64_t a, int64_t b, int64_t& r) {
  switch (op) {
    case IntOp::add: return __builtin_add_overflow(a, b, &r) ? IntOutcome::overflow : IntOutcome::ok;
    case IntOp::sub: return __builtin_sub_overflow(a, b, &r) ? IntOutcome::overflow : IntOutcome::ok;
    case IntOp::mul: return __builtin_mul_overflow(a, b, &r) ? IntOutcome::overflow : IntOutcome::ok;
    case IntOp::div:
      if (b == 0) return IntOutcome::division_by_zero;
      if (a == std::numeric_limits<int64_t>::min() && b == -1) return IntOutcome::overflow;
      r = a / b;
      return IntOutcome::ok;
    case IntOp::rem:
      if (b == 0) return IntOutcome::division_by_zero;
      r = b == -1 ? 0 : a % b;
      return IntOutcome::ok;
    case IntOp::min: r = a <= b ? a : b; return IntOutcome::ok;
    case IntOp::max: r = a >= b ? a : b; return IntOutcome::ok;
  }
  return IntOutcome::ok;
}

/// The integer that evaluation gives a binary operation on integers (+, -,
/// *, div, rem, min, max) when it gives one without an error; nothing for
/// any other operation, on overflow and on division by zero.
inline std::optional<int64_t> known_int_op(Symbol name, int64_t a, int64_t b) {
  std::optional<IntOp> op = int_op_of(name);
  int64_t r = 0;
  if (!op || checked_int_op(*op, a, b, r) != IntOutcome::ok) return std::nullopt;
  return r;
}

/// Whether known_int_op (binary) or known_negation (unary minus) covers
/// the operation.
inline bool is_int_operation(Symbol name, size_t arity) {
  return arity == 2 ? int_op_of(name).has_value() : arity == 1 && name == sym::minus;
}

/// -a, unless that overflows.
inline std::optional<int64_t> known_negation(int64_t a) {
  if (a == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -a;
}

/// Evaluates into an existing side-item list.
Term eval_arithmetic_into(Context& ctx, const Substitution& s, const Term& t, std::vector<ModelExpr>& side_items,
                          OpenTerms* facts = nullptr);

/// Marks a closed compound that evaluation would give back unchanged as
/// evaluated, so that evaluating it later stops at once: one that
/// evaluation only rebuilds from its arguments, or an integer operation
/// with an operand that is not a number, when every argument is a number,
/// a string or a term marked so itself. Instantiation calls it on the
/// terms it builds, which are often in final form already.
void note_if_inert(const Term& t);

}  // namespace brimsel
