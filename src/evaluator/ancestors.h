// The enclosing-call index of the goal evaluator, and the scope that
// takes an evaluation's calls out again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "evaluator/evaluate.h"
#include "evaluator/lifo_index.h"
#include "evaluator/shape_hash.h"
#include "evaluator/unify.h"
#include "support/small_vector.h"
#include "terms/context.h"
#include "terms/value.h"

namespace brimsel {

// The enclosing calls of the goal being evaluated. Evaluation is depth
// first: a call is an ancestor exactly while the `eval` that unfolded it is
// running, so one table serves every path, each entry added when a call is
// unfolded and removed, last in first out, when that `eval` returns.
//
// A call is filed under its shape hash. A ground call never changes shape.
// A call that held unbound variables changes shape only when one of them
// is bound later; the substitution of every later call on the path extends
// the one the call was unfolded under, so while it has as many bindings,
// nothing was bound and the call still has the shape it was filed under.
// Recursion over a list of unbound variables unfolds a long run of such
// calls without binding anything, and each is found by its hash.
//
// A call unfolded under fewer bindings may still have its shape: a binding
// made since changes it only when its variable already existed when the
// call was unfolded, as a call's variables are never newer than the
// variable counter then. A recursion that binds only variables its own
// clauses made (a fresh variable of the body, say) thus finds every
// enclosing call by its hash, however deep it goes. The calls that may have
// changed are counted from the oldest: a binding of a variable that the
// newest open call may hold counts all of them.
//
// Open calls that may have changed shape since are filed a second time,
// when a call first sees them so, under what binding cannot
// change: grouped by name, arity and which arguments were ground, and
// hashed on those arguments and on the settled start of the others (their
// first nodes up to one that a binding could still change). A new call is
// compared with the calls of its hash and, in the groups whose ground
// arguments hash as its own do, with those whose settled start its own
// arguments begin with. A recursion that binds the elements of an open
// list one by one thus finds no earlier call to compare with: each of them
// begins with an element bound where the new call has a variable.
class Ancestors {
 public:
  // Where a call goes, worked out once for the test and the filing.
  struct Key {
    bool ground;
    uint64_t mask;    // open calls: which arguments are ground
    size_t bindings;  // open calls: the size of the substitution it was unfolded under
    uint64_t newest;  // open calls: the variable counter then, which none of its variables is above
    // Ground calls of one argument, once looked for: the argument of the
    // newest ground call that theirs copies (original_of), or null.
    std::optional<const Term*> original = std::nullopt;
  };

  Key key(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call) const {
    Key key{true, 0, s.size(), ctx.variable_counter};
    size_t n = call.arity();
    for (size_t i = 0; i < n && i < 64; ++i)
      if (ground_under(ctx, caches, s, call.arg(i))) key.mask |= uint64_t{1} << i;
    bool all =
        n <= 64 ? key.mask == (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) : ground_under(ctx, caches, s, call);
    key.ground = all;
    return key;
  }

  /// Whether an enclosing call matches `call`; `hash` is its shape hash.
  template <class Match>
  bool any(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call, uint64_t hash,
           Match&& match) {
    auto filed = [&](const Term& a, Symbol functor) {
      if (functor == LifoIndex::whole) return match(a);
      return call.name() == functor && call.arity() == 1 && same_goal(ctx, caches, s, call.arg(0), a);
    };
    if (ground_.any(hash, filed)) return true;
    size_t stale = stale_under(s, opened_.size());
    // The call is filed next, under the same substitution, and finds the
    // same again.
    found_stale_ = FoundStale{&s, s.size(), opened_.size(), stale};
    auto unchanged = [&](size_t i, const Term& a) { return i >= stale && i >= filed_ && match(a); };
    if (recent_.any_at(hash, unchanged)) return true;
    file_changed(ctx, caches, s, stale);
    if (masks_.empty()) return false;
    auto group = masks_.find(functor_key(call));
    if (group == masks_.end()) return false;
    for (const auto& [mask, count] : group->second) {
      // A query with an unbound variable where the group has a ground
      // argument cannot match it.
      bool possible = true;
      for (size_t i = 0; i < call.arity() && i < 64 && possible; ++i)
        if ((mask & (uint64_t{1} << i)) && Value::deref_ref(s, call.arg(i)).is_var()) possible = false;
      if (!possible) continue;
      uint64_t h = masked_hash(ctx, caches, s, call, mask);
      Prefix prefix;
      settled_prefix(ctx, caches, s, call, mask, prefix);
      auto whole = [&](const Term& a, Symbol) { return match(a); };
      for (uint64_t p : prefix)
        if (changed_.any(combine(h, p), whole)) return true;
    }
    return false;
  }

