#include "model/simplify.h"
#include "support/small_vector.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "model/negate.h"
#include "support/stack_guard.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::is_generated_name;

bool is_true(const ModelExpr& e) { return e.is_atom(sym::true_); }
bool is_false(const ModelExpr& e) { return e.is_atom(sym::false_); }
bool is_int(const ModelExpr& e, int64_t v) { return e.is_int() && e.int_value() == v; }

struct Interval {
  __int128 lo, hi;
};

// The bindings of one pass: name to value, with the declaration each
// binding removed (restored if the binding has to be dropped).
struct Binding {
  ModelExpr value;
  std::optional<Domain> removed;
};

class Pass {
 public:
  explicit Pass(DeclarationTable& decls) : decls_(decls) {}

  bool empty() const { return table_.empty(); }

  // ---- infer_equations ----

  void infer_equations(const std::vector<ModelExpr>& constraints) {
    for (const ModelExpr& c : constraints) {
      if (!c.is_compound(sym::eq, 2)) continue;
      const ModelExpr& a = c.arg(0);
      const ModelExpr& b = c.arg(1);
      if (a.is_atom() && is_generated_name(a.name()) && !occur(a.name(), b)) {
        suppress(a.name(), b);
      } else if (b.is_atom() && is_generated_name(b.name()) && !occur(b.name(), a)) {
        suppress(b.name(), a);
      } else if (is_int(a, 0) && positive_sum(b)) {
        make_zero(b);
      } else if (is_int(b, 0) && positive_sum(a)) {
        make_zero(a);
      }
    }
  }

  // In place: a model of a million choices holds a million annotations.
  void simplify_annotations(std::vector<Annotation>& annotations) {
    size_t kept = 0;
    auto keep = [&](Annotation a) { annotations[kept++] = std::move(a); };
    for (size_t i = 0; i < annotations.size(); ++i) {
      Annotation item = std::move(annotations[i]);
      const ModelExpr& a = item.expr;
      // A fixed choice variable leaves the search, and its search with it.
      if (item.choice_search) {
        if (!a.is_int()) keep(std::move(item));
        continue;
      }
      const SourcePosition& p = a.pos();
      // A query on a fixed variable fixes its answer; the query is dropped
      // unless the answer could not be replaced.
      if (a.is_compound(sym::indexical_card, 2) && a.arg(0).is_atom() && a.arg(1).is_int()) {
        if (!suppress(a.arg(0).name(), Term::make_int(1, p))) keep(std::move(item));
      } else if (a.is_compound(sym::indexical_dom_nth, 3) && a.arg(0).is_atom() && a.arg(1).is_int()) {
        if (!suppress(a.arg(0).name(), Term::make_int(a.arg(1).int_value(), p))) keep(std::move(item));
      } else if ((a.is_compound(sym::indexical_min, 2) || a.is_compound(sym::indexical_max, 2)) && a.arg(0).is_atom() &&
                 a.arg(1).is_int()) {
        if (!suppress(a.arg(0).name(), a.arg(1))) keep(std::move(item));
      } else if (a.is_compound(sym::int_search, 4) && a.arg(0).is_compound(sym::dot, 2)) {
        // Fixed variables leave the search; a search without any is kept.
        std::vector<ModelExpr> all = Value::to_list(a.arg(0));
        std::vector<ModelExpr> vars;
        for (const ModelExpr& v : all)
          if (!v.is_int()) vars.push_back(v);
        if (vars.empty()) continue;
        if (vars.size() == all.size()) {
          keep(std::move(item));
          continue;
        }
        keep(Annotation{
            Term::make_compound(sym::int_search, {Value::of_list(p, vars), a.arg(1), a.arg(2), a.arg(3)}, p)});
      } else {
        keep(std::move(item));
      }
    }
    annotations.resize(kept);
  }

