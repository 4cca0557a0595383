#include "evaluator/bodies.h"

#include "evaluator/builtins.h"
#include "support/small_vector.h"
#include "terms/arithmetic.h"

namespace brimsel {

namespace {

using Value::deref;

bool is_comparison(SyntaxTerm t) {
  if (t->kind != SyntaxNode::Kind::Compound || t->args.size() != 2) return false;
  switch (t->name) {
    case sym::lt:
    case sym::le:
    case sym::gt:
    case sym::ge: return true;
    default: return false;
  }
}

bool leading_is_conjunction(SyntaxTerm body) {
  return body->kind == SyntaxNode::Kind::Compound && body->name == sym::comma && body->args.size() == 2;
}

SyntaxTerm leading_goal(SyntaxTerm body) { return leading_is_conjunction(body) ? body->args[0] : body; }

// The integer t evaluates to without an error or any other effect, when
// every operand is known: integers, constants and head variables whose
// values are integers, combined by integer operations.
std::optional<int64_t> known_int(const Context& ctx, const Substitution& s, const VariableTable& table, SyntaxTerm t) {
  check_stack(t->pos);
  switch (t->kind) {
    case SyntaxNode::Kind::Int: return t->value;
    case SyntaxNode::Kind::String:
    case SyntaxNode::Kind::Built: return std::nullopt;
    case SyntaxNode::Kind::Var: {
      if (t->name == sym::anonymous) return std::nullopt;
      const Term* v = table.find(t->name);
      if (!v) return std::nullopt;
      const Term& d = Value::deref_ref(s, *v);
      if (!d.is_int()) return std::nullopt;
      return d.int_value();
    }
    case SyntaxNode::Kind::Compound: break;
  }
  size_t k = t->args.size();
  if (k == 0) {
    if (const int64_t* c = ctx.constants.find(t->name)) return *c;
    return std::nullopt;
  }
  if (k == 1 && t->name == sym::minus) {
    std::optional<int64_t> a = known_int(ctx, s, table, t->args[0]);
    return a ? known_negation(*a) : std::nullopt;
  }
  if (k != 2) return std::nullopt;
  std::optional<int64_t> a = known_int(ctx, s, table, t->args[0]);
  if (!a) return std::nullopt;
  std::optional<int64_t> b = known_int(ctx, s, table, t->args[1]);
  if (!b) return std::nullopt;
  return known_int_op(t->name, *a, *b);
}

class BodyInstance {
 public:
  BodyInstance(Context& ctx, EvaluatorCaches& caches, const Substitution& s, VariableTable& table)
      : ctx_(ctx), caches_(caches), s_(s), table_(table) {}

  Term goal(SyntaxTerm t) {
    check_stack(t->pos);
    if (t->closed || t->kind != SyntaxNode::Kind::Compound) return Value::eval(ctx_, table_, t);
    switch (find_builtin(t->name, t->args.size())) {
      case Builtin::conjunction:
      case Builtin::disjunction:
      case Builtin::negation: return rebuild(t, &BodyInstance::goal);
      case Builtin::none:
      case Builtin::lt:
      case Builtin::le:
      case Builtin::gt:
      case Builtin::ge: return rebuild(t, &BodyInstance::value);
      default: return Value::eval(ctx_, table_, t);
    }
  }

 private:
  // Part of an argument that is evaluated on arrival: its term, or only
  // its value while that is a known integer no term was made for yet.
  struct Part {
    Term term;
    bool known = false;
    int64_t number = 0;
  };

  static Part number(int64_t v) { return Part{Term(), true, v}; }
  static Term made(Part p, SyntaxTerm t) { return p.term ? std::move(p.term) : Term::make_int(p.number, t->pos); }