  /// Whether no enclosing call can match `call`, which holds an unbound
  /// variable: none has its name and arity, or at one of the first
  /// arguments every one of them has a number and the call has a number
  /// above or below all of theirs. A ground call never matches an open
  /// one, and numbers do not change. A loop over a counter is told so
  /// without the index's look-ups.
  bool none_can_match(const Substitution& s, const Term& call) const {
    auto it = numbers_.find(functor_key(call));
    if (it == numbers_.end() || it->second.empty()) return true;
    const Numbers& all = it->second.back();
    for (size_t i = 0; i < call.arity() && i < Numbers::positions; ++i) {
      if (!(all.numbers & (1u << i))) continue;
      const Term& d = Value::deref_ref(s, call.arg(i));
      if (d.is_int() && (d.int_value() < all.lo[i] || d.int_value() > all.hi[i])) return true;
    }
    return false;
  }

  /// `same_scope`: whether the newest open call was unfolded by the same
  /// `eval` as this one. Both are taken out together, so the newest one's
  /// substitution is not looked at again and is let go: a loop that
  /// unfolds a call at each step holds one substitution, not one a step.
  void push(const Substitution& s, const Term& call, uint64_t hash, const Key& key, bool same_scope = false) {
    if (key.ground) {
      push_ground(s, call, hash, key);
    } else {
      const FoundStale& found = found_stale_;
      size_t stale = found.subst == &s && found.bindings == s.size() && found.opened == opened_.size()
                         ? found.stale
                         : stale_under(s, opened_.size());
      if (same_scope) {
        held_.back() = s.mark();
      } else {
        held_.push_back(s.mark());
      }
      recent_.push(hash, call, call.pos());
      opened_.push_back(Opened{key.mask, key.bindings, key.newest, stale});
      push_numbers(s, call);
    }
    found_stale_ = FoundStale{};
    ++depth_;
    if (chain_) chain_->push_back(call);
  }

  /// Takes out the newest call, filed as ground or not.
  void pop(bool ground) {
    found_stale_ = FoundStale{};
    if (ground) {
      ground_.pop();
    } else {
      if (opened_.size() == filed_) unfile();
      pop_numbers(recent_.at(opened_.size() - 1));
      opened_.pop_back();
      recent_.pop();
    }
    --depth_;
    if (chain_) pop_chain(1);
  }

  /// Lets go of the substitution of the newest open call of an `eval`
  /// that returns, once its calls are taken out.
  void drop_held() { held_.pop_back(); }

  /// Takes out the newest n calls filed as ground.
  void pop_ground(size_t n) {
    found_stale_ = FoundStale{};
    ground_.pop(n);
    depth_ -= n;
    if (chain_) pop_chain(n);
  }

  /// While a failure is explained, the calls also go into `chain`, in
  /// order, and stay there while an error unwinds the evaluation, so that
  /// they are those around the error when it is caught.
  void keep_chain(std::vector<Term>* chain) { chain_ = chain; }

  size_t depth() const { return depth_; }

