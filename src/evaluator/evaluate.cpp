#include "evaluator/evaluate.h"
#include "support/small_vector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "evaluator/ancestors.h"
#include "evaluator/bodies.h"
#include "evaluator/builtins.h"
#include "evaluator/explain.h"
#include "evaluator/heads.h"
#include "evaluator/shape_hash.h"
#include "evaluator/unify.h"
#include "terms/arithmetic.h"
#include "terms/printer.h"
#include "terms/source_map.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::deref;
using Value::deref_ref;

// ---- Evaluation ---------------------------------------------------------

std::optional<Symbol> order_symbol(Builtin b) {
  switch (b) {
    case Builtin::lt: return sym::lt;
    case Builtin::le: return sym::le;
    case Builtin::gt: return sym::gt;
    case Builtin::ge: return sym::ge;
    default: return std::nullopt;
  }
}

// A choice open while its branches are evaluated, closed when they are
// done or when an error unwinds them.
class ChoiceScope {
 public:
  ChoiceScope(Context& ctx, EvaluatorCaches& caches, const Term& continuation, const Substitution& s)
      : choices_(caches.choices), choice_(choices_.open(continuation, s, ctx.variable_counter)) {}
  ChoiceScope(const ChoiceScope&) = delete;
  ChoiceScope& operator=(const ChoiceScope&) = delete;
  ~ChoiceScope() {
    if (choice_) choices_.close();
  }
  /// Whether a variable it watches was bound while it was open.
  bool close() {
    choice_ = nullptr;
    return choices_.close();
  }
  /// Leaves the choice open, for the caller to close.
  void hand_over() { choice_ = nullptr; }

 private:
  OpenChoices& choices_;
  OpenChoices::Choice* choice_;
};

// Choices whose second branch an evaluation frame runs as its own tail;
// closed, innermost first, when the frame returns.
struct TailChoices {
  explicit TailChoices(OpenChoices& c) : choices(c) {}
  TailChoices(const TailChoices&) = delete;
  TailChoices& operator=(const TailChoices&) = delete;
  ~TailChoices() {
    for (; count > 0; --count) choices.close();
  }
  OpenChoices& choices;
  size_t count = 0;
};

class GoalEvaluator {
 public:
  GoalEvaluator(Context& ctx, EvaluatorCaches& caches) : ctx_(ctx), caches_(caches) {
    if (explain_) ancestors_.keep_chain(&explain_->chain);
  }

  /// With spans wanted: the first disjunction whose answers reached the
  /// top unclosed, if any.
  const SourcePosition& escaped() const { return escaped_; }

  Answers eval(const Substitution& s, const Term& continuation, const Term& goal) {
    Answers out;
    eval(out, s, continuation, goal);
    return out;
  }

  // Appends the goal's answers to `out`. A choice's branches and a
  // recursion's levels append theirs to the same list, so an answer is
  // moved once, not once for each level it passes.
  void eval(Answers& out, Substitution s, Term continuation, Term goal) {
    Builder prefix;  // what the looped-over goals contribute in front
    AncestorScope scope(ancestors_, s);
    size_t through_variables = 0;  // calls made through a variable in this loop, counted as nested calls
    TailChoices tail_choices(caches_.choices);
    // With a map: the alternatives of the call's clauses, c1 ; c2 ; ... nested
    // to the left, while it is the goal of this loop.
    Term clause_chain;
    for (;;) {
      check_stack(goal.pos());
      if (goal.is_var()) {
        goal = Term(deref_ref(s, goal));
        // A goal reached through a variable is a call like any other, and
        // a loop of them (p :- clause(p, B), B) nests without end.
        ctx_.step(goal.pos());
        if (ancestors_.depth() + ++through_variables > ctx_.max_depth) depth_exceeded(goal.pos());
      }
      if (!goal.is_compound()) not_a_goal(s, goal);
      const SourcePosition& p = goal.pos();
      Builtin b = find_builtin(goal.name(), goal.arity());
      if (slow_) watch(s, goal, b);
      switch (b) {
        case Builtin::conjunction: {
          Term a = deref_ref(s, goal.arg(0)), rest = goal.arg(1);
          if (!slow_ && ctx_.source_map && a.is_compound(clause_mark_symbol(), 2)) {
            post_mark(a, prefix);
            goal = rest;
            continue;
          }
          if (a.is_compound() && a.name() == head_bind) {
            bind_head(s, a);
            goal = rest;
            continue;
          }
          // A built-in test or action on the left needs neither a frame of
          // its own nor the continuation (only choices mark it); the trace
          // takes the long way, which shows the step.
          bool in_place = !slow_ && ctx_.shortcuts.on(Shortcut::left_goals_in_place);
          Builtin ab = in_place && a.is_compound() ? find_builtin(a.name(), a.arity()) : Builtin::none;
          if (in_place && a.is_compound() && ab == Builtin::none) {
            // So does a constraint, which is posted where it stands.
            const ClauseList* clauses = ctx_.clauses.find(a.name(), a.arity());
            if ((!clauses || clauses->empty()) && !a.is_compound(sym::findall, 3)) {
              post_constraint(s, a, prefix);
              goal = rest;
              continue;
            }
          }
          if (std::optional<Symbol> op = order_symbol(ab)) {
            // A comparison adds its items where it stands, as a constraint does.
            if (!post_order(s, a, *op, prefix)) return;
            goal = rest;
            continue;
          }
          Answers first;
          if (ab != Builtin::none && ab != Builtin::conjunction && ab != Builtin::disjunction &&
              ab != Builtin::negation) {
            first = run_builtin(ctx_, caches_, ab, std::move(s), a);
          } else {
            eval(first, std::move(s), Term::make_compound(sym::comma, {rest, continuation}, p), a);
          }
          if (first.size() == 1) {
            prefix.append(first[0].wrap);
            s = std::move(first[0].subst);
            goal = rest;
            continue;
          }
          return each_then(out, prefix, first, continuation, rest);
        }
        case Builtin::disjunction: {
          if (choose(out, s, continuation, goal, prefix, clause_chain, tail_choices)) return;
          continue;
        }
        case Builtin::negation: return finish(prefix, negation(s, continuation, goal), out);
        case Builtin::none: break;
        default: return finish(prefix, builtin(std::move(s), goal, b), out);
      }

      if (unfold(out, s, continuation, goal, prefix, scope, through_variables, clause_chain)) return;
    }
  }

  // The cases of eval's loop other than a conjunction's left goal, each
  // kept out of eval: every nested call repeats eval's frame, and a
  // recursion of 200,000 levels paid for the locals of all of them at
  // every level. Those that end the loop append its answers to `out`; the
  // others give the goal it goes on with.

  // A comparison on the left of a conjunction: its items where it stands,
  // as a constraint's; false when it fails.
  [[gnu::noinline]] bool post_order(const Substitution& s, const Term& a, Symbol op, Builder& prefix) {
    std::optional<std::vector<DecisionTree>> items = order_items(ctx_, caches_, a.pos(), op, a.arg(0), a.arg(1), s, &a);
    if (!items) return false;
    if (items->size() == 1) {
      prefix.append(a.pos(), std::move(items->front()));
    } else if (!items->empty()) {
      prefix.append(Builder(a.pos(), ItemSeq(std::move(*items))));
    }
    return true;
  }

  [[noreturn, gnu::noinline]] void not_a_goal(const Substitution& s, const Term& goal) {
    if (ctx_.trace) ctx_.standard_error->put("execute " + to_string(s, goal) + "\n");
    error_at(goal.pos(), "goal expected");
  }

