#include "terms/arithmetic.h"
#include "support/chunked_stack.h"
#include "support/small_vector.h"

#include <cmath>
#include <limits>
#include <optional>

#include "terms/source_map.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::deref;

// What Evaluator::compound does with a compound of a name and arity; every
// other compound is rebuilt from its evaluated arguments.
enum class Operation {
  none,
  integer,
  division,
  logarithm,
  comparison,
  disjunction,
  dom_nth,
  negation,
  floor,
  ceiling,
  min,
  max,
  card,
};

Operation operation_of(Symbol name, size_t arity) {
  if (arity == 2) {
    if (int_op_of(name)) return Operation::integer;
    switch (name) {
      case sym::slash: return Operation::division;
      case sym::log: return Operation::logarithm;
      case sym::lt:
      case sym::le:
      case sym::eq:
      case sym::gt:
      case sym::ge: return Operation::comparison;
      case sym::or_: return Operation::disjunction;
      case sym::dom_nth: return Operation::dom_nth;
      default: return Operation::none;
    }
  }
  if (arity == 1) {
    switch (name) {
      case sym::minus: return Operation::negation;
      case sym::floor: return Operation::floor;
      case sym::ceil: return Operation::ceiling;
      case sym::min: return Operation::min;
      case sym::max: return Operation::max;
      case sym::card: return Operation::card;
      default: return Operation::none;
    }
  }
  return Operation::none;
}

class Evaluator {
 public:
  Evaluator(Context& ctx, const Substitution& s, std::vector<ModelExpr>& side, OpenTerms* facts)
      : ctx_(ctx), s_(s), side_(side), facts_(facts) {}
  /// Evaluates without the facts kept for open terms.
  void without_facts() { facts_ = nullptr; }

  Term eval(const Term& t0) {
    TermWalk walk(s_, t0);
    const Term& t = Value::deref_ref(s_, t0);
    if (!t.is_compound() || t.inert()) return t;
    if (t.closed()) {
      // a[3], say: no operation, and each argument would evaluate to
      // itself.
      if (ctx_.shortcuts.on(Shortcut::closed_leaf_compounds) && t.arity() > 0 && !is_evaluated(t.name(), t.arity()) &&
          !t.is_compound(sym::dot, 2) && !TermWalk::next_would_check() && of_leaves(t)) {
        t.set_inert();
        return t;
      }
      return compound(t);
    }
    // An open term that evaluates to itself, adding no item, does so
    // again under the same substitution.
    if (!facts()) return compound(t);
    if (facts_->known(s_, t, OpenTerms::Fact::unchanged).value_or(false)) return t;
    size_t items = side_.size();
    Term result = compound(t);
    if (result.same(t) && side_.size() == items) facts_->set(s_, t, OpenTerms::Fact::unchanged, true);
    return result;
  }

 private:
  Term compound(const Term& t) {
    ctx_.step(t.pos());
    Symbol n = t.name();
    size_t k = t.arity();
    const SourcePosition& p = t.pos();
    if (k == 0) {
      if (const int64_t* v = ctx_.constants.find(n)) return Term::make_int(*v, p);
      t.set_inert();
      return t;
    }
    switch (operation_of(n, k)) {
      case Operation::integer: return int_or_float(t, *int_op_of(n));
      case Operation::division: return float_op(t, false);
      case Operation::logarithm: return float_op(t, true);
      case Operation::comparison: return compare(t);
      case Operation::disjunction: return disjunction(t);
      case Operation::dom_nth: return indexical(t, sym::indexical_dom_nth);
      case Operation::negation: return negate(t);
      case Operation::floor: return float_to_int(t, false);
      case Operation::ceiling: return float_to_int(t, true);
      case Operation::min: return indexical(t, sym::indexical_min);
      case Operation::max: return indexical(t, sym::indexical_max);
      case Operation::card: return indexical(t, sym::indexical_card);
      case Operation::none: break;
    }
    return rebuild(t);
  }