  /// How many open calls are filed by their settled start.
  size_t filed() const { return filed_; }
  /// Takes back the filings made since `filed()` gave `mark`. A settled
  /// start holds for the substitutions that extend the one it was read
  /// under: those of the evaluation that read it and of what it starts,
  /// not those of the evaluations after it.
  void rewind(size_t mark) {
    while (filed_ > mark) unfile();
  }

 private:
  struct Opened {
    uint64_t mask;
    size_t bindings;
    uint64_t newest;
    size_t stale;  // how many of the open calls before it may have changed shape when it was unfolded
  };

  // Of the open calls of one name and arity, oldest to newest, what the
  // first arguments hold: an entry sums up the calls up to its own, which
  // positions are numbers in all of them, and the least and greatest there.
  struct Numbers {
    static constexpr size_t positions = 4;
    uint8_t numbers = 0;
    int64_t lo[positions] = {};
    int64_t hi[positions] = {};
  };
  std::unordered_map<uint64_t, std::vector<Numbers>> numbers_;

  void push_numbers(const Substitution& s, const Term& call) {
    std::vector<Numbers>& stack = numbers_[functor_key(call)];
    Numbers n;
    for (size_t i = 0; i < call.arity() && i < Numbers::positions; ++i) {
      const Term& d = Value::deref_ref(s, call.arg(i));
      if (!d.is_int()) continue;
      n.numbers |= static_cast<uint8_t>(1u << i);
      n.lo[i] = n.hi[i] = d.int_value();
    }
    if (!stack.empty()) {
      const Numbers& before = stack.back();
      n.numbers &= before.numbers;
      for (size_t i = 0; i < Numbers::positions; ++i) {
        n.lo[i] = std::min(n.lo[i], before.lo[i]);
        n.hi[i] = std::max(n.hi[i], before.hi[i]);
      }
    }
    stack.push_back(n);
  }
  void pop_numbers(const Term& call) { numbers_.find(functor_key(call))->second.pop_back(); }

  // What the last test found of the open calls that may have changed
  // shape: stale_under for that substitution and that many open calls.
  struct FoundStale {
    const Substitution* subst = nullptr;
    size_t bindings = 0;
    size_t opened = 0;
    size_t stale = 0;
  };
  FoundStale found_stale_;

  // At most this many bindings made since the newest open call are looked
  // at one by one; more count every open call as changed.
  static constexpr size_t followed_bindings = 32;

  // How many of the oldest `n` open calls may have changed shape under s,
  // which extends the substitution each of them was unfolded under.
  size_t stale_under(const Substitution& s, size_t n) {
    if (n == 0) return 0;
    const Opened& newest = opened_[n - 1];
    if (s.size() == newest.bindings) return newest.stale;
    if (!s.extends(held_.back(), followed_bindings, added_)) return n;
    for (uint64_t id : added_)
      if (id <= newest.newest) return n;
    return newest.stale;
  }

  static uint64_t functor_key(const Term& call) { return (uint64_t{call.name()} << 20) ^ call.arity(); }

  // A ground call of one argument that is no MiniZinc expression is filed
  // as its functor and argument: the test compares it by its argument
  // alone, so the call's own node need not be held. A recursion that walks
  // a list rebuilds each step's list from the parts of the one before,
  // [Y|T] from [X, Y|T]; when the argument is such a copy of an argument
  // of the call filed before, that argument is filed instead, and the copy
  // is not held either. Copy and original differ only in their positions,
  // which the test does not read, and in their identity, which it reads
  // only as a shortcut that equal parts reach anyway, save a float that
  // is unequal to itself: neither is done for a float argument.
  void push_ground(const Substitution& s, const Term& call, uint64_t hash, const Key& key) {
    Term arg = call.arity() == 1 ? Value::deref_ref(s, call.arg(0)) : Term();
    if (!arg || is_zinc_operator(call.name(), 1) || arg.is_float()) {
      ground_.push(hash, call, call.pos());
      return;
    }
    if (const Term* original = key.original ? *key.original : original_of(s, arg)) arg = *original;
    ground_.push(hash, arg, call.pos(), call.name());
  }

