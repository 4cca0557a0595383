#include "evaluator/unify.h"

#include "support/small_vector.h"
#include "terms/arithmetic.h"
#include "terms/printer.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::deref;

bool in_zinc_table(Symbol name, size_t arity) {
  switch (name) {
    case sym::plus:
    case sym::minus: return arity == 1 || arity == 2;
    case sym::times:
    case sym::slash:
    case sym::div:
    case sym::rem:
    case sym::mod:
    case sym::equiv:
    case sym::arrow:
    case sym::or_:
    case sym::and_: return arity == 2;
    // One-argument min and max are domain queries, which arithmetic turns
    // into model variables before unification sees them.
    case sym::min:
    case sym::max: return arity == 2;
    case sym::not_:
    case sym::abs: return arity == 1;
    case sym::nil: return arity >= 2;  // a subscript with one index or more
    default: return false;
  }
}

// Whether no sub-term of the closed term t is a MiniZinc expression. Such a
// term unifies with itself without binding or posting anything, so meeting
// the same node on both sides ends the walk at once; this keeps terms that
// share sub-terms (built by repeated doubling, say) from costing time
// exponential in their depth. The answer is kept on the node.
bool is_zinc_free(const Context& ctx, const Term& t) {
  check_stack(t.pos());
  auto* n = const_cast<TermNode*>(t.node());
  if (n->flags() & TermNode::zinc_free_known) return n->flags() & TermNode::zinc_free;
  bool free = true;
  if (t.is_compound()) {
    // A closed term is ground: is_zinc_expr looks at its functor alone.
    free = t.arity() == 0 ? !ctx.declarations.find(t.name()) : !in_zinc_table(t.name(), t.arity());
    for (size_t i = 0; free && i < t.arity(); ++i) free = is_zinc_free(ctx, t.arg(i));
  }
  n->set_flags(TermNode::zinc_free_known | (free ? TermNode::zinc_free : 0));
  return free;
}

// Whether a property holds of every part of t under s, for a property
// that holds of a compound when it holds of the compound itself (`own`)
// and of each argument; `end` decides it for the terms the walk stops at
// (variables, numbers, closed terms) and gives nothing for the others.
// The last arguments are walked with a loop, so list spines cost no stack,
// and each open compound keeps the answer for s: a term whose parts are
// shared is walked once per part, and an argument that grows by a cell
// per call is not walked whole at each call.
template <class End, class Own>
bool holds_throughout(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t0,
                      OpenTerms::Fact fact, End end, Own own) {
  TermWalk walk(s, t0);
  CycleCheck cycle;
  bool facts = ctx.shortcuts.on(Shortcut::open_term_facts);
  SmallVector<Term, 8> spine;  // the open compounds along the last arguments
  Term t = deref(s, t0);
  bool holds = true;
  for (;;) {
    if (std::optional<bool> decided = end(t)) {
      holds = *decided;
      break;
    }
    if (facts)
      if (std::optional<bool> known = caches.open_terms.known(s, t, fact)) {
        holds = *known;
        break;
      }
    cycle.step(t);
    spine.push_back(t);
    if (!own(t)) {
      holds = false;
      break;
    }
    size_t n = t.arity();
    for (size_t i = 0; holds && i + 1 < n; ++i) holds = holds_throughout(ctx, caches, s, t.arg(i), fact, end, own);
    if (!holds) break;
    t = deref(s, t.arg(n - 1));
  }
  // Innermost first: an entry notes the entries of its arguments.
  if (facts)
    for (size_t i = spine.size(); i-- > 0;) caches.open_terms.set(s, spine[i], fact, holds);
  return holds;
}

// As is_zinc_free, for a term with variables under s.
bool zinc_free_under(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t) {
  auto end = [&](const Term& u) -> std::optional<bool> {
    if (!u.is_compound()) return true;
    if (u.closed()) return is_zinc_free(ctx, u);
    return std::nullopt;
  };
  return holds_throughout(ctx, caches, s, t, OpenTerms::Fact::zinc_free, end,
                          [&](const Term& u) { return !is_zinc_expr(ctx, caches, s, u); });
}

class Unifier {
 public:
  Unifier(Context& ctx, EvaluatorCaches& caches, bool strict, UnifyState& state)
      : ctx_(ctx), caches_(caches), strict_(strict), state_(state) {}