  [[noreturn]] static void overflow(const SourcePosition& p) { error_at(p, "integer overflow"); }

  static int64_t int_op(IntOp op, int64_t a, int64_t b, const SourcePosition& p) {
    int64_t r = 0;
    switch (checked_int_op(op, a, b, r)) {
      case IntOutcome::ok: return r;
      case IntOutcome::overflow: overflow(p);
      case IntOutcome::division_by_zero: fail("division by zero");
    }
    return r;
  }

  static double float_op_of(IntOp op, double a, double b) {
    switch (op) {
      case IntOp::add: return a + b;
      case IntOp::sub: return a - b;
      case IntOp::mul: return a * b;
      case IntOp::div: return a / b;
      case IntOp::rem: return std::fmod(a, b);
      case IntOp::min: return a <= b ? a : b;
      case IntOp::max: return a >= b ? a : b;
    }
    return 0;
  }

  // An operation whose operands are not numbers stays as it is, with its
  // operands evaluated; the term itself when none of them changed, so that
  // a constraint already in final form is not copied.
  //
  // A new closed term whose operands evaluate to themselves (numbers,
  // strings, evaluated compounds) would evaluate to itself: it is marked so
  // at once. A sum built as a recursion returns, S = a[I] + S1, then
  // finds the sum of the level below evaluated instead of walking it.
  Term unevaluated(const Term& t, const Term& a, const Term& b) const {
    if (a.same(t.arg(0)) && b.same(t.arg(1))) return kept(t);
    Term r = Term::make_compound(t.name(), {a, b}, t.pos());
    if (r.closed() && ctx_.shortcuts.on(Shortcut::evaluated_operations) && evaluated(a) && evaluated(b)) r.set_inert();
    return r;
  }
  static bool evaluated(const Term& v) { return !v.is_compound() || v.inert(); }
  static Term kept(const Term& t) {
    if (t.closed()) t.set_inert();
    return t;
  }

  static bool number(const Term& v) { return v.is_int() || v.is_float(); }
  static double as_float(const Term& v) { return v.is_int() ? static_cast<double>(v.int_value()) : v.float_value(); }

  Term int_or_float(const Term& t, IntOp op) {
    Term a = eval(t.arg(0));
    Term b = eval(t.arg(1));
    const SourcePosition& p = t.pos();
    if (a.is_int() && b.is_int()) return Term::make_int(int_op(op, a.int_value(), b.int_value(), p), p);
    if (number(a) && number(b)) return Term::make_float(float_op_of(op, as_float(a), as_float(b)), p);
    return unevaluated(t, a, b);
  }

  Term float_op(const Term& t, bool logarithm) {
    Term a = eval(t.arg(0));
    Term b = eval(t.arg(1));
    if (number(a) && number(b)) {
      double x = as_float(a), y = as_float(b);
      return Term::make_float(logarithm ? std::log(y) / std::log(x) : x / y, t.pos());
    }
    return unevaluated(t, a, b);
  }

  Term compare(const Term& t) {
    Term a = eval(t.arg(0));
    Term b = eval(t.arg(1));
    if (number(a) && number(b)) {
      bool r;
      if (a.is_int() && b.is_int()) {
        r = comparison_holds(t.name(), a.int_value(), b.int_value());
      } else {
        r = comparison_holds(t.name(), as_float(a), as_float(b));
      }
      return Value::of_bool(t.pos(), r);
    }
    return unevaluated(t, a, b);
  }

  Term negate(const Term& t) {
    Term a = eval(t.arg(0));
    if (a.is_int()) {
      std::optional<int64_t> r = known_negation(a.int_value());
      if (!r) overflow(t.pos());
      return Term::make_int(*r, t.pos());
    }
    if (a.is_float()) return Term::make_float(-a.float_value(), t.pos());
    if (a.same(t.arg(0))) return kept(t);
    return Term::make_compound(sym::minus, {a}, t.pos());
  }