  // Drops bindings that would make the substitution cyclic, keeping those
  // variables (and their declarations).
  void break_cycles() {
    enum Color { grey, black };
    std::unordered_map<Symbol, Color> color;
    for (const Symbol start : order_) {
      if (color.count(start) || !table_.count(start)) continue;
      // Iterative depth-first search over the atoms of binding values.
      struct Frame {
        Symbol name;
        std::vector<Symbol> atoms;
        size_t next;
      };
      std::vector<Frame> stack;
      auto enter = [&](Symbol n) {
        color[n] = grey;
        Frame f{n, {}, 0};
        collect_atoms(table_.at(n).value, f.atoms);
        stack.push_back(std::move(f));
      };
      enter(start);
      while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.atoms.size()) {
          color[f.name] = black;
          stack.pop_back();
          continue;
        }
        Symbol a = f.atoms[f.next++];
        if (!table_.count(a)) continue;
        auto c = color.find(a);
        if (c == color.end()) {
          enter(a);
        } else if (c->second == grey) {
          // a closes a cycle: keep a as a variable.
          restore(a);
        }
      }
    }
  }

  /// Whether e names a variable that this pass replaces.
  bool replaces_any_in(const ModelExpr& e) const {
    if (table_.empty()) return false;
    std::vector<Symbol> atoms;
    collect_atoms(e, atoms);
    return std::any_of(atoms.begin(), atoms.end(), [&](Symbol a) { return table_.count(a) > 0; });
  }

  // ---- simplify_expression ----

  // A pass rewrites each expression the same way wherever it occurs, so an
  // expression that several constraints share (a guard prefix, a common
  // subterm) is rewritten once and its result shared: otherwise every
  // occurrence would get its own copy of the same result. Only shared nodes
  // that change are remembered, so a model already in normal form costs no
  // look-ups.
  ModelExpr simplify(const ModelExpr& e0) {
    check_stack(e0.pos());
    if (!e0.is_compound()) return e0;
    if (e0.arity() == 0) return expand(e0);
    bool shared = e0.node()->refs() > 1;
    if (shared && !rewritten_.empty()) {
      auto it = rewritten_.find(e0.node());
      if (it != rewritten_.end()) return it->second.result;
    }
    ModelExpr r = rewrite(e0);
    if (shared && !r.same(e0)) rewritten_.emplace(e0.node(), Rewrite{e0, r});
    return r;
  }

  ModelExpr rewrite(const ModelExpr& e0) {
    // A list spine is rebuilt with a loop (no rule applies to its cells).
    if (e0.is_compound(sym::dot, 2)) {
      SmallVector<Term, 8> cells;
      Term t = e0;
      while (t.is_compound(sym::dot, 2)) {
        cells.push_back(t);
        Term next = t.arg(1);
        t = next;
      }
      Term result = simplify(t);
      for (size_t i = cells.size(); i-- > 0;) {
        Term head = simplify(cells[i].arg(0));
        if (head.same(cells[i].arg(0)) && result.same(cells[i].arg(1))) {
          result = cells[i];
        } else {
          result = Term::make_compound(sym::dot, {head, result}, cells[i].pos());
        }
      }
      return result;
    }
    // The arguments are copied out only from the first one that changes:
    // most expressions of a large model are in normal form already.
    SmallVector<Term, 8> args;
    bool changed = false;
    size_t k = e0.arity();
    for (size_t i = 0; i < k; ++i) {
      const Term& a = e0.arg(i);
      // Numbers, strings and unbound names stay as they are, and so do
      // small compounds of them that no rule rewrites (q[3] - 3, say).
      bool fixed = settled(a, 3);
      if (fixed) {
        if (changed) args.push_back(a);
        continue;
      }
      Term r = simplify(a);
      if (!changed) {
        if (r.same(a)) continue;
        changed = true;
        for (size_t j = 0; j < i; ++j) args.push_back(e0.arg(j));
      }
      args.push_back(std::move(r));
    }
    if (!changed) return rules(e0);
    return rules(Term::make_compound(e0.name(), args, e0.pos()));
  }

  // Whether `rules` may rewrite a compound of this functor itself; it
  // leaves any other as it is.
  static bool has_rules(Symbol name, size_t arity) {
    if (arity == 1) return name == sym::not_;
    if (arity != 2) return false;
    switch (name) {
      case sym::and_:
      case sym::or_:
      case sym::arrow:
      case sym::equiv:
      case sym::eq:
      case sym::neq:
      case sym::lt:
      case sym::plus:
      case sym::times:
      case sym::div: return true;
      default: return false;
    }
  }

  // Whether an expression is its own rewrite in this pass, as seen within
  // `levels` levels of compounds: a number, a string, a name while nothing
  // is bound, or a compound that no rule rewrites of such expressions.
  // Such a compound is never remembered, as it does not change.
  bool settled(const ModelExpr& e, int levels) const {
    if (!e.is_compound()) return true;
    if (e.arity() == 0) return table_.empty();
    if (levels == 0 || has_rules(e.name(), e.arity()) || e.is_compound(sym::dot, 2)) return false;
    for (const Term& a : e.args())
      if (!settled(a, levels - 1)) return false;
    return true;
  }

  ModelExpr rules(const ModelExpr& e) {
    if (!has_rules(e.name(), e.arity())) return e;
    const SourcePosition& p = e.pos();
    if (e.arity() == 1) {  // a negation
      if (is_junction(e.arg(0))) return negation(e.arg(0));
      ModelExpr n = negate_constraint(e.arg(0));
      if (n.is_compound(sym::not_, 1)) return n;
      return simplify(n);
    }
    const ModelExpr& a = e.arg(0);
    const ModelExpr& b = e.arg(1);
    switch (e.name()) {
      case sym::and_:
        if (is_true(a)) return b;
        if (is_true(b)) return a;
        return e;
      case sym::or_:
        if (is_true(a) || is_true(b)) return Term::make_atom(sym::true_, p);
        if (is_false(a)) return b;
        if (is_false(b)) return a;
        return e;
      case sym::arrow:
        if (is_true(b)) return b;
        if (is_false(a)) return Term::make_atom(sym::true_, p);
        if (is_true(a)) return b;
        if (is_false(b)) return simplify(Term::make_compound(sym::not_, {a}, p));
        return e;
      case sym::equiv:
        if (is_true(b)) return a;
        if (is_true(a)) return b;
        return e;
      case sym::eq:
        if (a.is_int() && b.is_int()) return Value::of_bool(p, a.int_value() == b.int_value());
        if (Value::compare(a, b) == 0) return Term::make_atom(sym::true_, p);
        return e;
      case sym::neq: return not_equal(e, a, b);
      case sym::lt:
        if (a.is_atom() && b.is_int()) {
          if (const Domain* d = decls_.find(a.name())) {
            auto [lo, hi] = get_int(p, *d);
            (void)lo;
            if (b.int_value() > hi) return Term::make_atom(sym::true_, p);
          }
        }
        return e;
      case sym::plus:
        if (is_int(a, 0)) return b;
        if (is_int(b, 0)) return a;
        return e;
      case sym::times:
        if (is_int(a, 0)) return Term::make_int(0, p);
        if (is_int(a, 1)) return b;
        if (is_int(b, 0)) return Term::make_int(0, p);
        if (is_int(b, 1)) return a;
        return e;
      case sym::div:
        if (is_int(b, 1)) return a;
        return e;
      default: return e;
    }
  }

 private:
  static bool is_junction(const ModelExpr& e) {
    return e.arity() == 2 && (e.name() == sym::and_ || e.name() == sym::or_);
  }

  // The simplified negation of an expression, as an argument of a rewritten
  // term: a conjunction or disjunction becomes the other one over the
  // negations of its operands (as negate_constraint does), and the negation
  // of one that several constraints share is worked out once per pass. The
  // guards of nested choices share their prefixes, and so do their negations
  // in the constraints that reject unreached choices.
  ModelExpr negation(const ModelExpr& e) {
    check_stack(e.pos());
    if (!is_junction(e)) {
      ModelExpr n = negate_constraint(e);
      if (!n.is_compound() || (n.arity() == 0 && table_.empty())) return n;
      return simplify(n);
    }
    bool shared = e.node()->refs() > 1;
    if (shared) {
      auto it = negated_.find(e.node());
      if (it != negated_.end()) return it->second.result;
    }
    Symbol other = e.name() == sym::and_ ? sym::or_ : sym::and_;
    ModelExpr r = rules(Term::make_compound(other, {negation(e.arg(0)), negation(e.arg(1))}, e.pos()));
    if (shared) negated_.emplace(e.node(), Rewrite{e, r});
    return r;
  }

  ModelExpr not_equal(const ModelExpr& e, const ModelExpr& a, const ModelExpr& b) {
    const ModelExpr* x = nullptr;
    const ModelExpr* v = nullptr;
    if (a.is_atom() && b.is_int()) {
      x = &a;
      v = &b;
    } else if (b.is_atom() && a.is_int()) {
      x = &b;
      v = &a;
    }
    if (!x) return e;
    const Domain* d = decls_.find(x->name());
    if (!d || d->kind != Domain::Kind::Range) return e;
    const SourcePosition& p = e.pos();
    int64_t val = v->int_value();
    if (val < d->lo || val > d->hi) return Term::make_atom(sym::true_, p);
    if (d->hi == d->lo + 1) {
      int64_t other = val == d->lo ? d->hi : d->lo;
      return Term::make_compound(sym::eq, {*x, Term::make_int(other, p)}, p);
    }
    return e;
  }

  // An atom bound in this pass becomes its value, itself simplified; each
  // value is worked out once per pass and then shared.
  ModelExpr expand(const ModelExpr& atom) {
    auto it = table_.find(atom.name());
    if (it == table_.end()) return atom;
    auto done = expanded_.find(atom.name());
    if (done != expanded_.end()) return done->second;
    if (!in_progress_.insert(atom.name()).second) return atom;  // cycles were broken; stay safe
    ModelExpr value = simplify(it->second.value);
    in_progress_.erase(atom.name());
    expanded_.emplace(atom.name(), value);
    return value;
  }

  static bool occur(Symbol name, const ModelExpr& e) {
    check_stack(e.pos());
    if (!e.is_compound()) return false;
    if (e.arity() == 0) return e.name() == name;
    for (const Term& a : e.args())
      if (occur(name, a)) return true;
    return false;
  }

  static void collect_atoms(const ModelExpr& e, std::vector<Symbol>& out) {
    std::vector<Term> todo{e};
    while (!todo.empty()) {
      Term t = std::move(todo.back());
      todo.pop_back();
      if (!t.is_compound()) continue;
      if (t.arity() == 0) {
        out.push_back(t.name());
        continue;
      }
      for (const Term& a : t.args()) todo.push_back(a);
    }
  }

  bool positive_sum(const ModelExpr& e) const {
    if (e.is_int()) return e.int_value() == 0;
    if (e.is_compound(sym::plus, 2)) return positive_sum(e.arg(0)) && positive_sum(e.arg(1));
    if (e.is_atom() && is_generated_name(e.name())) {
      const Domain* d = decls_.find(e.name());
      return d && d->kind == Domain::Kind::Range && d->lo == 0;
    }
    return false;
  }

  void make_zero(const ModelExpr& e) {
    if (e.is_compound(sym::plus, 2)) {
      make_zero(e.arg(0));
      make_zero(e.arg(1));
    } else if (e.is_atom()) {
      suppress(e.name(), Term::make_int(0, e.pos()));
    }
  }

  // Interval bounds of an expression, when they are known.
  std::optional<Interval> bounds(const ModelExpr& e) const {
    if (e.is_int()) return Interval{e.int_value(), e.int_value()};
    const Domain* d = nullptr;
    if (e.is_atom()) {
      d = decls_.find(e.name());
      if (!d || d->kind != Domain::Kind::Range) return std::nullopt;
      return Interval{d->lo, d->hi};
    }
    if (e.is_compound() && e.name() == sym::nil && e.arity() >= 2 && e.arg(0).is_atom()) {
      d = decls_.find(e.arg(0).name());
      const Domain* element = d ? d->element_of(e.arity() - 1) : nullptr;
      if (!element || element->kind != Domain::Kind::Range) return std::nullopt;
      return Interval{element->lo, element->hi};
    }
    if (e.is_compound(sym::minus, 1)) {
      auto a = bounds(e.arg(0));
      if (!a) return std::nullopt;
      return Interval{-a->hi, -a->lo};
    }
    if (e.is_compound(sym::plus, 2) || e.is_compound(sym::minus, 2) || e.is_compound(sym::times, 2)) {
      auto a = bounds(e.arg(0));
      if (!a) return std::nullopt;
      auto b = bounds(e.arg(1));
      if (!b) return std::nullopt;
      constexpr __int128 limit = (__int128{1} << 100);
      auto sane = [&](const Interval& i) { return i.lo > -limit && i.hi < limit; };
      if (!sane(*a) || !sane(*b)) return std::nullopt;
      if (e.name() == sym::plus) return Interval{a->lo + b->lo, a->hi + b->hi};
      if (e.name() == sym::minus) return Interval{a->lo - b->hi, a->hi - b->lo};
      __int128 c[] = {a->lo * b->lo, a->lo * b->hi, a->hi * b->lo, a->hi * b->hi};
      Interval r{c[0], c[0]};
      for (__int128 x : c) {
        r.lo = x < r.lo ? x : r.lo;
        r.hi = x > r.hi ? x : r.hi;
      }
      return r;
    }
    return std::nullopt;
  }

  // Whether replacing a variable of domain d by the value keeps the domain.
  bool within(const Domain& d, const ModelExpr& value) const {
    if (d.kind == Domain::Kind::Bool) {
      if (is_true(value) || is_false(value)) return true;
      if (!value.is_atom()) return false;
      const Domain* vd = decls_.find(value.name());
      return vd && vd->kind == Domain::Kind::Bool;
    }
    if (d.kind != Domain::Kind::Range) return false;
    auto b = bounds(value);
    return b && b->lo >= d.lo && b->hi <= d.hi;
  }

  // Records name := value for this pass; false when the value could lose
  // the variable's domain (the binding is then not made). A name already
  // bound in this pass keeps its binding.
  bool suppress(Symbol name, const ModelExpr& value) {
    if (table_.count(name)) return true;
    const Domain* d = decls_.find(name);
    std::optional<Domain> removed;
    if (d) {
      if (!within(*d, value)) return false;
      removed = *d;
      decls_.remove(name);
    }
    table_.emplace(name, Binding{value, std::move(removed)});
    order_.push_back(name);
    return true;
  }

  void restore(Symbol name) {
    auto it = table_.find(name);
    if (it == table_.end()) return;
    if (it->second.removed) decls_.add(name, *it->second.removed);
    table_.erase(it);
  }

  DeclarationTable& decls_;
  std::unordered_map<Symbol, Binding> table_;
  std::vector<Symbol> order_;
  std::unordered_map<Symbol, ModelExpr> expanded_;
  // The original is held so that its address cannot be reused while the
  // pass runs.
  struct Rewrite {
    ModelExpr original, result;
  };
  std::unordered_map<const TermNode*, Rewrite> rewritten_;
  std::unordered_map<const TermNode*, Rewrite> negated_;
  std::unordered_set<Symbol> in_progress_;
};