  // An argument of a call or constraint. A compound one whose variables
  // have the values they had when it was made before is the same closed
  // term again: a loop over pairs of indices makes q[I] + I once for each I
  // and q[J] + J once for each J rather than once for each pair. The result
  // is exactly the one instantiation would make: a closed result holds no
  // fresh variable and depends only on the values of the argument's
  // variables, which are closed and compared as same_value says.
  Term value(SyntaxTerm t) {
    if (t->kind != SyntaxNode::Kind::Compound || t->closed || t->args.empty()) return made(part(t), t);
    if (!ctx_.shortcuts.on(Shortcut::instance_memo)) return made(part(t), t);
    size_t i = memo_of(t);
    if (i == no_memo) return made(part(t), t);
    Key key;
    if (!key_of(caches_.part_memos[i], key)) return made(part(t), t);
    if (const Term* known = find_instance(t, key)) {
      caches_.part_memos[i].stores = 0;
      return *known;
    }
    Term result = made(part(t), t);
    if (result.closed()) {
      store(t, key, result);
      // An argument whose values do not repeat (the cell [Y|T] of a walk
      // along a list) is no longer looked up and stored after a while.
      if (++caches_.part_memos[i].stores == stores_without_hit) t->memo = SyntaxNode::no_memo;
    }
    return result;
  }

  // A known integer operation is carried out, and so no term is made for
  // its operands; the constants it applies to count as their values.
  Part part(SyntaxTerm t) {
    check_stack(t->pos);
    switch (t->kind) {
      case SyntaxNode::Kind::Int: return number(t->value);
      case SyntaxNode::Kind::Var: {
        const Term* known = t->name == sym::anonymous ? nullptr : table_.find(t->name);
        Term v = known ? *known : Value::eval(ctx_, table_, t);
        const Term& d = Value::deref_ref(s_, v);
        if (!d.is_int()) return Part{std::move(v)};
        int64_t n = d.int_value();
        return Part{std::move(v), true, n};
      }
      case SyntaxNode::Kind::String:
      case SyntaxNode::Kind::Built: return Part{Value::eval(ctx_, table_, t)};
      case SyntaxNode::Kind::Compound: break;
    }
    size_t k = t->args.size();
    if (k == 0) {
      if (const int64_t* c = ctx_.constants.find(t->name)) return number(*c);
      return Part{Value::eval(ctx_, table_, t)};
    }
    if (!is_int_operation(t->name, k)) {
      Term v = of_bound_variables(t);
      if (!v) v = Value::eval(ctx_, table_, t);
      note_if_inert(v);
      return Part{std::move(v)};
    }
    Part a = part(t->args[0]);
    if (k == 1) {
      if (a.known)
        if (std::optional<int64_t> r = known_negation(a.number)) return number(*r);
      Term operand[1] = {made(std::move(a), t->args[0])};
      return Part{Term::make_compound_from(t->name, operand, t->pos)};
    }
    Part b = part(t->args[1]);
    if (a.known && b.known)
      if (std::optional<int64_t> r = known_int_op(t->name, a.number, b.number)) return number(*r);
    Term operands[2] = {made(std::move(a), t->args[0]), made(std::move(b), t->args[1])};
    Term op = Term::make_compound_from(t->name, operands, t->pos);
    note_if_inert(op);
    return Part{std::move(op)};
  }

  // A compound whose arguments are all variables with values (the cell
  // [Y|T] of a walk along a list, say) made at once from those values, as
  // instantiation makes it; nothing when some argument is anything else.
  Term of_bound_variables(SyntaxTerm t) const {
    if (!ctx_.shortcuts.on(Shortcut::bound_variable_compounds)) return Term();
    SmallVector<Term, 8> args;
    for (SyntaxTerm a : t->args) {
      const Term* v = a->kind == SyntaxNode::Kind::Var && a->name != sym::anonymous ? table_.find(a->name) : nullptr;
      if (!v) return Term();
      args.push_back(*v);
    }
    return Term::make_compound_from(t->name, std::span(args.data(), args.size()), t->pos);
  }

  static constexpr size_t no_memo = ~size_t{0};

  // The index of an argument's memo, made on first use; no_memo when the
  // argument cannot have one.
  size_t memo_of(SyntaxTerm t) {
    if (t->memo == SyntaxNode::no_memo) return no_memo;
    std::vector<EvaluatorCaches::PartMemo>& memos = caches_.part_memos;
    size_t i = t->memo;
    if (i == 0 || i > memos.size() || memos[i - 1].part != t) {
      std::vector<Symbol> variables;
      if (!collect_variables(t, variables) || arithmetic_only(t) || memos.size() >= SyntaxNode::no_memo - 1) {
        t->memo = SyntaxNode::no_memo;  // a property of the syntax alone
        return no_memo;
      }
      memos.push_back(EvaluatorCaches::PartMemo{t, std::move(variables)});
      i = memos.size();
      t->memo = static_cast<uint32_t>(i);
    }
    return i - 1;
  }

