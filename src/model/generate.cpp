#include "model/generate.h"

#include <deque>
#include <iterator>
#include <memory>

#include "support/stack_guard.h"
#include "terms/source_map.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Kind = TreeNode::Kind;

Term atom(Symbol s, const SourcePosition& p) { return Term::make_atom(s, p); }
Term op(Symbol name, const Term& a, const Term& b, const SourcePosition& p) {
  return Term::make_compound(name, {a, b}, p);
}

class Generator {
 public:
  Generator(Context& ctx, bool for_simplification) : ctx_(ctx), for_simplification_(for_simplification) {
    for (int64_t i = 0; i < static_cast<int64_t>(std::size(small_ints_)); ++i)
      small_ints_[i] = Term::make_int(i, empty_position());
  }

  GeneratedModel run(const DecisionTree& t) {
    conditions_.push_back(true_);
    model_.constraints.reserve(constraint_count(t));
    generate(t, 0);
    for (const Level& l : levels_) ctx_.declarations.add(l.name, Domain::range(0, int64_t{l.branches} - 1));
    // Reject constraints, in the order the choice variables were created;
    // each stands where the first call that its variable chooses for does.
    SourcePosition none = empty_position();
    for (const Level& l : levels_) {
      // A variable whose only choice point lies outside every choice is
      // always reached: its reject constraint, true /\ not true -> X = 0,
      // simplifies away.
      if (for_simplification_ && l.rejects() == 1 && l.reject(0).same(true_)) continue;
      Term guard = true_;
      for (size_t i = l.rejects(); i-- > 0;)
        guard = op(sym::and_, guard, Term::make_compound(sym::not_, {l.reject(i)}, none), none);
      model_.constraints.push_back(op(sym::arrow, guard, op(sym::eq, l.var, int_term(0), none), l.var.pos()));
    }
    return std::move(model_);
  }

 private:
  struct Level {
    Symbol name;
    uint32_t branches;  // an Or of 2^32 children would not fit in memory
    Term var;           // the atom naming it, shared by every use
    // The conditions of its choice points, oldest first; most variables
    // have one choice point, and a model can have a million variables.
    ModelExpr first_reject;
    std::unique_ptr<std::vector<ModelExpr>> more_rejects;

    size_t rejects() const { return first_reject ? 1 + (more_rejects ? more_rejects->size() : 0) : 0; }
    const ModelExpr& reject(size_t i) const { return i == 0 ? first_reject : (*more_rejects)[i - 1]; }
    void add_reject(const ModelExpr& b) {
      if (!first_reject) {
        first_reject = b;
        return;
      }
      if (!more_rejects) more_rejects = std::make_unique<std::vector<ModelExpr>>();
      more_rejects->push_back(b);
    }
  };

  // The conjunction of the choices on the path, innermost last:
  // X1 = 0 /\ (X3 = 1 /\ true) for the path (X1, 0), (X3, 1).
  ModelExpr path_condition(const SourcePosition& p) const {
    Term cond = true_;
    for (size_t i = path_.size(); i-- > 0;) cond = op(sym::and_, choices_[i], cond, p);
    return cond;
  }

  // Enters branch i of choice variable x: every constraint below shares
  // the branch's condition, built once.
  void enter(Symbol x, const Term& var, int64_t i, const SourcePosition& p) {
    path_.emplace_back(x, i);
    choices_.push_back(op(sym::eq, var, int_term(i), p));
    if (!for_simplification_) {
      conditions_.push_back(path_condition(p));
    } else if (path_.size() == 1) {
      conditions_.push_back(choices_.back());
    } else {
      // For simplification the condition extends the enclosing one, (X1 =
      // 0 /\ X3 = 1) /\ X4 = 2, which simplifies and prints the same: the
      // conditions of nested choices then share their prefixes instead of
      // each being a copy as long as its path.
      conditions_.push_back(op(sym::and_, conditions_.back(), choices_.back(), p));
    }
  }
  void leave() {
    path_.pop_back();
    choices_.pop_back();
    conditions_.pop_back();
  }