  bool unify(const Term& a0, const Term& b0) {
    TermWalk walk_a(state_.subst, a0);
    TermWalk walk_b(state_.subst, b0);
    Term a = a0, b = b0;
    CycleCheck cycle;
    // Loops on the last argument of two compounds, so list spines cost no stack.
    for (;;) {
      a = deref(state_.subst, a);
      b = deref(state_.subst, b);
      if (ctx_.trace) trace(a, b);
      if (a.is_var() && b.is_var()) {
        if (a.var_id() == b.var_id()) return true;
        if (strict_) return false;
        if (a.var_id() > b.var_id()) return bind(a, b);
        return bind(b, a);
      }
      if (a.is_var()) return bind(a, b);
      if (b.is_var()) return bind(b, a);
      if (a.same(b) && (a.closed() ? is_zinc_free(ctx_, a) : zinc_free_under(ctx_, caches_, state_.subst, a)))
        return true;
      switch (a.kind()) {
        case TermKind::Int:
          if (b.is_int()) return a.int_value() == b.int_value();
          if (b.is_compound()) return zinc(b) && post(a, b);
          return false;
        case TermKind::Float:
          if (b.is_float()) return a.float_value() == b.float_value();
          if (b.is_compound()) return zinc(b) && post(a, b);
          return false;
        case TermKind::String: return b.is_string() && a.string_value() == b.string_value();
        default: break;
      }
      // a is a compound.
      if (b.is_int() || b.is_float()) return zinc(a) && post(a, b);
      if (!b.is_compound()) return false;
      if (a.is_compound(sym::dot, 2) && b.is_atom()) return expand(b, a);
      if (a.is_atom() && b.is_compound(sym::dot, 2)) return expand(a, b);
      if (a.is_atom() && b.is_atom() && a.name() == b.name()) return true;
      if (zinc(a) && zinc(b)) return post(a, b);
      if (a.name() != b.name() || a.arity() != b.arity()) return false;
      size_t n = a.arity();
      if (n == 0) return true;
      cycle.step(a);
      ctx_.step(a.pos());
      for (size_t i = 0; i + 1 < n; ++i)
        if (!unify(a.arg(i), b.arg(i))) return false;
      Term na = a.arg(n - 1), nb = b.arg(n - 1);
      a = na;
      b = nb;
    }
  }

 private:
  bool zinc(const Term& t) { return is_zinc_expr(ctx_, caches_, state_.subst, t); }

  bool bind(const Term& var, const Term& value) {
    caches_.choices.wake(var);
    state_.subst.add(var.var_id(), value);
    return true;
  }

  bool post(const Term& t1, const Term& t2) {
    if (strict_) return false;
    ModelExpr e2 = Value::of_value(state_.subst, t2);
    ModelExpr e1 = Value::of_value(state_.subst, t1);
    const SourcePosition& at = state_.at == empty_position() ? t1.pos() : state_.at;
    ModelExpr eq = Term::make_compound(sym::eq, {e1, e2}, at);
    state_.posted.push_back(tree::make_constraint(at, eq));
    return true;
  }

  // A list cell against an atom: the atom must name a declared array, whose
  // elements then stand for the list. An array of several dimensions is
  // the list of its rows, each row the list of its elements (or of its
  // own rows, for three dimensions and more).
  bool expand(const Term& atom, const Term& list) {
    const Domain* d = ctx_.declarations.find(atom.name());
    if (!d || d->kind != Domain::Kind::Array) return false;
    std::vector<Term> indices;
    Term name = Term::make_atom(atom.name(), atom.pos());
    return unify(list, make_list(name, *d, indices));
  }

  // The list of the elements name[indices..., i] for i over d's range,
  // each a list of rows again where d has a further index.
  static Term make_list(const Term& name, const Domain& d, std::vector<Term>& indices) {
    const SourcePosition& p = name.pos();
    bool rows = d.element->kind == Domain::Kind::Array && d.element->further_index;
    Term list = Term::make_atom(sym::nil, p);
    for (int64_t i = d.hi; i >= d.lo; --i) {
      indices.push_back(Term::make_int(i, p));
      Term element;
      if (rows) {
        element = make_list(name, *d.element, indices);
      } else {
        std::vector<Term> args{name};
        args.insert(args.end(), indices.begin(), indices.end());
        element = Term::make_compound(sym::nil, args, p);
      }
      indices.pop_back();
      list = Term::make_compound(sym::dot, {element, list}, p);
      if (i == d.lo) break;  // avoids stepping below INT64_MIN
    }
    return list;
  }