  // The argument's variables, once each; false when it holds an anonymous one
  // (a fresh variable each time) or more than a few.
  static bool collect_variables(SyntaxTerm t, std::vector<Symbol>& out) {
    check_stack(t->pos);
    if (t->closed) return true;
    if (t->kind == SyntaxNode::Kind::Var) {
      if (t->name == sym::anonymous) return false;
      for (Symbol v : out)
        if (v == t->name) return true;
      out.push_back(t->name);
      return out.size() <= EvaluatorCaches::PartInstance::max_values;
    }
    if (t->kind != SyntaxNode::Kind::Compound) return true;
    for (SyntaxTerm a : t->args)
      if (!collect_variables(a, out)) return false;
    return true;
  }

  // Integer operations over names and numbers, such as J + 1: their value
  // is usually a number, computed at once, so a memo would not pay.
  static bool arithmetic_only(SyntaxTerm t) {
    check_stack(t->pos);
    if (t->kind != SyntaxNode::Kind::Compound || t->args.empty()) return true;
    if (!is_int_operation(t->name, t->args.size())) return false;
    for (SyntaxTerm a : t->args)
      if (!arithmetic_only(a)) return false;
    return true;
  }

  // The values of an argument's variables, closed, and their hash.
  struct Key {
    Term values[EvaluatorCaches::PartInstance::max_values];
    size_t size = 0;
    uint64_t hash = 0;
  };

  // A number is the same value as another one with the same value and
  // position, as a fresh instance would hold either; anything else only as
  // the same node. A loop that computes its index anew at every step then
  // still finds the instance it made for that index before.
  static uint64_t value_hash(const Term& v) {
    if (!v.is_int()) return reinterpret_cast<uintptr_t>(v.node()) >> 4;
    uint64_t h = static_cast<uint64_t>(v.int_value()) * 0x9e3779b97f4a7c15u;
    return h ^ v.pos().word() * 0xff51afd7ed558ccdu;
  }
  static bool same_value(const Term& a, const Term& b) {
    if (a.same(b)) return true;
    if (!a.is_int() || !b.is_int() || a.int_value() != b.int_value()) return false;
    return a.pos() == b.pos();
  }

  // False when some variable is unknown or not closed: the instance then
  // holds something fresh and cannot be reused.
  bool key_of(const EvaluatorCaches::PartMemo& m, Key& key) const {
    uint64_t h = 0;
    for (Symbol name : m.variables) {
      const Term* v = table_.find(name);
      if (!v) return false;
      Term d = deref(s_, *v);
      if (!d.closed()) return false;
      h = (h ^ value_hash(d)) * 0x100000001b3u;
      key.values[key.size++] = std::move(d);
    }
    key.hash = h;
    return true;
  }

  static bool same_values(const EvaluatorCaches::PartInstance& slot, const Key& key) {
    for (size_t k = 0; k < key.size; ++k)
      if (!slot.values[k] || !same_value(slot.values[k], key.values[k])) return false;
    return true;
  }

  // The table is a cache of sets of four slots, the least recently used
  // slot of a set giving way to a new instance. It starts small and
  // doubles once half of its slots are taken, up to a bound, while it
  // pays: since it last grew, at least one instance was found again for
  // every `stores_per_hit` stored. A loop over pairs of a few thousand
  // indices keeps all its instances, and a program whose arguments never
  // repeat (a walk along a list of a million distinct elements) keeps a
  // small table instead of holding instances nobody asks for again.
  static constexpr size_t ways = 4;
  static constexpr size_t first_slots = size_t{1} << 10;
  static constexpr size_t max_slots = size_t{1} << 15;
  static constexpr size_t stores_per_hit = 4;
  // Instances of one argument stored in a row, none of them found again,
  // after which the argument goes without: as many as the largest table
  // holds, so that by then its own instances have pushed out the first
  // ones it stored, and a sweep that comes back to them would miss anyway.
  static constexpr uint32_t stores_without_hit = max_slots;