  // A clause's mark, closed: posted as it is. A loop posts the marks of a
  // few clauses again and again, whose trees are kept.
  [[gnu::noinline]] void post_mark(const Term& mark, Builder& prefix) {
    DecisionTree& kept = mark_trees_[slot16(reinterpret_cast<uintptr_t>(mark.node()))];
    if (!kept || !kept->expr().same(mark)) kept = tree::make_constraint(mark.pos(), mark);
    if (!prefix.identity()) {
      prefix.append(mark.pos(), kept);
      return;
    }
    // A branch begins with the mark, and the goals of the clause's body
    // follow: room for a few is made at once.
    std::vector<DecisionTree> items;
    items.reserve(4);
    items.push_back(kept);
    prefix = Builder(mark.pos(), ItemSeq(std::move(items)));
  }

  // With a map, answers of a call's clauses whose marks name the clauses
  // chosen outside them through one cell, open yet: a recursion's answers
  // then take the mark of each enclosing level's clause by filling in that
  // cell, where putting the mark in front of each answer would cost every
  // answer a mark per level.
  struct Rooted {
    const Answers* out = nullptr;
    size_t from = 0, to = 0;
    const TreeNode* first = nullptr;  // the first items of the first and last answers
    const TreeNode* last = nullptr;
    uint32_t root = no_mark_cell;    // the open cell their marks end in
    uint32_t filled = no_mark_cell;  // the cell that took the last clause folded in, if any
    bool covers(const Answers& o, size_t f, size_t t) const {
      return out == &o && from == f && to == t && t > f && front_of(o[f]) == first && front_of(o[t - 1]) == last;
    }
  };
  Rooted rooted_;
  static const TreeNode* front_of(const Answer& a) {
    const DecisionTree* f = a.wrap.front();
    return f ? f->get() : nullptr;
  }
  static bool is_fresh_mark(const DecisionTree* t) {
    return t && is_clause_mark(**t) && (*t)->expr().arg(0).is_int() && (*t)->expr().arg(1).is_atom();
  }
  // The open cell the marks of out[from, to) end in, as `known` says or,
  // for one answer that begins with a mark of its clause alone, after
  // that mark is made to end in a new one; none when there is none.
  static bool rootable(const Answers& out, size_t from, size_t to, const Rooted& known) {
    return known.covers(out, from, to) || (to == from + 1 && is_fresh_mark(out[from].wrap.front()));
  }
  static uint32_t root_of(Answers& out, size_t from, size_t to, const Rooted& known) {
    if (known.covers(out, from, to)) return known.root;
    const DecisionTree& mark = *out[from].wrap.front();
    uint32_t root = new_mark_cell(no_mark_cell, no_mark_cell);
    const SourcePosition& p = mark->pos();
    DecisionTree rooted =
        tree::make_constraint(p, make_clause_mark(static_cast<uint32_t>(mark->expr().arg(0).int_value()), root, p));
    ItemSeq::Copies copies;
    out[from].wrap.drop_front(copies);
    out[from].wrap = Builder::compose(Builder(p, ItemSeq({rooted})), out[from].wrap);
    return root;
  }
  void root_answers(Answers& out, size_t from, size_t middle, const Rooted& left, const Rooted& right) {
    if (!rootable(out, from, middle, left) || !rootable(out, middle, out.size(), right)) return;
    uint32_t l = root_of(out, from, middle, left), r = root_of(out, middle, out.size(), right);
    uint32_t root = new_mark_cell(no_mark_cell, no_mark_cell);
    set_mark_cell(l, no_mark_cell, root);
    set_mark_cell(r, no_mark_cell, root);
    rooted_ = Rooted{&out, from, out.size(), front_of(out[from]), front_of(out.back()), root, no_mark_cell};
  }
  // A prefix of only the mark of a clause goes into the open cell of the
  // rooted answers; false when the prefix is anything else.
  bool fold_mark(const Builder& prefix) {
    const DecisionTree* only = prefix.only();
    if (!is_fresh_mark(only)) return false;
    uint32_t above = new_mark_cell(no_mark_cell, no_mark_cell);
    set_mark_cell(rooted_.root, static_cast<uint32_t>((*only)->expr().arg(0).int_value()), above);
    rooted_.filled = rooted_.root;
    rooted_.root = above;
    return true;
  }

  // The answers of `rest` after each of `first`, after `prefix`.
  [[gnu::noinline]] void each_then(Answers& out, Builder& prefix, const Answers& first, const Term& continuation,
                                   const Term& rest) {
    size_t from = out.size();
    for (const Answer& f : first) {
      size_t before = out.size();
      eval(out, f.subst, continuation, rest);
      for (size_t i = before; i < out.size(); ++i) out[i].wrap = Builder::compose(f.wrap, out[i].wrap);
    }
    finish(prefix, out, from);
  }

  // The answers from `from` on came from one alternative of a call's
  // clauses, the later ones having failed: when they all begin with the
  // mark of that clause, the call made no choice, and the mark goes, as
  // it goes from the last alternative when all before it failed.
  static void drop_lone_mark(Answers& out, size_t from) {
    const DecisionTree* first = out[from].wrap.front();
    if (!first || !is_clause_mark(**first)) return;
    Term mark = (*first)->expr();
    for (size_t i = from + 1; i < out.size(); ++i) {
      const DecisionTree* f = out[i].wrap.front();
      if (!f || (*f)->kind != TreeNode::Kind::Constraint || !(*f)->expr().same(mark)) return;
    }
    ItemSeq::Copies copies;
    for (size_t i = from; i < out.size(); ++i) out[i].wrap.drop_front(copies);
  }

  // A disjunction: appends its answers, or returns false when only its
  // second branch is left, which becomes `goal`.
  [[gnu::noinline]] bool choose(Answers& out, const Substitution& s, const Term& continuation, Term& goal,
                                Builder& prefix, const Term& clause_chain, TailChoices& tail_choices) {
    const SourcePosition& p = goal.pos();
    size_t from = out.size();
    // Each choice is a step: a body of many alternatives that post
    // constraints builds a tree in proportion, with no unfolding.
    ctx_.step(p);
    ChoiceScope choice(ctx_, caches_, continuation, s);
    caches_.watchers += caches_.choices.take_registrations();
    if (caches_.watchers > EvaluatorCaches::max_watchers)
      error_at(p, "too many open choices over unbound variables (recursion without end?)");
    Term left = goal.arg(0), right = goal.arg(1);
    bool goal_is_clauses = clause_chain.same(goal);
    ++closing_;
    eval(out, s, continuation, left);
    --closing_;
    if (out.size() == from) {
      // The second branch is all that is left: it runs in the caller's
      // frame, and the choice stays open until that frame returns, so
      // that the choices inside it share what it watches.
      choice.hand_over();
      ++tail_choices.count;
      goal = right;
      // The last of a call's marked clauses, when all before it failed,
      // makes no choice: it drops its mark.
      if (goal_is_clauses && right.is_compound(sym::comma, 2) && right.arg(0).is_compound(clause_mark_symbol(), 2))
        goal = right.arg(1);
      return false;
    }
    size_t middle = out.size();
    // With a map, what the two evaluations leave in rooted_ (see Rooted).
    bool rooting = goal_is_clauses && ctx_.source_map;
    Rooted left_rooted;
    if (rooting) left_rooted = rooted_;
    ++closing_;
    eval(out, s, continuation, right);
    --closing_;
    Rooted right_rooted;
    if (ctx_.source_map) {
      right_rooted = rooted_;
      rooted_ = Rooted{};
    }
    if (rooting && out.size() == middle) {
      if (left_rooted.covers(out, from, middle)) {
        // Their marks all end in the cell that took the clause's own: it
        // takes none, as the first item of each would be dropped.
        if (left_rooted.filled != no_mark_cell) set_mark_cell(left_rooted.filled, no_mark_cell, left_rooted.root);
      } else {
        drop_lone_mark(out, from);
      }
    }
    bool woken = choice.close();
    if (ctx_.goal_spans && out.size() - from > 1 && (woken || out.size() == middle)) note_escaping(p);
    // While findall/3 collects answers, every branch is an answer
    // of its own, as its list has an element for each.
    if (out.size() > middle && !woken && collecting_ == 0) {
      auto first = out.begin() + static_cast<std::ptrdiff_t>(from);
      Answers branches(std::make_move_iterator(first), std::make_move_iterator(out.end()));
      out.erase(first, out.end());
      DecisionTree tree = close_true_list(p, std::move(branches));
      if (ctx_.choice_calls) ctx_.choice_calls->note_choice(goal, tree);
      out.push_back(Answer{s, Builder(p, ItemSeq({tree}))});
    } else if (rooting && out.size() > middle && middle > from) {
      root_answers(out, from, middle, left_rooted, right_rooted);
    }
    if (ctx_.source_map && rooted_.covers(out, from, out.size()) && fold_mark(prefix)) return true;
    finish(prefix, out, from);
    return true;
  }