  Term float_to_int(const Term& t, bool ceiling) {
    Term a = eval(t.arg(0));
    if (a.is_int()) return a;
    if (a.is_float()) {
      double r = ceiling ? std::ceil(a.float_value()) : std::floor(a.float_value());
      // The representable range of int64 is [-2^63, 2^63).
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        error_at(a.pos(), "float value out of the integer range");
      return Term::make_int(static_cast<int64_t>(r), a.pos());
    }
    // The term itself when its copy would be equal: see disjunction.
    if (a.same(t.arg(0)) && a.pos() == t.pos()) return kept(t);
    return Term::make_compound(t.name(), {a}, a.pos());
  }

  Term disjunction(const Term& t) {
    Term a = eval(t.arg(0));
    Term b = eval(t.arg(1));
    if (a.is_atom(sym::true_)) return a;
    if (b.is_atom(sym::true_)) return b;
    if (a.is_atom(sym::false_)) return b;
    if (b.is_atom(sym::false_)) return a;
    // Unchanged operands keep the term itself: a term that grows by one
    // operator at each level of a recursion shares the level before.
    return unevaluated(t, a, b);
  }

  Term indexical(const Term& t, Symbol constraint) {
    Term x = deref(s_, t.arg(0));
    const SourcePosition& p = t.pos();
    if (x.is_var() || x.is_compound(sym::dot, 2)) {
      if (x.same(t.arg(0)) && x.pos() == t.pos()) return kept(t);
      std::vector<Term> args(t.args().begin(), t.args().end());
      args[0] = x;
      return Term::make_compound(t.name(), args, x.pos());
    }
    ctx_.diagnostics.warning_once(
        Warning::domain_query, p,
        std::string(1, '`').append(symbol_name(t.name())) + "/" + std::to_string(t.arity()) +
            "' queries a domain: the query means something only to a solver that implements the indexical "
            "annotations of brimsel.mzn; stock MiniZinc solvers ignore them and leave its value free");
    Symbol v = Value::fresh_var(ctx_);
    if (ctx_.source_map) ctx_.source_map->add_variable(v, "indexical", p);
    ModelExpr mx = Value::of_value(s_, x);
    Symbol m;
    if (mx.is_atom()) {
      m = mx.name();
    } else if (mx.is_compound() && mx.name() == sym::nil && mx.arity() >= 2 && mx.arg(0).is_atom()) {
      m = mx.arg(0).name();
    } else {
      error_at(mx.pos(), "model variable expected");
    }
    const Domain* d = ctx_.declarations.find(m);
    if (!d) error_at(x.pos(), "unknown domain variable `" + symbol_name(m) + "'");
    // An array of several dimensions is queried cell by cell: g[i, j] takes
    // as many indices as g has dimensions.
    if (size_t indices = mx.is_atom() ? 0 : mx.arity() - 1;
        (indices >= 2 || d->dimensions() >= 2) && indices != d->dimensions())
      error_at(mx.pos(), "model variable expected");
    auto [lo, hi] = get_int(x.pos(), *d);
    int64_t size = 0;
    if (__builtin_sub_overflow(hi, lo, &size) || __builtin_add_overflow(size, 1, &size)) overflow(p);
    std::vector<Term> items{Term::make_atom(v, p), mx};
    if (constraint == sym::indexical_dom_nth) {
      ModelExpr index = Value::of_value(s_, eval(t.arg(1)));
      if (index.is_string() || (index.is_compound() && index.arity() > 0)) {
        Symbol w = Value::fresh_var(ctx_);
        if (ctx_.source_map) ctx_.source_map->add_variable(w, "index", p);
        ctx_.declarations.add(w, Domain::range(1, size));
        Term wa = Term::make_atom(w, p);
        ctx_.auxiliary_definitions.push_back(Term::make_compound(sym::eq, {wa, index}, p));
        index = wa;
      }
      items.push_back(index);
    }
    ctx_.declarations.add(v, constraint == sym::indexical_card ? Domain::range(1, size) : Domain::range(lo, hi));
    side_.push_back(Term::make_compound(constraint, items, p));
    return Term::make_atom(v, p);
  }