  // Each line is formatted whole first, so a cyclic term stops with an
  // error instead of a flood of text.
  void trace(const Term& a, const Term& b) {
    PrintBudget budget(ctx_);
    std::string line = "try to unify " + to_string(state_.subst, a) + " and " + to_string(state_.subst, b) + "\n";
    ctx_.standard_error->put(line);
  }

  Context& ctx_;
  EvaluatorCaches& caches_;
  bool strict_;
  UnifyState& state_;
};

}  // namespace

bool is_zinc_operator(Symbol name, size_t arity) { return in_zinc_table(name, arity); }

bool ground_under(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t) {
  if (!t.is_var() && (!t.is_compound() || t.closed())) return true;
  // A small term is walked (a subscript of bound indices, say); the walk
  // meets the unbound variables in the order the general walk does, and
  // so the same first, before a cycle that walk would report.
  if (ctx.shortcuts.on(Shortcut::open_term_facts)) {
    // A variable, the commonest open argument of a call, needs no walk.
    if (t.is_var()) {
      const Term& d = Value::deref_ref(s, t);
      if (d.is_var()) return false;
      if (!d.is_compound() || d.closed()) return true;
    }
    if (std::optional<bool> small =
            Value::walk_small(s, t, Value::small_term_parts, [](const Term& u) { return !u.is_var(); }))
      return *small;
  }
  auto end = [](const Term& u) -> std::optional<bool> {
    if (u.is_var()) return false;
    if (u.closed() || !u.is_compound() || u.arity() == 0) return true;
    return std::nullopt;
  };
  return holds_throughout(ctx, caches, s, t, OpenTerms::Fact::ground, end, [](const Term&) { return true; });
}

bool is_zinc_expr(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t) {
  if (!t.is_compound()) return false;
  if (t.arity() == 0) return ctx.declarations.find(t.name()) != nullptr;
  if (!in_zinc_table(t.name(), t.arity())) return false;
  return ground_under(ctx, caches, s, t);
}

SourcePosition goal_position(const Context& ctx, const SourcePosition& p) {
  return ctx.goal_spans ? p : empty_position();
}

bool unify(Context& ctx, EvaluatorCaches& caches, bool strict, const Term& t1, const Term& t2, UnifyState& state) {
  return Unifier(ctx, caches, strict, state).unify(t1, t2);
}

Answers eval_unify(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                   Substitution s, std::vector<DecisionTree> items) {
  Arithmetic a1 = eval_arithmetic(ctx, s, t1, open_term_facts(ctx, caches));
  Arithmetic a2 = eval_arithmetic(ctx, s, t2, open_term_facts(ctx, caches));
  UnifyState state{std::move(s), {}, goal_position(ctx, p)};
  if (!unify(ctx, caches, false, a1.value, a2.value, state)) return {};
  for (DecisionTree& leaf : make_search(p, a1.side_items, a2.side_items)) items.push_back(std::move(leaf));
  for (DecisionTree& c : state.posted) items.push_back(std::move(c));
  return add_items(p, std::move(items), state.subst);
}

namespace {

// `==` and `\=` compare terms while the program compiles; given a model
// variable or expression, they say nothing about its value in a solution.
void warn_term_comparison(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& a, const Term& b,
                          const Substitution& s, bool equal) {
  auto model = [&](const Term& t) {
    const Term& d = Value::deref_ref(s, t);
    return d.is_compound() && is_zinc_expr(ctx, caches, s, d);
  };
  if (!model(a) && !model(b)) return;
  ctx.diagnostics.warning_once_at(
      Warning::term_comparison, p, p,
      equal ? "`==' compares terms while brimsel compiles, and fails for a model variable or expression that is not "
              "the very same term; write `=' for a constraint"
            : "`\\=' compares terms while brimsel compiles, and succeeds without posting anything for a model "
              "variable or expression; write `!=' for a constraint");
}

// A comparison of a number with a parameter of the MiniZinc passages,
// which only the solver knows: it would have been decided here.
void warn_parameter(Context& ctx, const SourcePosition& p, const Term& a, const Term& b) {
  for (const Term* side : {&a, &b}) {
    const Term& other = side == &a ? b : a;
    if (!side->is_compound() || side->arity() != 0 || !(other.is_int() || other.is_float())) continue;
    auto it = ctx.minizinc_parameters.find(side->name());
    if (it == ctx.minizinc_parameters.end()) continue;
    const std::string& name = symbol_name(side->name());
    ctx.diagnostics.warning_once_at(
        Warning::parameter_in_arithmetic, it->second.pos, p,
        std::string(1, '`').append(name) +
            "' is a MiniZinc parameter: brimsel does not know its value while it compiles, so this "
            "comparison becomes a constraint of the model",
        {Note{it->second.pos, "compile-time constants are written `" + name + " = " + it->second.value + ";'"}});
  }
}

}  // namespace