  // A disjunction at `p` returns several answers: when no goal around it
  // closes or drops them, they reach the directive's top, whose choice
  // they make. The first such disjunction gives that choice its place.
  void note_escaping(const SourcePosition& p) {
    if (closing_ == 0 && collecting_ == 0 && escaped_ == empty_position()) escaped_ = p;
  }

  [[gnu::noinline]] Answers negation(const Substitution& s, const Term& continuation, const Term& goal) {
    if (explain_) explain_->enter_negation();
    ++closing_;
    Answers inner = eval(s, continuation, goal.arg(0));
    --closing_;
    if (explain_) explain_->leave_negation();
    if (!inner.empty()) {
      if (explain_) explain_->failed(Explanation::Kind::negation, goal, s);
      return {};
    }
    return ok(s);
  }

  // The loop is done with `s`: it is moved on unless an explanation may
  // still need it.
  [[gnu::noinline]] Answers builtin(Substitution s, const Term& goal, Builtin b) {
    if (!explain_) return run_builtin(ctx_, caches_, b, std::move(s), goal);
    Answers answers = run_builtin(ctx_, caches_, b, s, goal);
    if (answers.empty())
      explain_->failed(b == Builtin::unify ? Explanation::Kind::not_unifiable : Explanation::Kind::goal_false, goal, s);
    return answers;
  }

  // A user predicate, findall/3 unless the program defines it, or a
  // model constraint: appends the answers of the last two, or returns
  // false when the call is unfolded and `goal` becomes its clauses.
  [[gnu::noinline]] bool unfold(Answers& out, const Substitution& s, const Term& continuation, Term& goal,
                                Builder& prefix, AncestorScope& scope, size_t through_variables, Term& clause_chain) {
    const SourcePosition& p = goal.pos();
    const ClauseList* clauses = ctx_.clauses.find(goal.name(), goal.arity());
    if (!clauses || clauses->empty()) {
      if (goal.is_compound(sym::findall, 3)) {
        finish(prefix, findall(s, goal), out);
        return true;
      }
      post_constraint(s, goal, prefix);
      finish(prefix, ok(s), out);
      return true;
    }
    std::vector<ModelExpr> side;
    Term call = evaluated_call(s, goal, side);
    std::vector<DecisionTree> leaves = make_search(p, side);
    std::optional<const Term*> original;
    if (call.arity() == 1) original = copied_argument(s, call.arg(0));
    uint64_t h = shape_hash(ctx_, caches_, s, call, false);
    Ancestors::Key key = ancestors_.key(ctx_, caches_, s, call);
    key.original = original;
    bool untested = !key.ground && ctx_.shortcuts.on(Shortcut::counted_calls) && ancestors_.none_can_match(s, call);
    if (!untested &&
        ancestors_.any(ctx_, caches_, s, call, h, [&](const Term& a) { return same_goal(ctx_, caches_, s, call, a); }))
      error_at(p, "infinite recursion");
    scope.tested(s);
    if (ancestors_.depth() + through_variables >= ctx_.max_depth) depth_exceeded(p);
    ctx_.step(p);
    if (clauses->number() >= ctx_.unfolds.size()) ctx_.unfolds.resize(ctx_.clauses.predicates());
    ++ctx_.unfolds[clauses->number()];
    scope.push(s, call, h, key);
    if (!leaves.empty()) prefix.append(Builder(p, ItemSeq(std::move(leaves))));
    ++ctx_.unfoldings;
    std::optional<Term> g = goal_of_clauses(s, goal.name(), call, *clauses, p);
    if (!g) {
      if (explain_) explain_->failed(Explanation::Kind::no_clause, call, s, 1);
      return true;
    }
    if (diagnosing_ && clauses->size() > 1) {
      finish(prefix, clause_answers_checked(s, continuation, std::move(*g), goal), out);
      return true;
    }
    goal = std::move(*g);
    if (ctx_.source_map) clause_chain = goal;
    if (ctx_.choice_calls && ctx_.source_map) ctx_.choice_calls->note_chain(s, call, goal);
    return false;
  }

 private:
  [[noreturn]] void depth_exceeded(const SourcePosition& p) {
    error_at(p, "evaluation deeper than " + std::to_string(ctx_.max_depth) +
                    " nested calls (recursion without end? option -d raises the bound)");
  }

  // The trace line of a goal, and what an explanation keeps of it. Kept
  // out of eval, whose frame every nested call repeats.
  __attribute__((noinline)) void watch(const Substitution& s, const Term& goal, Builtin b) {
    if (ctx_.trace) {
      PrintBudget budget(ctx_);
      ctx_.standard_error->put("execute " + to_string(s, goal) + "\n");
    }
    if (!explain_ || b == Builtin::conjunction || b == Builtin::disjunction) return;
    explain_->goal = goal;
    explain_->subst = s;
    if (explain_->target && !explain_->at_target && goal.pos() == *explain_->target)
      explain_->at_target = explain_->snapshot(Explanation::Kind::goal_false, goal, s);
  }

  // The goal with its arguments evaluated: the call that unfolds it or the
  // constraint it posts. `side` receives the items evaluation makes.
  Term evaluated_call(const Substitution& s, const Term& goal, std::vector<ModelExpr>& side) {
    SmallVector<Term, 8> values;
    bool changed = false;
    for (const Term& a : goal.args()) {
      // Numbers and unbound variables are values already.
      const Term& d = deref_ref(s, a);
      values.push_back(d.is_compound() && !d.inert()
                           ? eval_arithmetic_into(ctx_, s, d, side, open_term_facts(ctx_, caches_))
                           : Term(d));
      changed = changed || !values.back().same(a);
    }
    Term call = changed ? Term::make_compound(goal.name(), values, goal.pos()) : goal;
    // Its arguments are values already: matching a clause head does not
    // evaluate them again.
    if (call.closed()) call.set_inert();
    return call;
  }

  // A closed argument that copies an argument of the enclosing call ([Y|T]
  // made from the parts of [X, Y|T]) takes over what was found out about
  // the original: its shape hash, that it evaluates to itself, whether it
  // holds a MiniZinc expression. Each is a property of the functor and
  // the very same arguments, so the copy would find the same again.
  // Returns the original (null when there is none), or nothing when no
  // original was looked for.
  std::optional<const Term*> copied_argument(const Substitution& s, const Term& arg) {
    if (!ctx_.shortcuts.on(Shortcut::copied_list_facts)) return std::nullopt;
    const Term& copy = deref_ref(s, arg);
    if (!copy.is_compound() || !copy.closed() || (copy.node()->flags() & TermNode::hash_flag)) return std::nullopt;
    const Term* original = ancestors_.original_of(s, copy);
    if (!original) return nullptr;
    const TermNode* from = original->node();
    if (!(from->flags() & TermNode::hash_flag)) return original;
    constexpr uint8_t facts =
        TermNode::inert_flag | TermNode::hash_flag | TermNode::zinc_free_known | TermNode::zinc_free;
    auto* to = const_cast<TermNode*>(copy.node());
    to->value().hash = from->value().hash;
    to->set_flags(from->flags() & facts);
    return original;
  }

