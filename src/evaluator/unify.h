// Unification with equality constraints.
//
// Two terms are made equal under a substitution. Where both sides are
// ground MiniZinc expressions over model variables (or a number and such an
// expression), nothing can be decided at compile time, so an equality
// constraint is posted instead. A list pattern met by a declared array is
// expanded into the array's elements. In strict mode, binding a variable to
// another variable and posting constraints count as failure; that is the
// test behind == and \=. The younger of two variables is bound to the older.
// Failure is a return value, not an exception.
#pragma once

#include <optional>

#include "evaluator/caches.h"
#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

struct UnifyState {
  Substitution subst;
  std::vector<DecisionTree> posted;  // in posting order
  // Where the posted equations stand: the goal that unifies, when a run
  // names constraints or maps the model by the goals that made them;
  // otherwise (empty) the argument each equation was posted for.
  SourcePosition at;
};

/// Whether t is ground under s, as Value::ground says; an open term's
/// answer is kept for s (see OpenTerms).
bool ground_under(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t);
/// Whether the compound t (already dereferenced) is a MiniZinc expression.
bool is_zinc_expr(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t);
/// Whether a compound of this name and arity is a MiniZinc operation when
/// it is ground.
bool is_zinc_operator(Symbol name, size_t arity);

/// The open-term facts arithmetic may use and note while it evaluates for
/// the evaluator: null when the shortcut is off.
inline OpenTerms* open_term_facts(const Context& ctx, EvaluatorCaches& caches) {
  return ctx.shortcuts.on(Shortcut::open_term_facts) ? &caches.open_terms : nullptr;
}

/// UnifyState::at for a unification that the goal at `p` makes: `p` when
/// the run traces constraints back to goals (a head's match is the call).
SourcePosition goal_position(const Context& ctx, const SourcePosition& p);

/// Unifies; returns false on failure (the state is then unspecified).
bool unify(Context& ctx, EvaluatorCaches& caches, bool strict, const Term& t1, const Term& t2, UnifyState& state);

/// `s` is taken by value: a caller done with its substitution moves it in,
/// and the bindings are then made in the nodes no other version shares.
Answers eval_unify(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                   Substitution s, std::vector<DecisionTree> items);
Answers check_equal(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                    const Substitution& s);
Answers check_not_equal(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                        const Substitution& s);
Answers check_order(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, Symbol op, const Term& a,
                    const Term& b, const Substitution& s);
/// What check_order adds to the tree, without the answer around it: the
/// items, or nullopt when the comparison fails. `whole`, when given, is the
/// comparison op(a, b) at p itself: it serves as the constraint when its
/// operands are their own values.
std::optional<std::vector<DecisionTree>> order_items(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p,
                                                     Symbol op, const Term& a, const Term& b, const Substitution& s,
                                                     const Term* whole = nullptr);

}  // namespace brimsel