Answers check_equal(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                    const Substitution& s) {
  Arithmetic a1 = eval_arithmetic(ctx, s, t1, open_term_facts(ctx, caches));
  Arithmetic a2 = eval_arithmetic(ctx, s, t2, open_term_facts(ctx, caches));
  UnifyState state{s, {}, {}};
  if (!unify(ctx, caches, true, a1.value, a2.value, state)) {
    warn_term_comparison(ctx, caches, p, a1.value, a2.value, s, true);
    return {};
  }
  return add_items(p, make_search(p, a1.side_items, a2.side_items), s);
}

Answers check_not_equal(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, const Term& t1, const Term& t2,
                        const Substitution& s) {
  Arithmetic a1 = eval_arithmetic(ctx, s, t1, open_term_facts(ctx, caches));
  Arithmetic a2 = eval_arithmetic(ctx, s, t2, open_term_facts(ctx, caches));
  UnifyState state{s, {}, {}};
  if (unify(ctx, caches, true, a1.value, a2.value, state)) return {};
  warn_term_comparison(ctx, caches, p, a1.value, a2.value, s, false);
  return add_items(p, make_search(p, a1.side_items, a2.side_items), s);
}

Answers check_order(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p, Symbol op, const Term& a,
                    const Term& b, const Substitution& s) {
  std::optional<std::vector<DecisionTree>> items = order_items(ctx, caches, p, op, a, b, s);
  if (!items) return {};
  return add_items(p, std::move(*items), s);
}

std::optional<std::vector<DecisionTree>> order_items(Context& ctx, EvaluatorCaches& caches, const SourcePosition& p,
                                                     Symbol op, const Term& a, const Term& b, const Substitution& s,
                                                     const Term* whole) {
  // The constraint x op y: the body's own comparison when these are its operands.
  auto constraint = [&](const ModelExpr& x, const ModelExpr& y) {
    bool same =
        whole && whole->is_compound(op, 2) && whole->pos() == p && x.same(whole->arg(0)) && y.same(whole->arg(1));
    return tree::make_constraint(p, same ? *whole : Term::make_compound(op, {x, y}, p));
  };
  // Two evaluated compounds (a[i] < a[j], say) are the operands as they
  // stand: arithmetic and the conversion to a model expression would give
  // each back after a walk that checks nothing.
  bool shortcut = ctx.shortcuts.on(Shortcut::comparison_operands);
  if (!shortcut) whole = nullptr;
  if (const Term& da = Value::deref_ref(s, a), &db = Value::deref_ref(s, b);
      shortcut && da.is_compound() && da.inert() && db.is_compound() && db.inert() && !TermWalk::next_would_check()) {
    std::vector<DecisionTree> items;
    items.push_back(constraint(da, db));
    return items;
  }
  Arithmetic va = eval_arithmetic(ctx, s, a, open_term_facts(ctx, caches));
  Arithmetic vb = eval_arithmetic(ctx, s, b, open_term_facts(ctx, caches));
  std::vector<DecisionTree> items = make_search(p, va.side_items, vb.side_items);
  auto decide = [op](auto x, auto y) { return comparison_holds(op, x, y); };
  const Term& xa = Value::deref_ref(s, va.value);
  const Term& xb = Value::deref_ref(s, vb.value);
  auto number = [](const Term& x) { return x.is_int() || x.is_float(); };
  auto as_float = [](const Term& x) { return x.is_int() ? static_cast<double>(x.int_value()) : x.float_value(); };
  bool outcome;
  if (xa.is_int() && xb.is_int()) {
    outcome = decide(xa.int_value(), xb.int_value());
  } else if (number(xa) && number(xb)) {
    outcome = decide(as_float(xa), as_float(xb));
  } else {
    if (!ctx.minizinc_parameters.empty()) warn_parameter(ctx, p, xa, xb);
    ModelExpr ea = Value::of_value(s, va.value);  // left first: an error names the left operand
    ModelExpr eb = Value::of_value(s, vb.value);
    items.push_back(constraint(ea, eb));
    outcome = true;
  }
  if (!outcome) return std::nullopt;
  return items;
}

}  // namespace brimsel