  // Appends what a goal without clauses posts: its evaluation's items,
  // then itself as a constraint of the model.
  [[gnu::noinline]] void post_constraint(const Substitution& s, const Term& goal, Builder& into) {
    std::vector<ModelExpr> side;
    Term call = evaluated_call(s, goal, side);
    const SourcePosition& p = goal.pos();
    for (const ModelExpr& e : side) into.append(p, tree::make_annotation(p, e));
    into.append(p, tree::make_constraint(p, Value::of_value(s, call)));
  }

  // Looking for the choice that made a collected answer depend on model
  // variables: the answers of a call's clauses are looked at before they
  // go on, so the innermost such choice is named. Kept out of `eval`, whose
  // frame every nested call pays for.
  [[gnu::noinline]] Answers clause_answers_checked(const Substitution& s, const Term& continuation, Term clauses,
                                                   const Term& call) {
    Answers answers = eval(s, continuation, clauses);
    if (answers.size() > 1)
      for (const Answer& a : answers)
        if (model_item(a))
          error_at(call.pos(), "findall/3: the choice between the clauses of " + symbol_name(call.name()) + "/" +
                                   std::to_string(call.arity()) + " depends on model variables");
    return answers;
  }

  // findall(Template, Goal, List): List is unified with the list of the
  // instances of Template, one for each answer of Goal in order, each with
  // fresh variables where it has unbound ones. Every answer must hold
  // whatever values the model variables take: one that posts a constraint
  // or rests on a choice left to the solver is an error.
  [[gnu::noinline]] Answers findall(const Substitution& s, const Term& goal) {
    const SourcePosition& p = goal.pos();
    Answers answers;
    {
      // An answer that fails inside is no failure of the directive.
      std::optional<Explanation::Snapshot> deepest;
      if (explain_) deepest = explain_->deepest;
      Collecting collecting(collecting_);
      answers = eval(s, true_goal_, goal.arg(1));
      if (explain_) explain_->deepest = std::move(deepest);
    }
    Term list = Term::make_atom(sym::nil, p);
    std::vector<Term> instances;
    instances.reserve(answers.size());
    for (Answer& a : answers) {
      if (DecisionTree item = model_item(a)) explain_dependence(s, goal, *item);
      instances.push_back(fresh_copy(a.subst, goal.arg(0)));
      a = Answer{};  // its substitution is not needed any more
    }
    for (size_t i = instances.size(); i-- > 0;) list = Term::make_compound(sym::dot, {instances[i], list}, p);
    UnifyState state{s, {}, goal_position(ctx_, p)};
    if (!unify(ctx_, caches_, false, goal.arg(2), list, state)) return {};
    return add_items(p, std::move(state.posted), state.subst);
  }

  // Stops with the error for a collected answer that holds `item` of the
  // model: at the innermost choice between clauses that it rests on, found
  // by running the goal again with the choices looked at, or else at the
  // item itself. That run prints nothing, as the first one printed already.
  [[noreturn]] void explain_dependence(const Substitution& s, const Term& goal, const TreeNode& item) {
    std::string message = "findall/3: an answer of its goal depends on model variables through `" +
                          to_string(Substitution(), item.expr()) + "'";
    SourcePosition at = item.pos();
    Output discarded;
    Output* printed = std::exchange(ctx_.standard_output, &discarded);
    try {
      Collecting collecting(collecting_);
      diagnosing_ = true;
      eval(s, true_goal_, goal.arg(1));
    } catch (...) {
      ctx_.standard_output = printed;
      diagnosing_ = false;
      throw;
    }
    ctx_.standard_output = printed;
    diagnosing_ = false;
    error_at(at, message);
  }

  struct Collecting {
    explicit Collecting(int& depth) : depth_(depth) { ++depth_; }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;
    ~Collecting() { --depth_; }
    int& depth_;
  };

  // The first constraint or annotation of an answer's tree, or null when
  // it holds nothing the model would have to decide. The marks of the
  // clauses used, which a source map puts in the tree, are not items.
  static DecisionTree model_item(const Answer& a) {
    if (a.wrap.identity()) return {};
    std::vector<DecisionTree> pending{a.wrap.apply(tree::make_true(empty_position()))};
    while (!pending.empty()) {
      DecisionTree n = std::move(pending.back());
      pending.pop_back();
      switch (n->kind) {
        case TreeNode::Kind::Constraint:
          if (n->expr().is_compound(clause_mark_symbol(), 2)) break;
          return n;
        case TreeNode::Kind::Annotation: return n;
        case TreeNode::Kind::And:
        case TreeNode::Kind::Or: {
          std::span<const DecisionTree> children = n->children();
          for (size_t i = children.size(); i-- > 0;) pending.push_back(children[i]);
          break;
        }
        default: break;
      }
    }
    return {};
  }

  // The term t under s with a fresh variable for each unbound one.
  Term fresh_copy(const Substitution& s, const Term& t) {
    Term d = Value::deep_deref(s, t);
    if (d.closed()) return d;
    Substitution renaming;
    std::vector<Term> pending{d};
    while (!pending.empty()) {
      Term u = std::move(pending.back());
      pending.pop_back();
      if (u.is_var()) {
        if (!renaming.find(u.var_id())) renaming.add(u.var_id(), Value::fresh(ctx_, u.pos()));
      } else if (u.is_compound() && !u.closed()) {
        for (const Term& a : u.args()) pending.push_back(a);
      }
    }
    return Value::deep_deref(renaming, d);
  }

  // Puts what the looped-over goals contributed in front of the answers
  // of `out` from `from` on; `prefix` is used up.
  static void finish(Builder& prefix, Answers& out, size_t from) {
    if (prefix.identity()) return;
    if (out.size() == from + 1) {
      prefix.append(out[from].wrap);
      out[from].wrap = std::move(prefix);
      return;
    }
    for (size_t i = from; i < out.size(); ++i) out[i].wrap = Builder::compose(prefix, out[i].wrap);
  }
  // Appends the answers to `out`, with what the looped-over goals
  // contributed in front.
  static void finish(Builder& prefix, Answers answers, Answers& out) {
    size_t from = out.size();
    if (from == 0) {
      out = std::move(answers);
    } else {
      std::move(answers.begin(), answers.end(), std::back_inserter(out));
    }
    finish(prefix, out, from);
  }