  // A cell that evaluates to itself is marked so: for good when it is
  // closed, for the substitution when it is open and its evaluation added
  // no item (as eval marks the terms it is given).
  void keep(const Term& t, bool added) {
    if (t.closed()) {
      t.set_inert();
    } else if (!added && facts()) {
      facts_->set(s_, t, OpenTerms::Fact::unchanged, true);
    }
  }
  // Whether each argument of a closed compound evaluates to itself with
  // no item, as a number, a string, an evaluated compound or a name that
  // is no constant; those names are marked evaluated, as evaluating them
  // would.
  bool of_leaves(const Term& t) const {
    for (const Term& a : t.args()) {
      if (!a.is_compound() || a.inert()) continue;
      if (a.arity() > 0 || ctx_.constants.find(a.name())) return false;
    }
    for (const Term& a : t.args())
      if (a.is_atom()) a.set_inert();
    return true;
  }

  bool facts() const { return facts_ != nullptr; }
  bool known_unchanged(const Term& t) const {
    return t.inert() || (!t.closed() && facts() && facts_->known(s_, t, OpenTerms::Fact::unchanged).value_or(false));
  }

  // Any other compound: the arguments evaluated, left to right. A list is
  // walked along its spine with a loop.
  Term rebuild(const Term& t0) {
    // The cells walked are held by t0 and the substitution.
    SmallChunkedStack<const Term*, 8> cells;
    const Term* t = &t0;
    CycleCheck cycle;
    while (t->is_compound(sym::dot, 2) && !known_unchanged(*t)) {
      cycle.step(*t);
      cells.push_back(t);
      t = &Value::deref_ref(s_, t->arg(1));
    }
    // Only the heads that evaluate to something else are kept, with the
    // number of their cell: a list of data keeps none.
    SmallVector<std::pair<size_t, Term>, 8> changed_heads;
    // How many items there were before the head of each open cell was
    // evaluated: the cell's evaluation, its head's and the rest's, added
    // those made since. Open cells come first (a closed cell's tail is
    // closed).
    SmallVector<size_t, 8> items_before;
    for (size_t i = 0; i < cells.size(); ++i) {
      const Term& c = *cells[i];
      if (!c.closed()) items_before.push_back(side_.size());
      Term head = eval(c.arg(0));
      if (!head.same(c.arg(0))) changed_heads.push_back({i, std::move(head)});
    }
    Term result;
    if (!cells.empty()) {
      result = eval(*t);
    } else {
      // The arguments are copied out only from the first one that changes:
      // most terms evaluate to themselves.
      SmallVector<Term, 8> args;
      bool changed = false;
      for (size_t i = 0; i < t->arity(); ++i) {
        const Term& a = t->arg(i);
        Term r = eval(a);
        if (!changed) {
          if (r.same(a)) continue;
          changed = true;
          for (size_t j = 0; j < i; ++j) args.push_back(t->arg(j));
        }
        args.push_back(std::move(r));
      }
      if (!changed) {
        if (t->closed()) t->set_inert();
        return *t;
      }
      return Term::make_compound_from(t->name(), std::span(args.data(), args.size()), t->pos());
    }
    size_t changed = changed_heads.size();
    for (size_t i = cells.size(); i-- > 0;) {
      const Term& c = *cells[i];
      if (changed > 0 && changed_heads[changed - 1].first == i) {
        result = Term::make_compound(sym::dot, {changed_heads[--changed].second, result}, c.pos());
      } else if (result.same(c.arg(1))) {
        result = c;
        keep(c, !c.closed() && side_.size() != items_before[i]);
      } else {
        result = Term::make_compound(sym::dot, {c.arg(0), result}, c.pos());
      }
    }
    return result;
  }

