#include "evaluator/evaluate.h"
#include "support/chunked_stack.h"
#include "support/small_vector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "evaluator/bodies.h"
#include "evaluator/builtins.h"
#include "evaluator/heads.h"
#include "evaluator/unify.h"
#include "terms/arithmetic.h"
#include "terms/printer.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::deref;
using Value::deref_ref;

// ---- Shape hash: equal for any two terms that same_goal matches ----------

// 64 bits: hashes of list tails are iterated once per cell, and a narrower
// hash would start repeating after some tens of thousands of cells.
constexpr uint64_t var_hash = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t zinc_hash = 0x7f4a7c159e3779b9ULL;

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// One multiplication a step: a call's hash is built along its whole term,
// and the index mixes the result again (check_of) before it picks a bucket.
uint64_t combine(uint64_t h, uint64_t v) { return (std::rotl(h, 26) ^ v) * 0x9e3779b97f4a7c15ULL; }

// `keep_root`: whether an open t0 keeps its hash too; a call is a new term
// each time, so only its parts do.
uint64_t shape_hash(const Context& ctx, const Substitution& s, const Term& t0, bool keep_root = true);

uint64_t leaf_hash(const Term& t) {
  switch (t.kind()) {
    case TermKind::Var: return var_hash;
    case TermKind::Int: return mix(static_cast<uint64_t>(t.int_value()));
    case TermKind::Float: {
      double f = t.float_value();
      if (f == 0) f = 0;  // 0.0 and -0.0 compare equal
      uint64_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return mix(bits ^ 0x5555);
    }
    case TermKind::String: return mix(std::hash<std::string>()(t.string_value()));
    case TermKind::Compound: break;
  }
  return 0;
}

// The hash of a compound from the hashes of its arguments (the last one given).
uint64_t compound_hash(const Context& ctx, const Substitution& s, const Term& t, uint64_t last) {
  uint64_t h = combine(t.name(), t.arity());
  for (size_t i = 0; i + 1 < t.arity(); ++i) h = combine(h, shape_hash(ctx, s, t.arg(i)));
  return combine(h, last);
}

// A closed compound keeps its hash in its value word. An atom has none: its
// hash is made again from its name.
const uint64_t* kept_hash(const Term& t) {
  return t.node()->flags() & TermNode::hash_flag ? &t.node()->value().hash : nullptr;
}
uint64_t remember(const Term& t, uint64_t h) {
  if (t.arity() == 0) return h;
  auto* n = const_cast<TermNode*>(t.node());
  n->value().hash = h;
  n->set_flags(TermNode::hash_flag);
  return h;
}

uint64_t shape_hash(const Context& ctx, const Substitution& s, const Term& t0, bool keep_root) {
  if (!t0.is_compound() && !t0.is_var()) return leaf_hash(t0);
  TermWalk walk(s, t0);
  // Along the last argument (a list tail, typically) with a loop; closed
  // terms keep their hash. The terms walked are held by t0 and s.
  const Term* t = &deref_ref(s, t0);
  SmallChunkedStack<const Term*, 8> spine;
  CycleCheck cycle;
  uint64_t h;
  for (;;) {
    if (!t->is_compound()) {
      h = leaf_hash(*t);
      break;
    }
    if (const uint64_t* kept = kept_hash(*t)) {
      h = *kept;
      break;
    }
    if (!t->closed())
      if (std::optional<uint64_t> known = ctx.open_terms.hash(s, *t)) {
        h = *known;
        break;
      }
    if (is_zinc_expr(ctx, s, *t)) {
      h = zinc_hash;
      if (t->closed()) remember(*t, h);
      break;
    }
    if (t->arity() == 0) {
      h = combine(t->name(), 0);
      if (t->closed()) remember(*t, h);
      break;
    }
    cycle.step(*t);
    spine.push_back(t);
    t = &deref_ref(s, t->arg(t->arity() - 1));
  }
  for (size_t i = spine.size(); i-- > 0;) {
    const Term& cell = *spine[i];
    h = compound_hash(ctx, s, cell, h);
    if (cell.closed()) {
      remember(cell, h);
    } else if (i > 0 || keep_root) {
      ctx.open_terms.set_hash(s, cell, h);
    }
  }
  return h;
}