  // The clause's head and body with fresh variables, as the goal
  // call = head, body.
  //
  // A head argument that is a variable's first occurrence would be a fresh
  // variable bound at once to the call's argument: unless the trace shows
  // the match, the variable stands for the argument from the start, and
  // only the other arguments are matched. The same holds for a head
  // argument of plain data that the call's argument has the shape of (a
  // list pattern, say): its variables stand for the parts they would be
  // bound to. Their numbers are still drawn, so later variables are
  // numbered as they would be. This is exact when no head variable is
  // below a compound that arithmetic computes (the head is evaluated
  // before it is matched, while its variables are unbound); other clauses
  // are matched whole.
  //
  // The body of a clause matched this way is instantiated with the integer
  // arithmetic over known values computed. When its head needs no matching
  // at all, a leading comparison that those values decide is dropped, or
  // leaves the clause out (nothing) when it fails.
  //
  // `sh` is the clause's shape. A head of distinct variables, the common
  // case of a recursion over numbers, needs none of the matching's lists.
  std::optional<Term> mk_term(const Substitution& s, Symbol name, const Term& call, const Clause& clause,
                              const ClauseShape& sh, const SourcePosition& p) {
    VariableTable table;
    if (!slow_ && ctx_.shortcuts.on(Shortcut::head_matching) && sh.head_data_only && sh.head_variables) {
      for (size_t i = 0; i < clause.head.size(); ++i) {
        SyntaxTerm a = clause.head[i];
        ++ctx_.variable_counter;
        if (a->name != sym::anonymous) table.add(a->name, call.arg(i));
      }
      return matched_body(s, clause, table);
    }
    if (!slow_ && ctx_.shortcuts.on(Shortcut::head_matching) && sh.head_data_only) {
      SmallVector<Term, 8> args, head;
      SmallVector<std::pair<Symbol, Term>, 8> binds;
      SmallVector<std::pair<SyntaxTerm, Term>, 8> tests;
      SmallVector<std::pair<SyntaxTerm, Term>, 8>* met =
          ctx_.shortcuts.on(Shortcut::variables_met_again) ? &tests : nullptr;
      bool parts = false;  // whether args holds parts of the call's arguments
      for (size_t i = 0; i < clause.head.size(); ++i) {
        SyntaxTerm a = clause.head[i];
        if (a->kind == SyntaxNode::Kind::Var && (a->name == sym::anonymous || !table.find(a->name))) {
          ++ctx_.variable_counter;
          if (a->name != sym::anonymous) table.add(a->name, call.arg(i));
          continue;
        }
        bool data = a->kind == SyntaxNode::Kind::Compound && !a->args.empty();
        if (data && match_data(ctx_, s, a, call.arg(i), table, binds, met)) {
          for (auto& [var, value] : binds) {
            ++ctx_.variable_counter;
            if (var != sym::anonymous) table.add(var, std::move(value));
          }
          // A variable met again is matched against the part of the call
          // it meets, as unifying the whole argument would: the parts come
          // in the order that unification takes, and the argument's other
          // variables stand for their parts as before.
          for (auto& [var, part] : tests) {
            args.push_back(std::move(part));
            head.push_back(Value::eval(ctx_, table, var));
            parts = true;
          }
          continue;
        }
        args.push_back(call.arg(i));
        head.push_back(Value::eval(ctx_, table, a));
      }
      if (head.empty()) return matched_body(s, clause, table);
      // The outcome of the body's leading test, when the match would only
      // bind variables of the call: the binding leaves the numbers it
      // compares as they are.
      bool only_binds = binds_only_unbound(s, args, head, sh);
      std::optional<bool> test;
      if (only_binds && ctx_.shortcuts.on(Shortcut::leading_tests) &&
          (ctx_.shortcuts.on(Shortcut::tests_after_binding_heads) ||
           (prune_binding_ && ctx_.shortcuts.on(Shortcut::binding_heads_left_out))))
        test = leading_test(ctx_, s, table, clause.body);
      if (prune_binding_ && ctx_.shortcuts.on(Shortcut::binding_heads_left_out) && test == std::optional<bool>(false)) {
        // The match would only bind variables of the call to constants,
        // and then the body's first test fails whatever they are bound
        // to: the branch has no answer. Binding them would have woken
        // the choices that watch them, which the caller does.
        for (const Term& v : args) pruned_bindings_.push_back(deref(s, v));
        return std::nullopt;
      }
      if (prune_binding_ && ctx_.shortcuts.on(Shortcut::binding_heads_mismatch)) {
        SmallVector<Term, 8> bound;
        if (binds_then_differs(s, args, head, bound)) {
          // The match binds those variables and then fails (a base case
          // len([], 0) against len(L, 3)): the branch has no answer, and
          // the caller wakes the choices that watch them, as above.
          for (const Term& v : bound) pruned_bindings_.push_back(v);
          return std::nullopt;
        }
      }
      // A test that holds after a match that cannot fail only lets the
      // rest of the body run.
      SyntaxTerm rest = clause.body;
      if (test == std::optional<bool>(true) && ctx_.shortcuts.on(Shortcut::tests_after_binding_heads))
        rest = after_leading_goal(rest);
      Term body = rest ? instantiate_body(ctx_, caches_, s, table, rest) : true_goal_;
      Term match;
      if (only_binds && ctx_.shortcuts.on(Shortcut::head_bindings_in_place)) {
        // The match evaluates the head's instance and binds the call's
        // variables to what it gives: with no item made, the bindings are
        // all there is to it.
        SmallVector<Term, 8> values;
        for (const Term& h : head) {
          Arithmetic e = eval_arithmetic(ctx_, s, h, open_term_facts(ctx_, caches_));
          if (!e.side_items.empty()) break;
          values.push_back(std::move(e.value));
        }
        if (values.size() == head.size()) match = head_bindings(s, args, values, p);
      }
      if (!match && args.size() == call.arity() && !parts) {
        match = Term::make_compound(sym::eq, {call, Term::make_compound(name, head, p)}, p);
      } else if (!match) {
        Term values = Term::make_compound(head_match, args, p);
        if (values.closed()) values.set_inert();
        match = Term::make_compound(sym::eq, {values, Term::make_compound(head_match, head, p)}, p);
      }
      return Term::make_compound(sym::comma, {match, body}, p);
    }
    if (!slow_ && prune_binding_ && sh.head_binds && ctx_.shortcuts.on(Shortcut::binding_data_heads_left_out) &&
        ctx_.shortcuts.on(Shortcut::leading_tests) && binding_match_fails(s, call, clause, sh))
      return std::nullopt;
    if (!slow_ && sh.head_binds && ctx_.shortcuts.on(Shortcut::head_matching) &&
        ctx_.shortcuts.on(Shortcut::computed_heads_matched))
      if (std::optional<Term> g = binding_head_match(s, call, clause, sh, p)) return g;
    std::vector<Term> head;
    head.reserve(clause.head.size());
    for (SyntaxTerm a : clause.head) head.push_back(Value::eval(ctx_, table, a));
    Term body = Value::eval(ctx_, table, clause.body);
    Term match = Term::make_compound(sym::eq, {call, Term::make_compound(name, head, p)}, p);
    return Term::make_compound(sym::comma, {match, body}, p);
  }

  // The body of a clause whose head needs no matching: the head variables
  // stand for the call's values, so a leading comparison of numbers may be
  // decided already.
  std::optional<Term> matched_body(const Substitution& s, const Clause& clause, VariableTable& table) {
    SyntaxTerm rest = clause.body;
    std::optional<bool> holds;
    if (ctx_.shortcuts.on(Shortcut::leading_tests)) holds = leading_test(ctx_, s, table, rest);
    if (holds) {
      if (!*holds) return std::nullopt;
      rest = after_leading_goal(rest);
      if (!rest) return true_goal_;
    }
    return instantiate_body(ctx_, caches_, s, table, rest);
  }

  // Whether the head arguments left to match are constants (numbers,
  // strings, plain names) and the call's values for them distinct unbound
  // variables: matching them only binds those variables. In a head with
  // no arithmetic, compound terms (a list cell, a subscript) bind them as
  // well: evaluating such a head's instance before the match has no
  // effect.
  bool binds_only_unbound(const Substitution& s, const SmallVector<Term, 8>& args, const SmallVector<Term, 8>& head,
                          const ClauseShape& sh) const {
    bool data = sh.head_pure && ctx_.shortcuts.on(Shortcut::binding_data_heads_left_out);
    for (size_t i = 0; i < args.size(); ++i) {
      const Term& v = deref_ref(s, args[i]);
      if (!v.is_var()) return false;
      for (size_t j = 0; j < i; ++j)
        if (deref_ref(s, args[j]).same(v)) return false;
      if (!plain_constant(head[i]) && !(data && head[i].is_compound())) return false;
    }
    return true;
  }

