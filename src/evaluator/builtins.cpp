/*
 * Maps a goal's name and arity to a built-in and runs the ones that need no further goal solving.
 * find_builtin does the lookup, and run_builtin takes its result with the goal and a substitution
 * and returns answers: none when the goal fails, otherwise answers that carry the substitution
 * onward. Most cases hand over to unification or the comparison checks. The global-variable cases
 * share two tables in the context, one for plain values and one that maps a name to a variable
 * whose value lives in the substitution.
 */
#include "evaluator/builtins.h"

#include "evaluator/unify.h"
#include "support/internal_error.h"
#include "terms/arithmetic.h"
#include "terms/printer.h"
#include "terms/source_map.h"
#include "terms/value.h"

namespace brimsel {

// Arity is matched before name, so a known name with another number of arguments is an ordinary
// predicate: print with one argument is Builtin::print, with two it is Builtin::none.
Builtin find_builtin(Symbol name, size_t arity) {
  switch (arity) {
    case 0:
      switch (name) {
        case sym::false_: return Builtin::false_;
        case sym::nl: return Builtin::nl;
        case sym::satisfy: return Builtin::satisfy;
        case sym::true_: return Builtin::true_;
        default: return Builtin::none;
      }
    case 1:
      switch (name) {
        case sym::naf: return Builtin::negation;
        case sym::maximize: return Builtin::maximize;
        case sym::minimize: return Builtin::minimize;
        case sym::print: return Builtin::print;
        default: return Builtin::none;
      }
    case 2:
      switch (name) {
        case sym::comma: return Builtin::conjunction;
        case sym::semicolon: return Builtin::disjunction;
        case sym::lt: return Builtin::lt;
        case sym::le: return Builtin::le;
        case sym::eq: return Builtin::unify;
        case sym::eqeq: return Builtin::equal;
        case sym::gt: return Builtin::gt;
        case sym::ge: return Builtin::ge;
        case sym::neq_prolog: return Builtin::not_equal;
        case sym::g_assign: return Builtin::g_assign;
        case sym::g_assignb: return Builtin::g_assignb;
        case sym::g_read: return Builtin::g_read;
        case sym::retrieve: return Builtin::retrieve;
        case sym::store: return Builtin::store;
        default: return Builtin::none;
      }
    case 3: return name == sym::domain ? Builtin::domain : Builtin::none;
    case 4: return name == sym::int_search ? Builtin::int_search : Builtin::none;
    default: return Builtin::none;
  }
}

namespace {

// The bounds are evaluated to integers first, then a fresh variable is declared with that range
// and unified with the goal's first argument. Side items from the bounds go along with the
// unification, those of the lower bound first.
Answers domain(Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& goal) {
  const SourcePosition& p = goal.pos();
  Symbol n = Value::fresh_var(ctx);
  if (ctx.source_map) ctx.source_map->add_variable(n, "domain", p);
  Arithmetic lo = eval_arithmetic(ctx, s, goal.arg(1), open_term_facts(ctx, caches));
  Arithmetic hi = eval_arithmetic(ctx, s, goal.arg(2), open_term_facts(ctx, caches));
  int64_t l = Value::to_int(s, lo.value);
  int64_t h = Value::to_int(s, hi.value);
  ctx.declarations.add(n, Domain::range(l, h));
  return eval_unify(ctx, caches, p, goal.arg(0), Term::make_atom(n, p), s,
                    make_search(p, lo.side_items, hi.side_items));
}

Answers g_read(Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& goal) {
  Symbol name = Value::to_atom(s, goal.arg(0));
  Term value;
  // The backtrackable value comes first, but only if this substitution binds its variable. On a
  // branch without that binding the plain global is read, and a name assigned nowhere reads as 0.
  auto b = ctx.backtrackable_globals.find(name);
  if (b != ctx.backtrackable_globals.end()) {
    if (const Term* bound = s.find(b->second)) value = *bound;
  }
  if (!value) {
    auto g = ctx.global_values.find(name);
    value = g != ctx.global_values.end() ? g->second : Term::make_int(0, goal.pos());
  }
  return eval_unify(ctx, caches, goal.pos(), goal.arg(1), value, s, {});
}

}  // namespace

// The goal must have the arity b was found for, since its arguments are taken by index unchecked.
Answers run_builtin(Context& ctx, EvaluatorCaches& caches, Builtin b, Substitution s, const Term& goal) {
  const SourcePosition& p = goal.pos();
  switch (b) {
    case Builtin::lt: return check_order(ctx, caches, p, sym::lt, goal.arg(0), goal.arg(1), s);
    case Builtin::le: return check_order(ctx, caches, p, sym::le, goal.arg(0), goal.arg(1), s);
    case Builtin::gt: return check_order(ctx, caches, p, sym::gt, goal.arg(0), goal.arg(1), s);
    case Builtin::ge: return check_order(ctx, caches, p, sym::ge, goal.arg(0), goal.arg(1), s);
    case Builtin::unify: return eval_unify(ctx, caches, p, goal.arg(0), goal.arg(1), std::move(s), {});
    case Builtin::equal: return check_equal(ctx, caches, p, goal.arg(0), goal.arg(1), s);
    case Builtin::not_equal: return check_not_equal(ctx, caches, p, goal.arg(0), goal.arg(1), s);
    case Builtin::domain: return domain(ctx, caches, s, goal);
    case Builtin::false_: return {};
    case Builtin::true_: return ok(s);
    case Builtin::g_assign: {
      Symbol name = Value::to_atom(s, goal.arg(0));
      // The value is resolved fully through s because the table outlives this substitution and is
      // not undone with it.
      ctx.global_values.insert_or_assign(name, Value::deep_deref(s, goal.arg(1)));
      return ok(s);
    }
    case Builtin::g_assignb: {
      // Each assignment takes a new variable, as one already bound in s could not be given a
      // second value. After assigning 5 to k, a read of k under the returned substitution finds 5.
      Term v = Value::fresh(ctx, p);
      Symbol name = Value::to_atom(s, goal.arg(0));
      ctx.backtrackable_globals.insert_or_assign(name, v.var_id());
      return ok(s.bind(v.var_id(), goal.arg(1)));
    }
    case Builtin::g_read: return g_read(ctx, caches, s, goal);
    case Builtin::print:
      // Printed whole or not at all: a cyclic term stops with an error
      // before any of it reaches the output.
      ctx.standard_output->put(to_string(s, goal.arg(0)));
      return ok(s);
    case Builtin::nl:
      ctx.standard_output->put('\n');
      ctx.standard_output->flush();
      return ok(s);
    case Builtin::int_search:
    case Builtin::maximize:
    case Builtin::minimize:
    case Builtin::retrieve:
    case Builtin::satisfy:
    // These are not carried out here: the goal, with its values under s, is recorded as an
    // annotation.
    case Builtin::store: return add_items(p, {tree::make_annotation(p, Value::of_value(s, goal))}, s);
    // Conjunction, disjunction, negation and Builtin::none end up here, so callers must deal with
    // them beforehand.
    default: internal_error("run_builtin: not a simple built-in");
  }
}

}  // namespace brimsel