// ---- Ancestors ----------------------------------------------------------

// Calls filed under 64-bit keys, taken out again in the reverse order in
// which they were put in. Each bucket of the index holds the newest entry
// of its chain, and an entry links to the next older one in its bucket. The
// entry taken out is always the newest of all, hence the head of its
// bucket, so removal is constant time and nothing is allocated per entry.
//
// A recursion a million calls deep files a million entries, so an entry
// keeps 32 bits of its mixed key, which also give its bucket, and the index
// has a bucket for every two entries: 20 bytes a call and four more for the
// index. A key that shares those bits with another only costs a match.
//
// Such an index is far larger than the processor's caches, and a look-up
// of a key that is not there, the common case, would visit the bucket and
// then each entry of its chain, one cache miss each. A bucket therefore
// also keeps a filter of 32 bits, one set for each entry in its chain by
// five more bits of the key: most look-ups end at the bucket. Taking out
// an entry leaves its bit set unless the bucket empties, which costs a
// walk of the chain now and then, never a wrong answer.
class LifoIndex {
 public:
  /// Files `call`; or, given a functor, the call of that functor with
  /// `call` as its one argument. `at` is where the call stands.
  void push(uint64_t key, const Term& call, const SourcePosition& at, Symbol functor = whole) {
    if (entries_.size() >= 2 * buckets_.size()) grow(at);
    uint32_t check = check_of(key);
    Bucket& b = bucket_of(check);
    entries_.push_back(Entry{check, b.head, functor});
    calls_.push_back(call);
    b.head = static_cast<uint32_t>(entries_.size());
    b.filter |= filter_bit(check);
  }

  /// The functor of an entry that holds a call whole.
  static constexpr Symbol whole = UINT32_MAX;

  /// Takes out the newest entry.
  void pop() {
    const Entry& e = entries_.back();
    Bucket& b = bucket_of(e.check);
    b.head = e.next;
    if (b.head == 0) b.filter = 0;
    entries_.pop_back();
    calls_.pop_back();
  }

  /// Takes out the newest n entries. When few entries stay, the buckets
  /// are cleared and those few linked again: the end of a recursion a
  /// million calls deep then passes over the index once instead of
  /// visiting a bucket at random for each call.
  void pop(size_t n) {
    size_t stay = entries_.size() - n;
    if (stay * 4 > n || n < 1024) {
      while (n-- > 0) pop();
      return;
    }
    while (entries_.size() > stay) {
      entries_.pop_back();
      calls_.pop_back();
    }
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    link_all();
  }

  template <class Match>
  bool any(uint64_t key, Match& match) const {
    uint32_t check = check_of(key);
    for (uint32_t i = chain(check); i != 0; i = entries_[i - 1].next) {
      const Entry& e = entries_[i - 1];
      if (e.check == check && match(calls_[i - 1], e.functor)) return true;
    }
    return false;
  }

  /// As `any`, the match also given the entry's position, oldest first.
  template <class Match>
  bool any_at(uint64_t key, Match& match) const {
    uint32_t check = check_of(key);
    for (uint32_t i = chain(check); i != 0; i = entries_[i - 1].next) {
      if (entries_[i - 1].check == check && match(size_t{i - 1}, calls_[i - 1])) return true;
    }
    return false;
  }

  bool empty() const { return entries_.size() == 0; }
  const Term& at(size_t i) const { return calls_[i]; }
  const Term& newest() const { return calls_.back(); }

 private:
  struct Entry {
    uint32_t check;  // the low half of the mixed key
    uint32_t next;   // position + 1 of the next older entry in the bucket, 0 at the end
    Symbol functor;
  };

  struct Bucket {
    uint32_t head = 0;    // position + 1 of the newest entry, 0 when empty
    uint32_t filter = 0;  // the filter bits of the entries in its chain, and maybe more
  };