 public:
  /// The argument of the newest ground call that `copy` is a copy of, as
  /// push_ground files it; none when it copies none.
  const Term* original_of(const Substitution& s, const Term& copy) const {
    if (ground_.empty() || !copy.is_compound() || copy.arity() == 0) return nullptr;
    const Term& before = ground_.newest();
    if (!before.is_compound()) return nullptr;
    for (const Term& b : before.args())
      if (const Term& original = Value::deref_ref(s, b); copies(s, copy, original)) return &original;
    return nullptr;
  }

 private:
  // Whether `copy` has the functor of `original` and the very same
  // arguments, none of them a float.
  static bool copies(const Substitution& s, const Term& copy, const Term& original) {
    // Equal functor words are the same name and arity, packed or not.
    if (!original.is_compound() || original.node()->functor != copy.node()->functor) return false;
    for (size_t i = 0; i < copy.arity(); ++i)
      if (!copy.arg(i).same(original.arg(i)) || Value::deref_ref(s, copy.arg(i)).is_float()) return false;
    return true;
  }

  // Takes out the newest filing in changed_.
  void unfile() {
    --filed_;
    const Term& call = recent_.at(filed_);
    uint64_t mask = opened_[filed_].mask;
    auto& group = masks_.find(functor_key(call))->second;
    auto m = std::find_if(group.begin(), group.end(), [&](const auto& e) { return e.first == mask; });
    if (--m->second == 0) group.erase(m);
    changed_.pop();
  }

  // The hash of the arguments in the mask, with the functor. Ground
  // arguments hash the same under every later substitution.
  static uint64_t masked_hash(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call,
                              uint64_t mask) {
    uint64_t h = combine(combine(call.name(), call.arity()), mask);
    for (size_t i = 0; i < call.arity() && i < 64; ++i)
      if (mask & (uint64_t{1} << i)) h = combine(h, shape_hash(ctx, caches, s, call.arg(i)));
    return h;
  }

  // At most this many nodes of the open arguments count in the settled start.
  static constexpr size_t prefix_nodes = 16;
  using Prefix = SmallVector<uint64_t, prefix_nodes + 1>;

  // The hashes of the settled start of the arguments outside the mask:
  // prefix[k] hashes their first k nodes in preorder, which stop before an
  // unbound variable or an open compound that may yet become a MiniZinc
  // expression. Binding leaves the nodes before those as they are, so a
  // call's settled start stays the start of its shape under every later
  // substitution on the path, and a call can only match one whose settled
  // start is a prefix of its own.
  static void settled_prefix(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call,
                             uint64_t mask, Prefix& prefix) {
    uint64_t h = combine(call.name(), ~mask);
    prefix.push_back(h);
    SmallVector<Term, 16> pending;  // the next nodes, the first at the back
    for (size_t i = call.arity(); i-- > 0;)
      if (i >= 64 || !(mask & (uint64_t{1} << i))) pending.push_back(call.arg(i));
    while (!pending.empty() && prefix.size() <= prefix_nodes) {
      Term t = Value::deref(s, pending.back());
      pending.pop_back();
      uint64_t node;
      if (t.is_var()) return;
      if (!t.is_compound()) {
        node = leaf_hash(t);
      } else {
        // Telling a MiniZinc expression walks it; a cyclic term, which the
        // walk reports, has no settled start from there on.
        bool zinc;
        try {
          zinc = is_zinc_expr(ctx, caches, s, t);
        } catch (const SourceError&) {
          return;
        }
        if (zinc) {
          node = zinc_hash;
        } else if (t.arity() > 0 && is_zinc_operator(t.name(), t.arity())) {
          return;
        } else {
          node = combine(t.name(), t.arity());
          // Only the first few arguments can be reached within the bound.
          for (size_t i = std::min(t.arity(), prefix_nodes); i-- > 0;) pending.push_back(t.arg(i));
        }
      }
      h = combine(h, node);
      prefix.push_back(h);
    }
  }