  // The constraints a walk of the tree posts before the reject constraints:
  // a model's list is made at its size rather than grown, which would hold
  // it one and a half times at the end.
  size_t constraint_count(const DecisionTree& t) const {
    // The walk keeps a frame per open And or Or, not its children, so a
    // conjunction of a million items costs no list of them.
    struct Frame {
      std::span<const DecisionTree> children;
      size_t next;
      bool inside;  // within a choice
    };
    size_t n = 0;
    std::vector<Frame> stack{{std::span<const DecisionTree>(&t, 1), 0, false}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.children.size()) {
        stack.pop_back();
        continue;
      }
      const TreeNode& node = *f.children[f.next++];
      bool inside = f.inside;
      switch (node.kind) {
        case Kind::Constraint: ++n; break;
        case Kind::Annotation: n += node.expr().is_compound(sym::store, 2); break;
        case Kind::Or:
          n += inside || !for_simplification_;  // its bound
          stack.push_back({node.children(), 0, true});
          break;
        case Kind::And: stack.push_back({node.children(), 0, inside}); break;
        default: break;
      }
    }
    return n;
  }

  // Walks a tree at the given level; returns the next free level.
  size_t generate(const DecisionTree& t, size_t level) {
    check_stack(t->pos());
    const SourcePosition& p = t->pos();
    switch (t->kind) {
      case Kind::True: return level;
      case Kind::False: error_at(p, "false in decision tree");
      case Kind::And:
        for (const DecisionTree& c : t->children()) level = generate(c, level);
        return level;
      case Kind::Constraint: constraint(*t); return level;
      case Kind::Annotation: annotation(*t); return level;
      case Kind::Or: break;
    }
    int64_t n = static_cast<int64_t>(t->children().size());
    if (level == levels_.size()) {
      Symbol name = Value::fresh_var(ctx_);
      levels_.push_back(Level{name, 0, atom(name, p), {}, {}});
      if (ctx_.source_map) ctx_.source_map->add_variable(name, "choice", p);
      model_.annotations.push_back(Annotation{levels_.back().var, true});
    }
    Level& l = levels_[level];
    if (l.branches < n) l.branches = static_cast<uint32_t>(n);
    Symbol x = l.name;
    Term var = l.var;
    ModelExpr b = conditions_.back();
    l.add_reject(b);
    if (ctx_.source_map) points_.push_back(ctx_.source_map->add_choice_point(x, b, p, static_cast<size_t>(n)));
    // A choice outside every choice has a level of its own, whose domain
    // 0..n-1 the bound restates: for simplification, which would drop it,
    // it is left out.
    if (!for_simplification_ || !b.same(true_))
      model_.constraints.push_back(op(sym::arrow, b, op(sym::lt, var, int_term(n), p), p));
    size_t next = level + 1;
    for (int64_t i = 0; i < n; ++i) {
      enter(x, var, i, p);
      size_t reached = generate(t->children()[static_cast<size_t>(i)], level + 1);
      leave();
      if (reached > next) next = reached;
    }
    if (ctx_.source_map) points_.pop_back();
    return next;
  }

  void constraint(const TreeNode& t) {
    const SourcePosition& p = t.pos();
    if (SourceMap* map = ctx_.source_map; map && t.expr().is_compound(clause_mark_symbol(), 2)) {
      // The marks of the clauses chosen: the innermost choice on the path selects them.
      if (!path_.empty()) map->add_choice(points_.back(), static_cast<size_t>(path_.back().second), t.expr());
      return;
    }
    if (!t.equivalence) {
      if (for_simplification_ && path_.empty()) {
        model_.constraints.push_back(t.expr());
        return;
      }
      model_.constraints.push_back(op(sym::arrow, conditions_.back(), t.expr(), p));
      return;
    }
    if (path_.empty()) fail("equiv");
    // Tied to the innermost choice, guarded by the rest of the path.
    const ModelExpr& b = conditions_[conditions_.size() - 2];
    ModelExpr tied = op(sym::equiv, choices_.back(), t.expr(), p);
    model_.constraints.push_back(for_simplification_ && b.same(true_) ? tied : op(sym::arrow, b, tied, p));
  }

  void annotation(const TreeNode& t) {
    const SourcePosition& p = t.pos();
    ModelExpr e = t.expr();
    if (e.is_compound(sym::store, 2)) {
      Symbol y = Value::fresh_var(ctx_);
      if (ctx_.source_map) ctx_.source_map->add_variable(y, "flag", e.pos());
      ctx_.declarations.add(y, Domain::boolean());
      model_.constraints.push_back(op(sym::equiv, atom(y, e.pos()), conditions_.back(), e.pos()));
      e = Term::make_compound(sym::store, {atom(y, e.pos()), e.arg(0), e.arg(1)}, e.pos());
    } else if (!path_.empty()) {
      bool allowed = e.is_compound(sym::indexical_min, 2) || e.is_compound(sym::indexical_max, 2) ||
                     e.is_compound(sym::indexical_card, 2) || e.is_compound(sym::retrieve, 2) ||
                     e.is_compound(sym::indexical_dom_nth, 3);
      if (!allowed) error_at(p, "search annotation unallowed below choice-points");
    }
    if (e.is_compound(sym::maximize, 1) || e.is_compound(sym::minimize, 1) || e.is_atom(sym::satisfy)) {
      if (ctx_.objective) error_at(p, "only one objective allowed");
      ctx_.objective = e;
      return;
    }
    model_.annotations.push_back(Annotation{e});
  }

  // The atoms and small numbers every choice repeats, made once: a model
  // of many choices holds them hundreds of thousands of times. Their
  // position is no source position anyway.
  Term int_term(int64_t v) const {
    if (v >= 0 && v < static_cast<int64_t>(std::size(small_ints_))) return small_ints_[v];
    return Term::make_int(v, empty_position());
  }

  Context& ctx_;
  const bool for_simplification_;
  const Term true_ = atom(sym::true_, empty_position());
  Term small_ints_[16];
  GeneratedModel model_;
  std::deque<Level> levels_;                      // grows without copying what it holds
  std::vector<std::pair<Symbol, int64_t>> path_;  // outermost first
  std::vector<ModelExpr> choices_;                // X = i of each pair of the path
  std::vector<ModelExpr> conditions_;             // condition of each prefix of the path
  std::vector<size_t> points_;                    // with a map: the choice point of each Or open
};

}  // namespace

ModelExpr Annotation::term() const {
  if (!choice_search) return expr;
  const SourcePosition& p = expr.pos();
  Term list = Term::make_compound(sym::dot, {expr, atom(sym::nil, p)}, p);
  return Term::make_compound(sym::int_search,
                             {list, atom(sym::input_order, p), atom(sym::indomain_min, p), atom(sym::complete, p)}, p);
}

GeneratedModel generate_csp(Context& ctx, const DecisionTree& t) { return Generator(ctx, false).run(t); }

GeneratedModel generate_csp_to_simplify(Context& ctx, const DecisionTree& t) { return Generator(ctx, true).run(t); }

}  // namespace brimsel