  static uint32_t check_of(uint64_t key) { return static_cast<uint32_t>(mix(key)); }
  // The bucket takes the low bits of the check, the filter the top five.
  static uint32_t filter_bit(uint32_t check) { return uint32_t{1} << (check >> 27); }
  Bucket& bucket_of(uint32_t check) { return buckets_[check & (buckets_.size() - 1)]; }
  const Bucket& bucket_of(uint32_t check) const { return buckets_[check & (buckets_.size() - 1)]; }
  // Position + 1 of the newest entry a look-up of `check` visits; 0 when
  // the index is empty or the bucket's filter rules the check out.
  uint32_t chain(uint32_t check) const {
    if (buckets_.empty()) return 0;
    const Bucket& b = bucket_of(check);
    return b.filter & filter_bit(check) ? b.head : 0;
  }

  void grow(const SourcePosition& at) {
    if (entries_.size() >= (size_t{1} << 31)) Lexer::error(at, "too many nested calls");
    buckets_.assign(buckets_.empty() ? 64 : buckets_.size() * 2, Bucket{});
    link_all();
  }

  // Links every entry into its bucket, oldest first, into empty buckets.
  void link_all() {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Bucket& b = bucket_of(entries_[i].check);
      entries_[i].next = b.head;
      b.head = static_cast<uint32_t>(i + 1);
      b.filter |= filter_bit(entries_[i].check);
    }
  }

  ChunkedStack<Entry> entries_;
  ChunkedStack<Term> calls_;     // the call of each entry, at the same position
  std::vector<Bucket> buckets_;  // a power of two in size, at least half the number of entries
};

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
// Open calls that may have changed shape since (those unfolded under fewer
// bindings than the current call has, always the oldest ones) are filed a
// second time, when a call first sees them so, under what binding cannot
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
    // Ground calls of one argument, once looked for: the argument of the
    // newest ground call that theirs copies (original_of), or null.
    std::optional<const Term*> original = std::nullopt;
  };

  Key key(const Context& ctx, const Substitution& s, const Term& call) const {
    Key key{true, 0, s.size()};
    size_t n = call.arity();
    for (size_t i = 0; i < n && i < 64; ++i)
      if (ground_under(ctx, s, call.arg(i))) key.mask |= uint64_t{1} << i;
    bool all = n <= 64 ? key.mask == (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) : ground_under(ctx, s, call);
    key.ground = all;
    return key;
  }

  /// Whether an enclosing call matches `call`; `hash` is its shape hash.
  template <class Match>
  bool any(const Context& ctx, const Substitution& s, const Term& call, uint64_t hash, Match&& match) {
    auto filed = [&](const Term& a, Symbol functor) {
      if (functor == LifoIndex::whole) return match(a);
      return call.name() == functor && call.arity() == 1 && same_goal(ctx, s, call.arg(0), a);
    };
    if (ground_.any(hash, filed)) return true;
    size_t now = s.size();
    auto unchanged = [&](size_t i, const Term& a) { return opened_[i].bindings == now && match(a); };
    if (recent_.any_at(hash, unchanged)) return true;
    file_changed(ctx, s);
    if (masks_.empty()) return false;
    auto group = masks_.find(functor_key(call));
    if (group == masks_.end()) return false;
    for (const auto& [mask, count] : group->second) {
      // A query with an unbound variable where the group has a ground
      // argument cannot match it.
      bool possible = true;
      for (size_t i = 0; i < call.arity() && i < 64 && possible; ++i)
        if ((mask & (uint64_t{1} << i)) && deref_ref(s, call.arg(i)).is_var()) possible = false;
      if (!possible) continue;
      uint64_t h = masked_hash(ctx, s, call, mask);
      Prefix prefix;
      settled_prefix(ctx, s, call, mask, prefix);
      auto whole = [&](const Term& a, Symbol) { return match(a); };
      for (uint64_t p : prefix)
        if (changed_.any(combine(h, p), whole)) return true;
    }
    return false;
  }

  void push(const Substitution& s, const Term& call, uint64_t hash, const Key& key) {
    if (key.ground) {
      push_ground(s, call, hash, key);
    } else {
      recent_.push(hash, call, call.pos());
      opened_.push_back(Opened{key.mask, key.bindings});
    }
    ++depth_;
  }

  /// Takes out the newest call, filed as ground or not.
  void pop(bool ground) {
    if (ground) {
      ground_.pop();
    } else {
      if (opened_.size() == filed_) unfile();
      opened_.pop_back();
      recent_.pop();
    }
    --depth_;
  }

  /// Takes out the newest n calls filed as ground.
  void pop_ground(size_t n) {
    ground_.pop(n);
    depth_ -= n;
  }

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
  };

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
    Term arg = call.arity() == 1 ? deref_ref(s, call.arg(0)) : Term();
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
      if (const Term& original = deref_ref(s, b); copies(s, copy, original)) return &original;
    return nullptr;
  }

 private:
  // Whether `copy` has the functor of `original` and the very same
  // arguments, none of them a float.
  static bool copies(const Substitution& s, const Term& copy, const Term& original) {
    // Equal functor words are the same name and arity, packed or not.
    if (!original.is_compound() || original.node()->functor != copy.node()->functor) return false;
    for (size_t i = 0; i < copy.arity(); ++i)
      if (!copy.arg(i).same(original.arg(i)) || deref_ref(s, copy.arg(i)).is_float()) return false;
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
  static uint64_t masked_hash(const Context& ctx, const Substitution& s, const Term& call, uint64_t mask) {
    uint64_t h = combine(combine(call.name(), call.arity()), mask);
    for (size_t i = 0; i < call.arity() && i < 64; ++i)
      if (mask & (uint64_t{1} << i)) h = combine(h, shape_hash(ctx, s, call.arg(i)));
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
  static void settled_prefix(const Context& ctx, const Substitution& s, const Term& call, uint64_t mask,
                             Prefix& prefix) {
    uint64_t h = combine(call.name(), ~mask);
    prefix.push_back(h);
    SmallVector<Term, 16> pending;  // the next nodes, the first at the back
    for (size_t i = call.arity(); i-- > 0;)
      if (i >= 64 || !(mask & (uint64_t{1} << i))) pending.push_back(call.arg(i));
    while (!pending.empty() && prefix.size() <= prefix_nodes) {
      Term t = deref(s, pending.back());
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
          zinc = is_zinc_expr(ctx, s, t);
        } catch (const Lexer::Error&) {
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

  // Files by their ground arguments and settled start the open calls
  // unfolded under fewer bindings than s has. Sizes only grow along the
  // path, so these are the oldest open calls, and filing keeps the order in
  // which they are taken out again.
  void file_changed(const Context& ctx, const Substitution& s) {
    size_t now = s.size();
    while (filed_ < opened_.size() && opened_[filed_].bindings < now) {
      const Term& call = recent_.at(filed_);
      uint64_t mask = opened_[filed_].mask;
      Prefix prefix;
      settled_prefix(ctx, s, call, mask, prefix);
      changed_.push(combine(masked_hash(ctx, s, call, mask), prefix.back()), call, call.pos());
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
};

// Removes the calls one `eval` added, when it returns or unwinds, and the
// filings made while it ran: the evaluations after it start from
// substitutions that need not extend the ones they were read under.
class AncestorScope {
 public:
  explicit AncestorScope(Ancestors& a) : ancestors_(a), filed_(a.filed()) {}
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
  }
  void push(const Substitution& s, const Term& call, uint64_t hash, const Ancestors::Key& key) {
    ancestors_.push(s, call, hash, key);
    added_.push_back(key.ground);
  }

 private:
  Ancestors& ancestors_;
  size_t filed_;
  // Whether each call it added was filed as ground: a loop over a long
  // recursion adds one per step.
  SmallVector<bool, 8> added_;
};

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

class GoalEvaluator {
 public:
  explicit GoalEvaluator(Context& ctx) : ctx_(ctx) {}

  Answers eval(Substitution s, Term continuation, Term goal) {
    Builder prefix;  // what the looped-over goals contribute in front
    AncestorScope scope(ancestors_);
    for (;;) {
      check_stack(goal.pos());
      if (goal.is_var()) goal = Term(deref_ref(s, goal));
      if (ctx_.trace) {
        std::string line = "execute " + to_string(s, goal) + "\n";
        ctx_.standard_error->put(line);
      }
      if (!goal.is_compound()) Lexer::error(goal.pos(), "goal expected");
      const SourcePosition& p = goal.pos();
      Builtin b = find_builtin(goal.name(), goal.arity());
      switch (b) {
        case Builtin::conjunction: {
          Term a = deref_ref(s, goal.arg(0)), rest = goal.arg(1);
          // A built-in test or action on the left needs neither a frame of
          // its own nor the continuation (only choices mark it); the trace
          // takes the long way, which shows the step.
          Builtin ab = !ctx_.trace && a.is_compound() ? find_builtin(a.name(), a.arity()) : Builtin::none;
          if (!ctx_.trace && a.is_compound() && ab == Builtin::none) {
            // So does a constraint, which is posted where it stands.
            const ClauseList* clauses = ctx_.clauses.find(a.name(), a.arity());
            if (!clauses || clauses->empty()) {
              post_constraint(s, a, prefix);
              goal = rest;
              continue;
            }
          }
          if (std::optional<Symbol> op = order_symbol(ab)) {
            // A comparison adds its items where it stands, as a constraint does.
            std::optional<std::vector<DecisionTree>> items = order_items(ctx_, a.pos(), *op, a.arg(0), a.arg(1), s, &a);
            if (!items) return {};
            if (items->size() == 1) {
              prefix.append(a.pos(), std::move(items->front()));
            } else if (!items->empty()) {
              prefix.append(Builder(a.pos(), ItemSeq(std::move(*items))));
            }
            goal = rest;
            continue;
          }
          Answers first = ab != Builtin::none && ab != Builtin::conjunction && ab != Builtin::disjunction &&
                                  ab != Builtin::negation
                              ? run_builtin(ctx_, ab, s, a)
                              : eval(s, Term::make_compound(sym::comma, {rest, continuation}, p), a);
          if (first.size() == 1) {
            prefix.append(first[0].wrap);
            s = std::move(first[0].subst);
            goal = rest;
            continue;
          }
          Answers out;
          for (const Answer& f : first) {
            for (Answer& r : eval(f.subst, continuation, rest)) {
              out.push_back(Answer{std::move(r.subst), Builder::compose(f.wrap, r.wrap)});
            }
          }
          return finish(prefix, std::move(out));
        }
        case Builtin::disjunction: {
          WakeFlag* flag = &ctx_.wake_flags.emplace_back(false);
          ctx_.watchers += Value::mark(flag, s, continuation);
          if (ctx_.watchers > ctx_.max_watchers)
            Lexer::error(p, "too many open choices over unbound variables (recursion without end?)");
          Term left = goal.arg(0), right = goal.arg(1);
          Answers l = eval(s, continuation, left);
          if (l.empty()) {
            goal = right;
            continue;
          }
          Answers r = eval(s, continuation, right);
          if (r.empty()) return finish(prefix, std::move(l));
          for (Answer& a : r) l.push_back(std::move(a));
          if (!*flag) {
            DecisionTree choice = close_true_list(p, std::move(l));
            return finish(prefix, Answers{Answer{s, Builder(p, ItemSeq({choice}))}});
          }
          return finish(prefix, std::move(l));
        }
        case Builtin::negation: {
          Answers inner = eval(s, continuation, goal.arg(0));
          if (!inner.empty()) return {};
          return finish(prefix, ok(s));
        }
        case Builtin::none:
          break;
        default:
          return finish(prefix, run_builtin(ctx_, b, s, goal));
      }

      // A user predicate or a model constraint.
      const ClauseList* clauses = ctx_.clauses.find(goal.name(), goal.arity());
      if (!clauses || clauses->empty()) {
        post_constraint(s, goal, prefix);
        return finish(prefix, ok(s));
      }
      std::vector<ModelExpr> side;
      Term call = evaluated_call(s, goal, side);
      std::vector<DecisionTree> leaves = make_search(p, side);
      std::optional<const Term*> original;
      if (call.arity() == 1) original = copied_argument(s, call.arg(0));
      uint64_t h = shape_hash(ctx_, s, call, false);
      Ancestors::Key key = ancestors_.key(ctx_, s, call);
      key.original = original;
      if (ancestors_.any(ctx_, s, call, h, [&](const Term& a) { return same_goal(ctx_, s, call, a); }))
        Lexer::error(p, "infinite recursion");
      if (ancestors_.depth() >= ctx_.max_depth)
        Lexer::error(p, "evaluation deeper than " + std::to_string(ctx_.max_depth) +
                            " nested calls (recursion without end? option -d raises the bound)");
      scope.push(s, call, h, key);
      if (!leaves.empty()) prefix.append(Builder(p, ItemSeq(std::move(leaves))));
      std::optional<Term> g = goal_of_clauses(s, goal.name(), call, *clauses, p);
      if (!g) return {};
      goal = std::move(*g);
    }
  }

 private:
  // The goal with its arguments evaluated: the call that unfolds it or the
  // constraint it posts. `side` receives the items evaluation makes.
  Term evaluated_call(const Substitution& s, const Term& goal, std::vector<ModelExpr>& side) {
    SmallVector<Term, 8> values;
    bool changed = false;
    for (const Term& a : goal.args()) {
      // Numbers and unbound variables are values already.
      const Term& d = deref_ref(s, a);
      values.push_back(d.is_compound() && !d.inert() ? eval_arithmetic_into(ctx_, s, d, side) : Term(d));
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
  void post_constraint(const Substitution& s, const Term& goal, Builder& into) {
    std::vector<ModelExpr> side;
    Term call = evaluated_call(s, goal, side);
    const SourcePosition& p = goal.pos();
    for (const ModelExpr& e : side) into.append(p, tree::make_annotation(p, e));
    into.append(p, tree::make_constraint(p, Value::of_value(s, call)));
  }

  // The answers with what the looped-over goals contributed in front;
  // `prefix` is used up.
  static Answers finish(Builder& prefix, Answers answers) {
    if (prefix.identity()) return answers;
    if (answers.size() == 1) {
      prefix.append(answers[0].wrap);
      answers[0].wrap = std::move(prefix);
      return answers;
    }
    for (Answer& a : answers) a.wrap = Builder::compose(prefix, a.wrap);
    return answers;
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
  std::optional<Term> mk_term(const Substitution& s, Symbol name, const Term& call, const Clause& clause,
                              const SourcePosition& p) {
    VariableTable table;
    if (!ctx_.trace && clause_shape(clause).head_data_only) {
      SmallVector<Term, 8> args, head;
      SmallVector<std::pair<Symbol, Term>, 8> binds;
      for (size_t i = 0; i < clause.head.size(); ++i) {
        SyntaxTerm a = clause.head[i];
        if (a->kind == SyntaxNode::Kind::Var && (a->name == sym::anonymous || !table.find(a->name))) {
          ++ctx_.variable_counter;
          if (a->name != sym::anonymous) table.add(a->name, call.arg(i));
          continue;
        }
        bool data = a->kind == SyntaxNode::Kind::Compound && !a->args.empty();
        if (data && match_data(ctx_, s, a, call.arg(i), table, binds)) {
          for (auto& [var, value] : binds) {
            ++ctx_.variable_counter;
            if (var != sym::anonymous) table.add(var, std::move(value));
          }
          continue;
        }
        args.push_back(call.arg(i));
        head.push_back(Value::eval(ctx_, table, a));
      }
      if (head.empty()) {
        // Nothing to match: the head variables stand for the call's values,
        // so a leading comparison of numbers may be decided already.
        SyntaxTerm rest = clause.body;
        if (std::optional<bool> holds = leading_test(ctx_, s, table, rest)) {
          if (!*holds) return std::nullopt;
          rest = after_leading_goal(rest);
          if (!rest) return true_goal_;
        }
        return instantiate_body(ctx_, s, table, rest);
      }
      Term body = instantiate_body(ctx_, s, table, clause.body);
      Term match;
      if (args.size() == call.arity()) {
        match = Term::make_compound(sym::eq, {call, Term::make_compound(name, head, p)}, p);
      } else {
        Term values = Term::make_compound(head_match, args, p);
        if (values.closed()) values.set_inert();
        match = Term::make_compound(sym::eq, {values, Term::make_compound(head_match, head, p)}, p);
      }
      return Term::make_compound(sym::comma, {match, body}, p);
    }
    std::vector<Term> head;
    head.reserve(clause.head.size());
    for (SyntaxTerm a : clause.head) head.push_back(Value::eval(ctx_, table, a));
    Term body = Value::eval(ctx_, table, clause.body);
    Term match = Term::make_compound(sym::eq, {call, Term::make_compound(name, head, p)}, p);
    return Term::make_compound(sym::comma, {match, body}, p);
  }

  // The functor of a partial head match: no predicate or operator has it.
  const Symbol head_match = intern("head match");
  // The body left when a clause's only goal is a test that holds.
  const Term true_goal_ = Term::make_atom(sym::true_, empty_position());

  // The disjunction of the clauses' goals; nothing when no head can match.
  // Unless the trace shows every step, a clause whose head fails at once,
  // or whose body starts with a test that fails, is left out, drawing the
  // variables its instance would have drawn.
  std::optional<Term> goal_of_clauses(const Substitution& s, Symbol name, const Term& call,
                                      const ClauseList& clauses, const SourcePosition& p) {
    Term g;
    for (const Clause& c : clauses) {
      uint64_t first = ctx_.variable_counter;
      std::optional<Term> t;
      if (ctx_.trace || !head_fails(ctx_, s, call, c)) t = mk_term(s, name, call, c, p);
      if (!t) {
        ctx_.variable_counter = first + clause_shape(c).variables;
        continue;
      }
      g = g ? Term::make_compound(sym::semicolon, {g, *t}, p) : std::move(*t);
    }
    if (!g) return std::nullopt;
    return g;
  }

  Context& ctx_;
  Ancestors ancestors_;
};

}  // namespace

bool same_goal(const Context& ctx, const Substitution& s, const Term& a0, const Term& b0) {
  TermWalk walk_a(s, a0);
  TermWalk walk_b(s, b0);
  Term a = a0, b = b0;
  CycleCheck cycle;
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
    if (is_zinc_expr(ctx, s, a) && is_zinc_expr(ctx, s, b)) return true;
    if (a.name() != b.name() || a.arity() != b.arity()) return false;
    size_t n = a.arity();
    if (n == 0) return true;
    cycle.step(a);
    for (size_t i = 0; i + 1 < n; ++i)
      if (!same_goal(ctx, s, a.arg(i), b.arg(i))) return false;
    Term na = a.arg(n - 1), nb = b.arg(n - 1);
    a = na;
    b = nb;
  }
}

DecisionTree evaluate_goal(Context& ctx, const Term& goal) {
  SourcePosition none = empty_position();
  Answers answers = GoalEvaluator(ctx).eval(Substitution(), Term::make_atom(sym::true_, none), goal);
  // The instances kept for reuse serve the evaluation only: let them go
  // before the model is made from what it built.
  std::vector<Context::PartInstance>().swap(ctx.part_instances);
  ctx.part_instances_used = 0;
  ctx.part_instance_hits = ctx.part_instance_stores = 0;
  ctx.open_terms.clear();
  return close_true_list(none, std::move(answers));
}

}  // namespace brimsel
