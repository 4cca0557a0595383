#include "evaluator/bodies.h"

#include "evaluator/builtins.h"
#include "reader/small_vector.h"
#include "terms/arithmetic.h"

namespace brimsel {

namespace {

using Value::deref;

bool is_comparison(SyntaxTerm t) {
  if (t->kind != SyntaxNode::Kind::Compound || t->args.size() != 2) return false;
  switch (t->name) {
    case sym::lt: case sym::le: case sym::gt: case sym::ge: return true;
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
    case SyntaxNode::Kind::String: return std::nullopt;
    case SyntaxNode::Kind::Var: {
      if (t->name == sym::anonymous) return std::nullopt;
      const Term* v = table.find(t->name);
      if (!v) return std::nullopt;
      Term d = deref(s, *v);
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
  BodyInstance(Context& ctx, const Substitution& s, VariableTable& table) : ctx_(ctx), s_(s), table_(table) {}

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
  // have the values they had when it was last made is the same closed
  // term again: a loop over pairs of indices makes q[I] + I once for each I
  // rather than once for each pair. The result is exactly the one
  // instantiation would make: a closed result holds no fresh variable and
  // depends only on the values of the argument's variables, which are
  // closed and so compared by identity.
  Term value(SyntaxTerm t) {
    if (t->kind != SyntaxNode::Kind::Compound || t->closed || t->args.empty()) return made(part(t), t);
    size_t i = memo_of(t);
    if (i == no_memo) return made(part(t), t);
    if (ctx_.part_memos[i].result && unchanged(ctx_.part_memos[i])) return ctx_.part_memos[i].result;
    Part p = part(t);  // may add memos: the vector may move
    if (p.term && p.term.closed()) remember(ctx_.part_memos[i], p.term);
    return made(std::move(p), t);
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
        Term d = deref(s_, v);
        return d.is_int() ? Part{std::move(v), true, d.int_value()} : Part{std::move(v)};
      }
      case SyntaxNode::Kind::String: return Part{Value::eval(ctx_, table_, t)};
      case SyntaxNode::Kind::Compound: break;
    }
    size_t k = t->args.size();
    if (k == 0) {
      if (const int64_t* c = ctx_.constants.find(t->name)) return number(*c);
      return Part{Value::eval(ctx_, table_, t)};
    }
    if (!is_int_operation(t->name, k)) {
      Term v = Value::eval(ctx_, table_, t);
      note_if_inert(v);
      return Part{std::move(v)};
    }
    Part a = part(t->args[0]);
    if (k == 1) {
      if (a.known)
        if (std::optional<int64_t> r = known_negation(a.number)) return number(*r);
      return Part{Term::make_compound(t->name, {made(std::move(a), t->args[0])}, t->pos)};
    }
    Part b = part(t->args[1]);
    if (a.known && b.known)
      if (std::optional<int64_t> r = known_int_op(t->name, a.number, b.number)) return number(*r);
    Term op = Term::make_compound(t->name, {made(std::move(a), t->args[0]), made(std::move(b), t->args[1])}, t->pos);
    note_if_inert(op);
    return Part{std::move(op)};
  }

  static constexpr size_t no_memo = ~size_t{0};

  // The index of an argument's memo, made on first use; no_memo when the
  // argument cannot have one.
  size_t memo_of(SyntaxTerm t) {
    if (t->memo == SyntaxNode::no_memo) return no_memo;
    std::vector<Context::PartMemo>& memos = ctx_.part_memos;
    size_t i = t->memo;
    if (i == 0 || i > memos.size() || memos[i - 1].part != t) {
      std::vector<Symbol> variables;
      if (!collect_variables(t, variables) || arithmetic_only(t) || memos.size() >= SyntaxNode::no_memo - 1) {
        t->memo = SyntaxNode::no_memo;  // a property of the syntax alone
        return no_memo;
      }
      memos.push_back(Context::PartMemo{t, std::move(variables), {}, Term()});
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
      return out.size() <= 8;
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

  bool unchanged(const Context::PartMemo& m) const {
    for (size_t i = 0; i < m.variables.size(); ++i) {
      const Term* v = table_.find(m.variables[i]);
      if (!v || !deref(s_, *v).same(m.values[i])) return false;
    }
    return true;
  }

  void remember(Context::PartMemo& m, const Term& result) {
    m.result = Term();
    m.values.clear();
    for (Symbol name : m.variables) {
      const Term* v = table_.find(name);
      if (!v) return;
      Term d = deref(s_, *v);
      if (!d.closed()) return;
      m.values.push_back(std::move(d));
    }
    m.result = result;
  }

  Term rebuild(SyntaxTerm t, Term (BodyInstance::*part)(SyntaxTerm)) {
    SmallVector<Term, 8> args;
    for (SyntaxTerm a : t->args) args.push_back((this->*part)(a));
    return Term::make_compound(t->name, args, t->pos);
  }

  Context& ctx_;
  const Substitution& s_;
  VariableTable& table_;
};

}  // namespace

std::optional<bool> leading_test(const Context& ctx, const Substitution& s, const VariableTable& table, SyntaxTerm body) {
  SyntaxTerm g = leading_goal(body);
  if (!is_comparison(g)) return std::nullopt;
  std::optional<int64_t> a = known_int(ctx, s, table, g->args[0]);
  if (!a) return std::nullopt;
  std::optional<int64_t> b = known_int(ctx, s, table, g->args[1]);
  if (!b) return std::nullopt;
  switch (g->name) {
    case sym::lt: return *a < *b;
    case sym::le: return *a <= *b;
    case sym::gt: return *a > *b;
    default: return *a >= *b;
  }
}

SyntaxTerm after_leading_goal(SyntaxTerm body) { return leading_is_conjunction(body) ? body->args[1] : nullptr; }

Term instantiate_body(Context& ctx, const Substitution& s, VariableTable& table, SyntaxTerm body) {
  return BodyInstance(ctx, s, table).goal(body);
}

}  // namespace brimsel