  // A clause whose head has arithmetic over its variables, matched against
  // a call that the head only binds (see ClauseShape): each argument that
  // is no variable of the head meets a distinct unbound variable of the
  // call. Matched in full, the head's instance is evaluated while its
  // variables are unbound, which leaves its arithmetic as it is, and then
  // its variables are bound to the call's arguments and the call's
  // variables to the rest. Here the head's variables stand for the call's
  // arguments from the start, as for heads of plain data, and the
  // arguments the call's variables are bound to are made as that
  // evaluation leaves them, with those arguments in place of the
  // variables: the same terms once the variables are looked up. The body
  // is then instantiated with the arithmetic over known values computed,
  // and a leading test that holds is dropped. Nothing when the call is not
  // of that kind.
  std::optional<Term> binding_head_match(const Substitution& s, const Term& call, const Clause& clause,
                                         const ClauseShape& sh, const SourcePosition& p) {
    SmallVector<Term, 8> args;
    if (!bound_call_variables(s, call, clause, sh, args)) return std::nullopt;
    VariableTable table;
    SmallVector<Term, 8> head;
    for (size_t i = 0; i < clause.head.size(); ++i) {
      SyntaxTerm a = clause.head[i];
      if (sh.first_variables & (uint64_t{1} << i)) {
        ++ctx_.variable_counter;
        if (a->name != sym::anonymous) table.add(a->name, call.arg(i));
        continue;
      }
      head.push_back(unevaluated_instance(s, table, a));
    }
    SyntaxTerm rest = clause.body;
    if (ctx_.shortcuts.on(Shortcut::leading_tests) && leading_test(ctx_, s, table, rest) == std::optional<bool>(true))
      rest = after_leading_goal(rest);
    Term body = rest ? instantiate_body(ctx_, caches_, s, table, rest) : true_goal_;
    Term match;
    if (ctx_.shortcuts.on(Shortcut::head_bindings_in_place)) {
      match = head_bindings(s, args, head, p);
    } else {
      // Both sides evaluate to themselves: the call's unbound variables,
      // and the instance made as evaluation leaves it, which evaluating
      // again with the call's arguments in place would compute.
      Term instance = Term::make_compound(head_match, head, p);
      Term values = Term::make_compound(head_match, args, p);
      values.set_inert();
      instance.set_inert();
      match = Term::make_compound(sym::eq, {values, instance}, p);
    }
    return Term::make_compound(sym::comma, {match, body}, p);
  }

  // The goal that binds the call's variables `vars`, distinct and unbound,
  // to `values` in order, as unifying the two lists would: each variable
  // followed by its value.
  Term head_bindings(const Substitution& s, const SmallVector<Term, 8>& vars, const SmallVector<Term, 8>& values,
                     const SourcePosition& p) const {
    SmallVector<Term, 16> pairs;
    for (size_t i = 0; i < vars.size(); ++i) {
      pairs.push_back(deref(s, vars[i]));
      pairs.push_back(values[i]);
    }
    return Term::make_compound_from(head_bind, std::span(pairs.data(), pairs.size()), p);
  }

  // Runs the goal head_bindings makes: each binding wakes the choices that
  // watch its variable, as unification's does.
  void bind_head(Substitution& s, const Term& bind) {
    for (size_t i = 0; i + 1 < bind.arity(); i += 2) {
      const Term& var = bind.arg(i);
      caches_.choices.wake(var);
      s.add(var.var_id(), bind.arg(i + 1));
    }
  }

  // The instance of a head argument as evaluating it with the head's
  // variables unbound leaves it, with the values of `table` in their
  // place (see binding_head_match): arithmetic over a variable is made as
  // it stands, and a closed part is evaluated, which turns constants into
  // numbers. Along a list spine, a loop.
  Term unevaluated_instance(const Substitution& s, VariableTable& table, SyntaxTerm st) {
    check_stack(st->pos);
    if (Term leaf = leaf_instance(s, table, st)) return leaf;
    if (st->name != sym::dot || st->args.size() != 2) {
      SmallVector<Term, 4> parts;
      for (SyntaxTerm a : st->args) {
        Term leaf = leaf_instance(s, table, a);
        parts.push_back(leaf ? std::move(leaf) : unevaluated_instance(s, table, a));
      }
      return Term::make_compound_from(st->name, std::span(parts.data(), parts.size()), st->pos);
    }
    SmallVector<SyntaxTerm, 8> cells;
    while (!st->closed && st->kind == SyntaxNode::Kind::Compound && st->name == sym::dot && st->args.size() == 2) {
      cells.push_back(st);
      st = st->args[1];
    }
    SmallVector<Term, 8> heads;
    for (SyntaxTerm c : cells) heads.push_back(unevaluated_instance(s, table, c->args[0]));
    Term result = unevaluated_instance(s, table, st);
    for (size_t i = cells.size(); i-- > 0;)
      result = Term::make_compound(sym::dot, {std::move(heads[i]), std::move(result)}, cells[i]->pos);
    return result;
  }

  // unevaluated_instance of a variable, a number, a string or a closed
  // part; none for an open compound.
  Term leaf_instance(const Substitution& s, VariableTable& table, SyntaxTerm st) {
    if (st->kind == SyntaxNode::Kind::Var) return Value::eval(ctx_, table, st);
    if (!st->closed) return Term();
    // A name is a number when it is a constant, as evaluation makes it.
    if (st->kind == SyntaxNode::Kind::Compound && st->args.empty())
      if (const int64_t* v = ctx_.constants.find(st->name)) return Term::make_int(*v, st->pos);
    Term t = Value::eval(ctx_, table, st);
    if (!t.is_compound() || t.inert()) return t;
    return eval_arithmetic(ctx_, s, t, nullptr).value;
  }

  // For a clause matched in full whose head only binds (see ClauseShape):
  // whether each argument that is no variable of the head meets a distinct
  // unbound variable of the call, and the body's leading test then fails,
  // with the head's variables standing for the call's arguments they would
  // be bound to. The match would bind those variables of the call and the
  // head's own, fresh ones, and then the branch fails: the clause is left
  // out, and the caller wakes the choices that watch the call's variables,
  // as the binding would have.
  bool binding_match_fails(const Substitution& s, const Term& call, const Clause& clause, const ClauseShape& sh) {
    SmallVector<Term, 8> bound;
    if (!bound_call_variables(s, call, clause, sh, bound)) return false;
    VariableTable table;
    for (size_t i = 0; i < clause.head.size(); ++i)
      if (SyntaxTerm a = clause.head[i]; (sh.first_variables & (uint64_t{1} << i)) && a->name != sym::anonymous)
        table.add(a->name, call.arg(i));
    if (leading_test(ctx_, s, table, clause.body) != std::optional<bool>(false)) return false;
    for (const Term& v : bound) pruned_bindings_.push_back(v);
    return true;
  }

  // For a head that only binds (see ClauseShape): the call's values for
  // the arguments that are no variables of the head, in order, when there
  // are some and they are distinct unbound variables.
  static bool bound_call_variables(const Substitution& s, const Term& call, const Clause& clause, const ClauseShape& sh,
                                   SmallVector<Term, 8>& vars) {
    for (size_t i = 0; i < clause.head.size(); ++i) {
      if (sh.first_variables & (uint64_t{1} << i)) continue;
      const Term& v = deref_ref(s, call.arg(i));
      if (!v.is_var()) return false;
      for (const Term& b : vars)
        if (b.same(v)) return false;
      vars.push_back(v);
    }
    return !vars.empty();
  }