  // Files by their ground arguments and settled start the oldest `stale`
  // open calls, those that may have changed shape under s; filing keeps
  // the order in which they are taken out again.
  void file_changed(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, size_t stale) {
    while (filed_ < stale) {
      const Term& call = recent_.at(filed_);
      uint64_t mask = opened_[filed_].mask;
      Prefix prefix;
      settled_prefix(ctx, caches, s, call, mask, prefix);
      changed_.push(combine(masked_hash(ctx, caches, s, call, mask), prefix.back()), call, call.pos());
      auto& group = masks_[functor_key(call)];
      auto m = std::find_if(group.begin(), group.end(), [&](const auto& e) { return e.first == mask; });
      if (m == group.end()) {
        group.push_back({mask, 1});
      } else {
        ++m->second;
      }
      ++filed_;
    }
  }

  LifoIndex ground_;
  LifoIndex recent_;             // open calls, by the shape hash they had when unfolded
  ChunkedStack<Opened> opened_;  // open calls, oldest first, as in recent_
  size_t filed_ = 0;             // how many of the oldest open calls changed_ also holds
  LifoIndex changed_;            // those, by their ground arguments and settled start
  // Per functor, the masks of the calls in changed_ and how many calls have
  // each; groups stay once made (one per predicate at most).
  std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, size_t>>> masks_;
  size_t depth_ = 0;
  std::vector<uint64_t> added_;  // the bindings stale_under looks at
  // For each `eval` that unfolded open calls, the mark of the substitution
  // of its newest one, outermost first: the last is that of the newest open
  // call. Marks, not the versions: a version held here would have every
  // binding after the call copy its path.
  std::vector<Substitution::Mark> held_;
  std::vector<Term>* chain_ = nullptr;
  void pop_chain(size_t n) {
    if (std::uncaught_exceptions() == 0) chain_->resize(chain_->size() - std::min(n, chain_->size()));
  }
};

// Removes the calls one `eval` added, when it returns or unwinds, and the
// filings made while it ran: the evaluations after it start from
// substitutions that need not extend the ones they were read under. Those
// made before it bound anything are kept: they were read under the
// substitution it started from, which the evaluations after it extend. A
// recursion whose every step calls a predicate of its own thus files its
// open calls once, not once more at each step.
class AncestorScope {
 public:
  AncestorScope(Ancestors& a, const Substitution& s) : ancestors_(a), filed_(a.filed()), bindings_(s.size()) {}
  AncestorScope(const AncestorScope&) = delete;
  AncestorScope& operator=(const AncestorScope&) = delete;
  ~AncestorScope() {
    // The calls filed as ground have an index of their own, which taking
    // out the others does not read: they go at once.
    size_t ground = 0;
    for (size_t i = added_.size(); i-- > 0;) {
      if (added_[i]) {
        ++ground;
      } else {
        ancestors_.pop(false);
      }
    }
    ancestors_.pop_ground(ground);
    ancestors_.rewind(filed_);
    if (opened_) ancestors_.drop_held();
  }
  void push(const Substitution& s, const Term& call, uint64_t hash, const Ancestors::Key& key) {
    ancestors_.push(s, call, hash, key, opened_);
    opened_ = opened_ || !key.ground;
    added_.push_back(key.ground);
  }
  /// After a test under `s`: the loop's substitution only grows, so while
  /// it has as many bindings as at the start, it is the one the `eval`
  /// started from, and what was filed under it is kept.
  void tested(const Substitution& s) {
    if (s.size() == bindings_) filed_ = std::max(filed_, ancestors_.filed());
  }

 private:
  Ancestors& ancestors_;
  size_t filed_;     // the filings kept when it ends
  size_t bindings_;  // the size of the substitution it started from
  // Whether each call it added was filed as ground: a loop over a long
  // recursion adds one per step.
  SmallVector<bool, 8> added_;
  bool opened_ = false;  // whether it added an open call
};

}  // namespace brimsel
