#include "terms/value.h"
#include "support/internal_error.h"
#include "support/small_vector.h"

#include <cstdio>
#include <unordered_map>

namespace brimsel::Value {

Term fresh(Context& ctx, const SourcePosition& pos) { return Term::make_var(++ctx.variable_counter, pos); }

namespace {
// True when t is a list cell whose walk continues along its tail.
bool is_cell(const Term& t) { return t.is_compound(sym::dot, 2); }
}  // namespace

void check_acyclic(const Substitution& s, const Term& t) {
  // Depth-first, with an explicit stack. A node or variable is grey while
  // its children are being explored and black afterwards; meeting a grey
  // one again closes a cycle. Closed nodes hold no variable, so none can.
  enum Color : uint8_t { grey, black };
  std::unordered_map<const TermNode*, Color> color;
  struct Frame {
    const TermNode* node;  // a bound variable, or a compound
    Term value;            // what is explored below it
    size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const Term& x) {
    if (x.is_var()) {
      const Term* b = s.find(x.var_id());
      if (!b) return;
      auto [it, fresh] = color.emplace(x.node(), grey);
      if (!fresh) {
        if (it->second == grey) error_at(t.pos(), "cyclic term");
        return;
      }
      stack.push_back(Frame{x.node(), *b, 0});
      return;
    }
    if (!x.is_compound() || x.closed()) return;
    auto [it, fresh] = color.emplace(x.node(), grey);
    if (!fresh) {
      if (it->second == grey) error_at(t.pos(), "cyclic term");
      return;
    }
    stack.push_back(Frame{x.node(), x, 0});
  };
  enter(t);
  uint64_t visited = 0;
  while (!stack.empty()) {
    ++visited;
    Frame& f = stack.back();
    const Term& v = f.value;
    if (f.node != v.node()) {
      // A variable: its one child is its value.
      if (f.next++ == 0) {
        Term value = v;
        enter(value);
        continue;
      }
    } else if (f.next < v.arity()) {
      Term child = v.arg(f.next++);
      enter(child);
      continue;
    }
    color[stack.back().node] = black;
    stack.pop_back();
  }
  // The nodes visited are counted, when anywhere, in the evaluation budget
  // of the directive being evaluated, which they spend like any other
  // step (a walk that goes ever deeper checks ever more).
  if (uint64_t* steps = run_state().check_steps) *steps += visited;
}

bool ground(const Substitution& s, const Term& t0) {
  if (!t0.is_var() && (!t0.is_compound() || t0.closed())) return true;
  TermWalk walk(s, t0);
  CycleCheck cycle;
  Term t = deref(s, t0);
  for (;;) {
    if (t.is_var()) return false;
    if (t.closed() || !t.is_compound()) return true;
    cycle.step(t);
    size_t n = t.arity();
    // The last argument continues the loop, so list tails cost no stack.
    for (size_t i = 0; i + 1 < n; ++i)
      if (!ground(s, t.arg(i))) return false;
    if (n == 0) return true;
    t = deref(s, t.arg(n - 1));
  }
}

Term deep_deref(const Substitution& s, const Term& t0) {
  TermWalk walk(s, t0);
  Term t = deref(s, t0);
  if (!t.is_compound() || t.closed()) return t;
  // Walk the list spine iteratively; other compounds recurse on arguments.
  SmallVector<Term, 8> cells;
  CycleCheck cycle;
  while (is_cell(t) && !t.closed()) {
    cycle.step(t);
    cells.push_back(t);
    t = deref(s, t.arg(1));
  }
  Term result;
  if (t.is_compound() && !t.closed()) {
    SmallVector<Term, 8> args;
    bool changed = false;
    for (const Term& a : t.args()) {
      args.push_back(deep_deref(s, a));
      changed = changed || !args.back().same(a);
    }
    result = changed ? Term::make_compound(t.name(), args, t.pos()) : t;
  } else {
    result = t;
  }
  for (size_t i = cells.size(); i-- > 0;) {
    const Term& c = cells[i];
    Term head = deep_deref(s, c.arg(0));
    if (head.same(c.arg(0)) && result.same(c.arg(1))) {
      result = c;
    } else {
      result = Term::make_compound(sym::dot, {head, result}, c.pos());
    }
  }
  return result;
}

std::optional<Symbol> to_atom_conv(const Substitution& s, const Term& t) {
  Term d = deref(s, t);
  if (d.is_atom()) return d.name();
  return std::nullopt;
}

Symbol to_atom(const Substitution& s, const Term& t) {
  if (auto a = to_atom_conv(s, t)) return *a;
  error_at(t.pos(), "atom expected");
}

std::optional<int64_t> to_int_conv(const Substitution& s, const Term& t) {
  Term d = deref(s, t);
  if (d.is_int()) return d.int_value();
  return std::nullopt;
}

int64_t to_int(const Substitution& s, const Term& t) {
  if (auto v = to_int_conv(s, t)) return *v;
  error_at(t.pos(), "integer value expected");
}

std::optional<double> to_float_conv(const Substitution& s, const Term& t) {
  Term d = deref(s, t);
  if (d.is_int()) return static_cast<double>(d.int_value());
  if (d.is_float()) return d.float_value();
  return std::nullopt;
}

double to_float(const Substitution& s, const Term& t) {
  if (auto v = to_float_conv(s, t)) return *v;
  error_at(t.pos(), "number expected");
}

size_t mark(WakeFlag* flag, const Substitution& s, const Term& t0) {
  TermWalk walk(s, t0);
  CycleCheck cycle;
  Term t = deref(s, t0);
  size_t marked = 0;
  for (;;) {
    if (t.is_var()) {
      t.add_watcher(flag);
      return marked + 1;
    }
    if (!t.is_compound() || t.closed() || t.arity() == 0) return marked;
    cycle.step(t);
    size_t n = t.arity();
    for (size_t i = 0; i + 1 < n; ++i) marked += mark(flag, s, t.arg(i));
    t = deref(s, t.arg(n - 1));
  }
}

Symbol fresh_var(Context& ctx) {
  char name[24];
  int n = std::snprintf(name, sizeof name, "X%llu", static_cast<unsigned long long>(++ctx.model_variable_counter));
  return intern(std::string_view(name, static_cast<size_t>(n)));
}

namespace {

// A closed syntax term is instantiated once; later instantiations share it.
// The reader's own builds do not remember: the syntax they read is given
// back at once, with the terms cached in it.
template <bool keep>
Term remember(SyntaxTerm st, Term t) {
  if (keep && st->closed) st->instance = Term(t).leak();
  return t;
}

// `ctx` draws the fresh variables; a closed term has none, and is
// instantiated without a run's context while it is read.
template <bool keep = true>
Term instantiate(Context* ctx, VariableTable& table, SyntaxTerm st) {
  check_stack(st->pos);
  if (st->instance) return Term::from_node(st->instance);
  switch (st->kind) {
    case SyntaxNode::Kind::Var: {
      if (st->name == sym::anonymous) return fresh(*ctx, st->pos);
      if (const Term* t = table.find(st->name)) return *t;
      Term v = fresh(*ctx, st->pos);
      table.add(st->name, v);
      return v;
    }
    case SyntaxNode::Kind::Int: return remember<keep>(st, Term::make_int(st->value, st->pos));
    case SyntaxNode::Kind::String: return remember<keep>(st, Term::make_string(std::string(st->text()), st->pos));
    case SyntaxNode::Kind::Compound: break;
    case SyntaxNode::Kind::Built:  // always has its instance
      internal_error("a built syntax node without its term");
  }
  if (st->name != sym::dot || st->args.size() != 2) {
    return remember<keep>(st, Term::make_compound_with(st->name, st->args.size(), st->pos, [&](size_t i) {
                            return instantiate<keep>(ctx, table, st->args[i]);
                          }));
  }
  // Along a list spine, a loop: heads first, in order, which is the
  // left-to-right, depth-first order in which variables are numbered.
  SmallVector<SyntaxTerm, 8> cells;
  while (!st->instance && st->kind == SyntaxNode::Kind::Compound && st->name == sym::dot && st->args.size() == 2) {
    cells.push_back(st);
    st = st->args[1];
  }
  SmallVector<Term, 8> heads;
  for (SyntaxTerm c : cells) heads.push_back(instantiate<keep>(ctx, table, c->args[0]));
  Term result;
  if (!st->instance && st->kind == SyntaxNode::Kind::Compound) {
    result = remember<keep>(st, Term::make_compound_with(st->name, st->args.size(), st->pos, [&](size_t i) {
                              return instantiate<keep>(ctx, table, st->args[i]);
                            }));
  } else {
    result = instantiate<keep>(ctx, table, st);
  }
  for (size_t i = cells.size(); i-- > 0;) {
    Term cell[2] = {std::move(heads[i]), std::move(result)};
    result = remember<keep>(cells[i], Term::make_compound_from(sym::dot, cell, cells[i]->pos));
  }
  return result;
}

}  // namespace

Term eval(Context& ctx, VariableTable& table, SyntaxTerm st) { return instantiate(&ctx, table, st); }

}  // namespace brimsel::Value