  static EvaluatorCaches::PartInstance* set_of(std::vector<EvaluatorCaches::PartInstance>& table, uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    return &table[(hash & (table.size() / ways - 1)) * ways];
  }

  const Term* find_instance(SyntaxTerm t, Key& key) {
    std::vector<EvaluatorCaches::PartInstance>& table = caches_.part_instances;
    if (table.empty()) table.resize(first_slots);
    key.hash = (key.hash ^ (reinterpret_cast<uintptr_t>(t) >> 3)) * 0x9e3779b97f4a7c15u;
    EvaluatorCaches::PartInstance* set = set_of(table, key.hash);
    for (size_t w = 0; w < ways; ++w) {
      EvaluatorCaches::PartInstance& slot = set[w];
      if (slot.part == t && slot.hash == key.hash && same_values(slot, key)) {
        slot.used = ++caches_.part_instance_clock;
        ++caches_.part_instance_hits;
        return &slot.result;
      }
    }
    return nullptr;
  }

  // Keeps a closed instance in place of the least recently used one of
  // its set.
  void store(SyntaxTerm t, Key& key, const Term& result) {
    std::vector<EvaluatorCaches::PartInstance>& table = caches_.part_instances;
    EvaluatorCaches::PartInstance* set = set_of(table, key.hash);
    EvaluatorCaches::PartInstance* slot = set;
    for (size_t w = 1; w < ways; ++w)
      if (set[w].used < slot->used) slot = &set[w];
    if (!slot->part) ++caches_.part_instances_used;
    slot->part = t;
    slot->hash = key.hash;
    slot->used = ++caches_.part_instance_clock;
    for (size_t k = 0; k < key.size; ++k) slot->values[k] = std::move(key.values[k]);
    for (size_t k = key.size; k < std::size(slot->values); ++k) slot->values[k] = Term();
    slot->result = result;
    ++caches_.part_instance_stores;
    if (caches_.part_instances_used * 2 <= table.size() || table.size() >= max_slots) return;
    if (caches_.part_instance_hits * stores_per_hit < caches_.part_instance_stores) return;
    // Doubled, each instance goes to one of two sets: they all fit.
    std::vector<EvaluatorCaches::PartInstance> grown(table.size() * 2);
    caches_.part_instances_used = 0;
    caches_.part_instance_hits = caches_.part_instance_stores = 0;
    for (EvaluatorCaches::PartInstance& old : table) {
      if (!old.part) continue;
      EvaluatorCaches::PartInstance* to = set_of(grown, old.hash);
      while (to->part) ++to;
      ++caches_.part_instances_used;
      *to = std::move(old);
    }
    table = std::move(grown);
  }

  Term rebuild(SyntaxTerm t, Term (BodyInstance::*part)(SyntaxTerm)) {
    return Term::make_compound_with(t->name, t->args.size(), t->pos,
                                    [&](size_t i) { return (this->*part)(t->args[i]); });
  }

  Context& ctx_;
  EvaluatorCaches& caches_;
  const Substitution& s_;
  VariableTable& table_;
};

}  // namespace

std::optional<bool> leading_test(const Context& ctx, const Substitution& s, const VariableTable& table,
                                 SyntaxTerm body) {
  SyntaxTerm g = leading_goal(body);
  if (!is_comparison(g)) return std::nullopt;
  std::optional<int64_t> a = known_int(ctx, s, table, g->args[0]);
  if (!a) return std::nullopt;
  std::optional<int64_t> b = known_int(ctx, s, table, g->args[1]);
  if (!b) return std::nullopt;
  return comparison_holds(g->name, *a, *b);
}

SyntaxTerm after_leading_goal(SyntaxTerm body) { return leading_is_conjunction(body) ? body->args[1] : nullptr; }

Term instantiate_body(Context& ctx, EvaluatorCaches& caches, const Substitution& s, VariableTable& table,
                      SyntaxTerm body) {
  if (!ctx.shortcuts.on(Shortcut::body_arithmetic)) return Value::eval(ctx, table, body);
  return BodyInstance(ctx, caches, s, table).goal(body);
}

}  // namespace brimsel