  // A number, a string or a name that is neither a constant nor a model
  // variable: unification compares it with another as it stands.
  bool plain_constant(const Term& t) const {
    return t.is_int() || t.is_string() ||
           (t.is_atom() && !ctx_.constants.find(t.name()) && !ctx_.declarations.find(t.name()));
  }

  // Whether the head arguments left to match are constants, and matching
  // them in order binds distinct unbound variables of the call and then
  // meets a constant of the call of the same kind that differs: the match
  // fails after those bindings, which `bound` receives.
  bool binds_then_differs(const Substitution& s, const SmallVector<Term, 8>& args, const SmallVector<Term, 8>& head,
                          SmallVector<Term, 8>& bound) const {
    for (size_t i = 0; i < args.size(); ++i) {
      const Term& h = head[i];
      if (!plain_constant(h)) return false;
      const Term& v = deref_ref(s, args[i]);
      if (v.is_var()) {
        for (const Term& b : bound)
          if (b.same(v)) return false;
        bound.push_back(v);
        continue;
      }
      if (!plain_constant(v)) return false;
      bool same = false;
      if (v.is_int() && h.is_int()) {
        same = v.int_value() == h.int_value();
      } else if (v.is_string() && h.is_string()) {
        same = v.string_value() == h.string_value();
      } else if (v.is_atom() && h.is_atom()) {
        same = v.name() == h.name();
      } else {
        return false;
      }
      if (!same) return true;
    }
    return false;
  }

  // The functor of a partial head match: no predicate or operator has it.
  const Symbol head_match = intern("head match");
  // The functor of the bindings of a head that only binds.
  const Symbol head_bind = intern("head bind");
  // The body left when a clause's only goal is a test that holds.
  const Term true_goal_ = Term::make_atom(sym::true_, empty_position());

  // The disjunction of the clauses' goals; nothing when no head can match.
  // Unless the trace shows every step, a clause whose head fails at once,
  // or whose body starts with a test that fails, is left out, drawing the
  // variables its instance would have drawn.
  //
  // A clause left out because its test fails after a match that would
  // only have bound variables of the call still wakes the choices that
  // watch those variables, as the binding would have. When more than one
  // clause stays, the binding would also have woken the choice between
  // them: then every clause is matched in full instead.
  std::optional<Term> goal_of_clauses(const Substitution& s, Symbol name, const Term& call, const ClauseList& clauses,
                                      const SourcePosition& p) {
    uint64_t start = ctx_.variable_counter;
    pruned_bindings_.clear();
    size_t alternatives = 0;
    std::optional<Term> g = alternatives_of(s, name, call, clauses, p, alternatives);
    if (pruned_bindings_.empty()) return g;
    if (alternatives > 1) {
      ctx_.variable_counter = start;
      pruned_bindings_.clear();
      prune_binding_ = false;
      g = alternatives_of(s, name, call, clauses, p, alternatives);
      prune_binding_ = true;
      return g;
    }
    for (const Term& v : pruned_bindings_) caches_.choices.wake(v);
    pruned_bindings_.clear();
    return g;
  }

  // The clauses a call's first argument may match, by their positions:
  // with many clauses, those whose first head argument is a number or a
  // plain name other than the call's (which the head test would rule out
  // one by one) are passed over. Null when all are tried.
  const std::vector<uint32_t>* candidates(const Substitution& s, const Term& call, const ClauseList& clauses,
                                          std::vector<uint32_t>& merged) {
    if (slow_ || clauses.size() < 16 || call.arity() == 0) return nullptr;
    const Term& a = deref_ref(s, call.arg(0));
    const FirstArgumentIndex& index = first_argument_index(clauses);
    const std::vector<uint32_t>* same = nullptr;
    if (a.is_int()) {
      auto it = index.by_int.find(a.int_value());
      if (it != index.by_int.end()) same = &it->second;
    } else if (a.is_atom() && !ctx_.declarations.find(a.name())) {
      auto it = index.by_atom.find(a.name());
      if (it != index.by_atom.end()) same = &it->second;
    } else {
      return nullptr;
    }
    merged.clear();
    const std::vector<uint32_t>& others = index.others;
    if (!same) return &others;
    std::merge(same->begin(), same->end(), others.begin(), others.end(), std::back_inserter(merged));
    return &merged;
  }

  const FirstArgumentIndex& first_argument_index(const ClauseList& clauses) {
    std::vector<std::unique_ptr<FirstArgumentIndex>>& indexes = caches_.first_argument_indexes;
    if (clauses.number() >= indexes.size()) indexes.resize(ctx_.clauses.predicates());
    std::unique_ptr<FirstArgumentIndex>& kept = indexes[clauses.number()];
    if (kept && kept->clauses == clauses.size()) return *kept;
    auto index = std::make_unique<FirstArgumentIndex>();
    index->clauses = clauses.size();
    uint32_t i = 0;
    uint64_t drawn = 0;  // variables drawn by the clauses so far
    for (const Clause& c : clauses) {
      ClauseShape sh = clause_shape(caches_, c);
      index->variables_before.push_back(drawn);
      drawn += sh.variables;
      SyntaxTerm h = c.head.empty() ? SyntaxTerm() : c.head[0];
      // The head test rules a clause out by its first argument only when
      // it looks at the head at all, and a name only when it is no
      // constant and no model variable.
      bool tested = sh.head_pure && !sh.head_variables && !sh.head_lists && h;
      if (tested && h->kind == SyntaxNode::Kind::Int) {
        index->by_int[h->value].push_back(i);
      } else if (tested && h->kind == SyntaxNode::Kind::Compound && h->args.empty() && !ctx_.constants.find(h->name) &&
                 !ctx_.declarations.find(h->name)) {
        index->by_atom[h->name].push_back(i);
      } else {
        index->others.push_back(i);
      }
      ++i;
    }
    index->variables_before.push_back(drawn);
    kept = std::move(index);
    return *kept;
  }

  std::optional<Term> alternatives_of(const Substitution& s, Symbol name, const Term& call, const ClauseList& clauses,
                                      const SourcePosition& p, size_t& alternatives) {
    Term g;
    SourceMap* map =
        ctx_.source_map && ctx_.source_map->marks_clauses() && clauses.size() > 1 ? ctx_.source_map : nullptr;
    // The DOT trees label the branches of calls nested up to a bound: each
    // marked choice that a deeper one merges into rebuilds that one's
    // branches, which a recursion as deep as its list would do for every
    // element.
    if (ctx_.choice_calls && ancestors_.depth() >= ChoiceCalls::deepest_marked) map = nullptr;
    size_t number = 0;
    alternatives = 0;
    size_t first_mark = 0;  // with a map: the mark of the first alternative
    std::vector<uint32_t> merged;
    const std::vector<uint32_t>* only = test_heads_ && ctx_.shortcuts.on(Shortcut::first_argument_index)
                                            ? candidates(s, call, clauses, merged)
                                            : nullptr;
    const std::vector<uint64_t>* before = only ? &first_argument_index(clauses).variables_before : nullptr;
    size_t next = 0;  // in `only`
    for (const Clause& c : clauses) {
      if (only) {
        // Jump to the next candidate, drawing the variables of the
        // clauses passed over.
        if (next == only->size()) {
          ctx_.variable_counter += before->back() - (*before)[number];
          break;
        }
        uint32_t to = (*only)[next++];
        ctx_.variable_counter += (*before)[to] - (*before)[number];
        number = to;
      }
      const Clause& clause = only ? clauses[number] : c;
      ++number;
      uint64_t first = ctx_.variable_counter;
      std::optional<Term> t;
      ClauseShape sh = clause_shape(caches_, clause);
      if (!test_heads_ || !head_fails(ctx_, caches_, s, call, clause, sh)) t = mk_term(s, name, call, clause, sh, p);
      if (!t) {
        ctx_.variable_counter = first + sh.variables;
        continue;
      }
      ++alternatives;
      if (map) {
        // The alternative first posts the mark of its clause, which model
        // generation turns into what the branch's choice value selects. A
        // lone alternative is no choice, and its mark would only be noise:
        // the first is marked once a second one comes.
        size_t id = map->mark_of(&clause, name, call.arity(), number, clause.pos);
        if (alternatives == 1) {
          first_mark = id;
        } else {
          if (alternatives == 2) g = Term::make_compound(sym::comma, {map->mark_goal(first_mark), g}, p);
          t = Term::make_compound(sym::comma, {map->mark_goal(id), *t}, p);
        }
      }
      g = g ? Term::make_compound(sym::semicolon, {g, *t}, p) : std::move(*t);
    }
    if (!g) return std::nullopt;
    return g;
  }