// Rewrites the list in place, letting go of each expression once it is
// rewritten, so that a long model is not held twice over while a pass runs.
std::vector<ModelExpr> simplify_all(Pass& pass, std::vector<ModelExpr> list, bool drop_true) {
  size_t kept = 0;
  for (ModelExpr& c : list) {
    ModelExpr s = pass.simplify(c);
    c = ModelExpr();
    if (drop_true && is_true(s)) continue;
    list[kept++] = std::move(s);
  }
  list.resize(kept);
  return list;
}

// The same for annotations, each keeping its form.
std::vector<Annotation> simplify_all(Pass& pass, std::vector<Annotation> list) {
  for (Annotation& a : list) a.expr = pass.simplify(a.expr);
  return list;
}

}  // namespace

ModelExpr simplify_expression(const DeclarationTable& decls, const ModelExpr& e) {
  Pass pass(const_cast<DeclarationTable&>(decls));  // an empty pass never writes the table
  return pass.simplify(e);
}

SimplifiedModel simplify_constraints(DeclarationTable& decls, std::vector<ModelExpr> constraints,
                                     std::vector<Annotation> annotations, std::optional<ModelExpr>* objective) {
  {
    Pass first(decls);
    constraints = simplify_all(first, std::move(constraints), true);
  }
  size_t passes = 1;
  for (;; ++passes) {
    Pass pass(decls);
    pass.infer_equations(constraints);
    pass.simplify_annotations(annotations);
    pass.break_cycles();
    // With nothing bound, the constraints are already in normal form: every
    // rule's result is itself simplified, so a second rewrite would change
    // nothing.
    if (!pass.empty()) constraints = simplify_all(pass, std::move(constraints), true);
    annotations = simplify_all(pass, std::move(annotations));
    // The objective follows the variables it names; one that names none
    // of them is written as it was recorded.
    if (objective && *objective && pass.replaces_any_in(**objective)) **objective = pass.simplify(**objective);
    if (pass.empty()) break;
  }
  return SimplifiedModel{std::move(constraints), std::move(annotations), passes};
}

}  // namespace brimsel