namespace brimsel {

// The closed terms the reader makes at once.

TermNode* SyntaxArena::build_instance(const SyntaxNode* st) {
  VariableTable table;
  return Value::instantiate<false>(nullptr, table, st).leak();
}

TermNode* SyntaxArena::build_list(HeldNodes& elements, const SyntaxNode* tail, const SourcePosition& pos) {
  VariableTable table;
  Term result = Value::instantiate<false>(nullptr, table, tail);
  while (!elements.empty()) {
    Term cell[2] = {Term::adopt(elements.back()), std::move(result)};
    elements.pop_back();
    result = Term::make_compound_from(sym::dot, cell, pos);
  }
  return result.leak();
}

TermNode* SyntaxArena::build_index(Symbol array, const SourcePosition& array_pos, int64_t index,
                                   const SourcePosition& index_pos, const SourcePosition& pos) {
  Term args[2] = {Term::make_compound_from(array, {}, array_pos), Term::make_int(index, index_pos)};
  return Term::make_compound_from(sym::nil, args, pos).leak();
}

}  // namespace brimsel

namespace brimsel {

void TermWalk::check(const Substitution& s, const Term& t) {
  Value::check_acyclic(s, t);
  RunState::Walk& w = run_state().walk;
  Value::check_acyclic(*w.root_subst, Term::from_node(w.root));
  w.next_check *= 2;
}

}  // namespace brimsel