  Context& ctx_;
  EvaluatorCaches& caches_;
  Ancestors ancestors_;
  DecisionTree mark_trees_[16];  // see post_mark
  int collecting_ = 0;           // how many findall/3 goals are collecting answers
  // How many disjunctions are running their branches and negations their
  // goal: each closes or drops the answers of what runs inside it.
  int closing_ = 0;
  SourcePosition escaped_;   // with spans wanted: see note_escaping
  bool diagnosing_ = false;  // looking for the choice a collected answer rests on
  Explanation* const explain_ = ctx_.explain;
  // Every goal takes the long way: for the trace, which shows each step,
  // and for an explanation, which sees each failure.
  const bool slow_ = ctx_.trace || explain_;
  // Whether clauses whose heads fail at once are left out. Not under the
  // trace, which shows every match; always in the explanation of a failing
  // directive, whatever the switches say, since its notes tell a call that
  // no clause matches that way.
  const bool test_heads_ = !ctx_.trace && (explain_ || ctx_.shortcuts.on(Shortcut::head_tests));
  // Whether a clause may be left out after a match that only binds (see
  // goal_of_clauses), and the variables such clauses would have bound.
  bool prune_binding_ = true;
  std::vector<Term> pruned_bindings_;
};

}  // namespace

bool same_goal(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& a0, const Term& b0) {
  TermWalk walk_a(s, a0);
  TermWalk walk_b(s, b0);
  Term a = a0, b = b0;
  CycleCheck cycle;
  bool facts = ctx.shortcuts.on(Shortcut::open_term_facts);
  for (;;) {
    a = deref(s, a);
    b = deref(s, b);
    switch (a.kind()) {
      case TermKind::Var: return b.is_var();
      case TermKind::Int: return b.is_int() && a.int_value() == b.int_value();
      case TermKind::Float: return b.is_float() && a.float_value() == b.float_value();
      case TermKind::String: return b.is_string() && a.string_value() == b.string_value();
      case TermKind::Compound: break;
    }
    if (!b.is_compound()) return false;
    if (a.same(b)) return true;
    // Terms that match have the same shape hash: two closed ones whose
    // hashes are kept and differ do not, and shared subterms of such a
    // pair are not walked.
    const uint64_t* hash_a = kept_hash(a);
    const uint64_t* hash_b = kept_hash(b);
    if (hash_a && hash_b && *hash_a != *hash_b) return false;
    // So do two open ones whose hashes are known under s: a call is
    // compared with enclosing calls that begin as it does, and a recursion
    // that wraps an open argument one level deeper a step, p(f(X)) in
    // p(X), would otherwise walk each of them down to where they differ.
    if (facts && !a.closed() && !b.closed())
      if (std::optional<uint64_t> known_a = caches.open_terms.hash(s, a))
        if (std::optional<uint64_t> known_b = caches.open_terms.hash(s, b); known_b && *known_a != *known_b)
          return false;
    if (is_zinc_expr(ctx, caches, s, a) && is_zinc_expr(ctx, caches, s, b)) return true;
    if (a.name() != b.name() || a.arity() != b.arity()) return false;
    size_t n = a.arity();
    if (n == 0) return true;
    cycle.step(a);
    ctx.step(a.pos());
    for (size_t i = 0; i + 1 < n; ++i)
      if (!same_goal(ctx, caches, s, a.arg(i), b.arg(i))) return false;
    Term na = a.arg(n - 1), nb = b.arg(n - 1);
    a = na;
    b = nb;
  }
}

void steps_exhausted(const Context& ctx, const SourcePosition& pos) {
  // The predicate unfolded most often (the first by name among equals, so
  // that the message does not depend on the table's order).
  const std::string* most = nullptr;
  size_t arity = 0;
  uint64_t count = 0;
  ctx.clauses.for_each([&](Symbol name, size_t n, const ClauseList& list) {
    const std::string& text = symbol_name(name);
    uint64_t unfolds = list.number() < ctx.unfolds.size() ? ctx.unfolds[list.number()] : 0;
    if (unfolds > count || (unfolds == count && count > 0 && (text < *most || (text == *most && n < arity)))) {
      most = &text;
      arity = n;
      count = unfolds;
    }
  });
  std::string message = "evaluation took more than " + std::to_string(ctx.max_steps) +
                        " steps (recursion without end? option --max-steps raises the bound)";
  if (most)
    message += "; most unfolded: " + *most + "/" + std::to_string(arity) + ", " + std::to_string(count) + " times";
  error_at(pos, message);
}

namespace {

// The answers of a directive closed as close_true_list closes them at the
// empty position, except that a choice at the top keeps a place in the
// source for names and the map: the place of the lone answer's own choice,
// which closing rebuilds at the empty position, or else that of the
// disjunction whose answers reached the top unclosed.
DecisionTree close_at_choice(Answers&& answers, const SourcePosition& escaped) {
  SourcePosition none = empty_position();
  SourcePosition at = escaped;
  DecisionTree closed;
  if (answers.size() == 1) {
    answers[0].subst = Substitution();
    DecisionTree t = answers[0].wrap.apply_once(tree::make_true(none));
    answers.clear();
    if (t->kind == TreeNode::Kind::Or) at = t->pos();
    closed = mk_or(none, std::vector<DecisionTree>{std::move(t)});
  } else {
    closed = close_true_list(none, std::move(answers));
  }
  if (closed->kind != TreeNode::Kind::Or || !(closed->pos() == none) || at == none) return closed;
  std::span<const DecisionTree> branches = closed->children();
  return tree::make_or(at, std::vector<DecisionTree>(branches.begin(), branches.end()), closed->equivalence);
}

}  // namespace

DecisionTree Evaluator::evaluate(const Term& goal) {
  Context& ctx = ctx_;
  SourcePosition none = empty_position();
  ctx.steps = 0;
  struct CountChecks {
    uint64_t* outer;
    explicit CountChecks(uint64_t* steps) : outer(std::exchange(run_state().check_steps, steps)) {}
    ~CountChecks() { run_state().check_steps = outer; }
  } count_checks(&ctx.steps);
  GoalEvaluator evaluator(ctx, caches_);
  Answers answers = evaluator.eval(Substitution(), Term::make_atom(sym::true_, none), goal);
  // The instances kept for reuse serve the evaluation only: let them go
  // before the model is made from what it built.
  caches_.drop_directive_state();
  if (!ctx.goal_spans) return close_true_list(none, std::move(answers));
  return close_at_choice(std::move(answers), evaluator.escaped());
}

}  // namespace brimsel