  Context& ctx_;
  const Substitution& s_;
  std::vector<ModelExpr>& side_;
  OpenTerms* facts_;  // null: nothing is known or noted of open terms
};

// Whether evaluating t under s gives t itself and no item, as a walk of
// at most `budget` nodes finds: t is an unbound variable, a number, a
// string, an evaluated compound, a name that is no constant, or a
// compound of such parts that arithmetic does not compute (no operation,
// or an integer one not on numbers alone). A bound variable is not its
// value's own term, so a compound holding one is made anew.
bool evaluates_to_itself(const Context& ctx, const Substitution& s, const Term& t, int& budget) {
  if (--budget < 0) return false;
  if (const Term& d = Value::deref_ref(s, t); !d.same(t)) return false;
  if (!t.is_compound() || t.inert()) return true;
  size_t k = t.arity();
  if (k == 0) return !ctx.constants.find(t.name());
  if (operation_of(t.name(), k) != Operation::none) {
    if (!is_int_operation(t.name(), k)) return false;
    bool numbers = true;
    for (const Term& a : t.args()) numbers = numbers && (a.is_int() || a.is_float());
    if (numbers) return false;
  }
  for (const Term& a : t.args())
    if (!evaluates_to_itself(ctx, s, a, budget)) return false;
  return true;
}

}  // namespace

bool is_evaluated(Symbol name, size_t arity) { return operation_of(name, arity) != Operation::none; }

void note_if_inert(const Term& t) {
  if (!t.is_compound() || t.inert() || !t.closed()) return;
  size_t k = t.arity();
  if (k == 0) return;  // a name may be a constant
  bool operation = k == 2 && int_op_of(t.name()).has_value();
  if (!operation && is_evaluated(t.name(), k)) return;
  size_t numbers = 0;
  for (const Term& a : t.args()) {
    if (a.is_int() || a.is_float()) {
      ++numbers;
    } else if (!a.is_string() && !(a.is_compound() && a.inert())) {
      return;
    }
  }
  if (operation && numbers == k) return;  // computed, or an error to report
  t.set_inert();
}

Term eval_arithmetic_into(Context& ctx, const Substitution& s, const Term& t, std::vector<ModelExpr>& side_items,
                          OpenTerms* facts) {
  Evaluator evaluator(ctx, s, side_items, facts);
  if (Value::small_open_compound(s, t)) evaluator.without_facts();
  return evaluator.eval(t);
}

Arithmetic eval_arithmetic(Context& ctx, const Substitution& s, const Term& t, OpenTerms* facts) {
  Arithmetic a;
  // A variable or a number is its own value, with no item: the fresh
  // variable of an equation such as S = A + S1, say. A walk would only
  // have checked the stack, unless it checks for cycles where it starts.
  if (ctx.shortcuts.on(Shortcut::leaf_arithmetic) && !TermWalk::next_would_check())
    if (const Term& d = Value::deref_ref(s, t); !d.is_compound()) {
      a.value = d;
      return a;
    }
  // So is a small compound that arithmetic leaves as it is: the
  // variables of the call that a clause's head is matched against, or the
  // head's instance, a list cell of a subscript and a variable, say.
  if (ctx.shortcuts.on(Shortcut::open_compound_arithmetic) && !TermWalk::next_would_check())
    if (const Term& d = Value::deref_ref(s, t); d.is_compound() && d.arity() > 0) {
      int budget = 32;
      if (evaluates_to_itself(ctx, s, d, budget)) {
        a.value = d;
        return a;
      }
    }
  a.value = eval_arithmetic_into(ctx, s, t, a.side_items, facts);
  return a;
}

}  // namespace brimsel
