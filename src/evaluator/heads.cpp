#include "evaluator/heads.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "evaluator/unify.h"
#include "terms/arithmetic.h"

namespace brimsel {

namespace {

using Value::deref_ref;

// Whether a variable of t stands below a compound that arithmetic computes
// (`under` says whether t itself does).
bool computed_over_variable(SyntaxTerm t, bool under) {
  std::vector<std::pair<SyntaxTerm, bool>> stack{{t, under}};
  while (!stack.empty()) {
    auto [u, below] = stack.back();
    stack.pop_back();
    if (u->kind == SyntaxNode::Kind::Var) {
      if (below) return true;
      continue;
    }
    if (u->kind != SyntaxNode::Kind::Compound || u->closed) continue;
    bool inner = below || is_evaluated(u->name, u->args.size());
    for (SyntaxTerm a : u->args) stack.emplace_back(a, inner);
  }
  return false;
}

bool contains_computed(SyntaxTerm t) {
  std::vector<SyntaxTerm> stack{t};
  while (!stack.empty()) {
    SyntaxTerm u = stack.back();
    stack.pop_back();
    if (u->kind != SyntaxNode::Kind::Compound) continue;
    if (is_evaluated(u->name, u->args.size())) return true;
    for (SyntaxTerm a : u->args) stack.push_back(a);
  }
  return false;
}

// Whether evaluating t, with its variables unbound, has no effect and
// raises no error: each compound in it that arithmetic computes is an
// integer operation with a variable below it, so none is carried out.
bool evaluates_without_effect(SyntaxTerm t) {
  std::vector<SyntaxTerm> stack{t};
  while (!stack.empty()) {
    SyntaxTerm u = stack.back();
    stack.pop_back();
    if (u->kind == SyntaxNode::Kind::Built) return false;
    if (u->kind != SyntaxNode::Kind::Compound) continue;
    size_t k = u->args.size();
    if (u->closed) {
      if (contains_computed(u)) return false;
      continue;
    }
    if (is_evaluated(u->name, k) && !is_int_operation(u->name, k)) return false;
    for (SyntaxTerm a : u->args) stack.push_back(a);
  }
  return true;
}

// Counts what instantiation draws: each named variable once per clause,
// each "_" every time.
void count_variables(SyntaxTerm t, std::unordered_set<Symbol>& names, uint64_t& count) {
  std::vector<SyntaxTerm> stack{t};
  while (!stack.empty()) {
    SyntaxTerm u = stack.back();
    stack.pop_back();
    if (u->closed) continue;
    if (u->kind == SyntaxNode::Kind::Var) {
      if (u->name == sym::anonymous || names.insert(u->name).second) ++count;
      continue;
    }
    for (SyntaxTerm a : u->args) stack.push_back(a);
  }
}

// The functor word of a list cell.
constexpr uint32_t cell_functor = TermNode::pack(sym::dot, 2);

// Whether a list cell is plain data to the unifier: no MiniZinc operator
// and nothing arithmetic computes.
bool cells_are_data() {
  static const bool data = !is_zinc_operator(sym::dot, 2) && !is_evaluated(sym::dot, 2);
  return data;
}

bool is_cell(SyntaxTerm t) {
  return t->kind == SyntaxNode::Kind::Compound && t->name == sym::dot && t->args.size() == 2;
}
bool is_nil(SyntaxTerm t) { return t->kind == SyntaxNode::Kind::Compound && t->name == sym::nil && t->args.empty(); }

// Whether t is a list pattern: cells whose elements are variables, ending
// in a variable or []. `variables`, when given, receives those variables.
bool list_pattern(SyntaxTerm t, std::vector<SyntaxTerm>* variables = nullptr) {
  for (; is_cell(t); t = t->args[1]) {
    if (t->args[0]->kind != SyntaxNode::Kind::Var) return false;
    if (variables) variables->push_back(t->args[0]);
  }
  if (t->kind == SyntaxNode::Kind::Var) {
    if (variables) variables->push_back(t);
    return true;
  }
  return is_nil(t);
}

// Whether a head is all variables and list patterns of them, each named
// variable once: matching it then depends on the shape of the call's
// arguments along their spines alone. Heads with many variables are left
// to the general walks, which stop at 64.
bool head_of_lists(const Clause& clause) {
  if (!cells_are_data()) return false;
  std::vector<SyntaxTerm> variables;
  for (SyntaxTerm a : clause.head)
    if (!list_pattern(a, &variables)) return false;
  if (variables.size() >= 64) return false;
  std::unordered_set<Symbol> names;
  for (SyntaxTerm v : variables)
    if (v->name != sym::anonymous && !names.insert(v->name).second) return false;
  return true;
}

// head_fails for a head of lists: the walk along each argument's spine, in
// the order the general walk takes, with the same outcome at each step.
bool lists_fail(const Context& ctx, const Substitution& s, const Term& call, const Clause& clause) {
  for (size_t i = 0; i < clause.head.size(); ++i) {
    SyntaxTerm h = clause.head[i];
    const Term* v = &call.arg(i);
    for (; is_cell(h); h = h->args[1]) {
      const Term& d = deref_ref(s, *v);
      if (d.is_var()) return false;
      if (!d.is_compound()) return true;
      // An array may stand for a list.
      if (d.arity() == 0) return !ctx.declarations.find(d.name());
      if (d.node()->functor != cell_functor) return true;
      v = &d.arg(1);
    }
    if (h->kind == SyntaxNode::Kind::Var) continue;
    const Term& d = deref_ref(s, *v);
    if (d.is_var()) return false;
    if (ctx.constants.find(sym::nil) || ctx.declarations.find(sym::nil)) return false;
    if (!d.is_atom(sym::nil)) return true;
  }
  return false;
}

// A variable of the pattern met in a match: false when it was met before,
// in the table or in the pattern, as the general walk says.
bool bind_variable(SyntaxTerm h, const Term& v, const VariableTable& table,
                   SmallVector<std::pair<Symbol, Term>, 8>& binds, SmallVector<std::pair<SyntaxTerm, Term>, 8>* tests) {
  if (h->name == sym::anonymous) {
    binds.push_back({sym::anonymous, Term()});
    return true;
  }
  bool known = table.find(h->name) != nullptr;
  if (known && tests) {
    tests->push_back({h, v});
    return true;
  }
  if (known || binds.size() == 64) return false;
  for (const auto& b : binds)
    if (b.first == h->name) return false;
  binds.push_back({h->name, v});
  return true;
}

// match_data for a list pattern: the general walk's steps along the spine,
// in its order and with its outcomes.
bool match_list(const Context& ctx, const Substitution& s, SyntaxTerm h, const Term& v0, const VariableTable& table,
                SmallVector<std::pair<Symbol, Term>, 8>& binds, SmallVector<std::pair<SyntaxTerm, Term>, 8>* tests) {
  const Term* v = &v0;
  for (; is_cell(h); h = h->args[1]) {
    const Term& d = deref_ref(s, *v);
    if (!d.is_compound() || d.node()->functor != cell_functor) return false;
    if (!bind_variable(h->args[0], deref_ref(s, d.arg(0)), table, binds, tests)) return false;
    v = &d.arg(1);
  }
  const Term& d = deref_ref(s, *v);
  if (h->kind == SyntaxNode::Kind::Var) return bind_variable(h, d, table, binds, tests);
  if (ctx.constants.find(sym::nil) || ctx.declarations.find(sym::nil)) return false;
  return d.is_atom(sym::nil);
}

}  // namespace

ClauseShape work_out_shape(EvaluatorCaches& caches, const Clause& clause) {
  if (clause.number >= caches.clause_shapes.size()) caches.clause_shapes.resize(size_t{clause.number} + 1);
  ClauseShape& sh = caches.clause_shapes[clause.number];
  sh.head_data_only = sh.head_pure = true;
  for (SyntaxTerm a : clause.head) {
    sh.head_data_only = sh.head_data_only && !computed_over_variable(a, false);
    sh.head_pure = sh.head_pure && !contains_computed(a);
  }
  std::unordered_set<Symbol> names;
  sh.head_variables = true;
  for (SyntaxTerm a : clause.head) {
    bool fresh = a->kind == SyntaxNode::Kind::Var && (a->name == sym::anonymous || !names.count(a->name));
    sh.head_variables = sh.head_variables && fresh;
    count_variables(a, names, sh.variables);
  }
  count_variables(clause.body, names, sh.variables);
  // Which arguments are variables met first there, and whether the
  // others evaluate without an effect.
  std::unordered_set<Symbol> met;
  sh.head_binds = clause.head.size() <= 64;
  for (size_t i = 0; i < clause.head.size() && sh.head_binds; ++i) {
    SyntaxTerm a = clause.head[i];
    if (a->kind == SyntaxNode::Kind::Var) {
      // A variable met before is a test, which may bind either side.
      if (a->name != sym::anonymous && met.count(a->name)) sh.head_binds = false;
      sh.first_variables |= uint64_t{1} << i;
    } else {
      sh.head_binds = evaluates_without_effect(a);
    }
    std::vector<SyntaxTerm> stack{a};
    while (!stack.empty()) {
      SyntaxTerm u = stack.back();
      stack.pop_back();
      if (u->kind == SyntaxNode::Kind::Var) met.insert(u->name);
      if (u->kind == SyntaxNode::Kind::Compound && !u->closed)
        for (SyntaxTerm b : u->args) stack.push_back(b);
    }
  }
  sh.head_lists = sh.head_pure && !sh.head_variables && head_of_lists(clause);
  sh.known = true;
  return sh;
}

// Whether matching the clause's head against the call fails for certain
// before it could bind a variable of the call, post a constraint, expand
// an array or have any other effect: then the clause can be left out of
// the disjunction, as its branch would fail at once. The head is walked
// in the order the unifier takes; the first step whose outcome depends
// on more than the two terms' shapes ends the walk without an answer.
bool head_fails(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& call,
                const Clause& clause, const ClauseShape& sh) {
  if (!sh.head_pure || sh.head_variables) return false;
  if (sh.head_lists) return lists_fail(ctx, s, call, clause);
  SmallVector<Symbol, 8> seen;  // head variables met so far: a second occurrence is a test
  SmallVector<std::pair<SyntaxTerm, const Term*>, 16> stack;
  for (size_t i = clause.head.size(); i-- > 0;) stack.push_back({clause.head[i], &call.arg(i)});
  while (!stack.empty()) {
    auto [h, v0] = stack.back();
    stack.pop_back();
    if (h->kind == SyntaxNode::Kind::Var) {
      if (h->name == sym::anonymous) continue;
      // Heads with many variables are matched in full rather than
      // searched here at a cost that grows with their square.
      if (seen.size() == 64 || std::find(seen.begin(), seen.end(), h->name) != seen.end()) return false;
      seen.push_back(h->name);
      continue;
    }
    const Term& v = deref_ref(s, *v0);
    if (v.is_var()) return false;
    switch (h->kind) {
      case SyntaxNode::Kind::Int:
        if (v.is_int()) {
          if (v.int_value() != h->value) return true;
          continue;
        }
        return !(v.is_compound() && is_zinc_expr(ctx, caches, s, v));
      case SyntaxNode::Kind::String:
        if (v.is_string() && v.string_value() == h->text()) continue;
        return true;
      default: break;
    }
    size_t k = h->args.size();
    if (k == 0) {
      // Constants, model variables and arrays stand for more than a name.
      if (ctx.constants.find(h->name) || ctx.declarations.find(h->name)) return false;
      if (v.is_atom() && v.name() == h->name) continue;
      return true;
    }
    if (is_zinc_operator(h->name, k)) return false;
    if (!v.is_compound()) return true;
    if (v.arity() == 0) return !(h->name == sym::dot && k == 2 && ctx.declarations.find(v.name()));
    if (v.name() != h->name || v.arity() != k) return true;
    for (size_t i = k; i-- > 0;) stack.push_back({h->args[i], &v.arg(i)});
  }
  return false;
}

// Whether the head argument h is plain data that the call's argument v
// has the shape of, down to head variables that occur nowhere before:
// then matching only binds those variables to parts of v, which `binds`
// receives in the order instantiation meets them ("_" with no value).
// Anything else (a variable seen before, a number or name that differs,
// a MiniZinc expression, a constant, an array) is left to unification.
bool match_data(const Context& ctx, const Substitution& s, SyntaxTerm h0, const Term& v0, const VariableTable& table,
                SmallVector<std::pair<Symbol, Term>, 8>& binds, SmallVector<std::pair<SyntaxTerm, Term>, 8>* tests) {
  binds.clear();
  if (tests) tests->clear();
  if (is_cell(h0) && cells_are_data() && list_pattern(h0)) return match_list(ctx, s, h0, v0, table, binds, tests);
  SmallVector<std::pair<SyntaxTerm, const Term*>, 16> stack;
  stack.push_back({h0, &v0});
  while (!stack.empty()) {
    auto [h, v1] = stack.back();
    stack.pop_back();
    const Term& v = deref_ref(s, *v1);
    switch (h->kind) {
      case SyntaxNode::Kind::Var:
        if (!bind_variable(h, v, table, binds, tests)) return false;
        continue;
      case SyntaxNode::Kind::Int:
        if (v.is_int() && v.int_value() == h->value) continue;
        return false;
      case SyntaxNode::Kind::String:
        if (v.is_string() && v.string_value() == h->text()) continue;
        return false;
      case SyntaxNode::Kind::Built:  // not in clauses; matched in full
        return false;
      case SyntaxNode::Kind::Compound: break;
    }
    size_t k = h->args.size();
    if (k == 0) {
      if (ctx.constants.find(h->name) || ctx.declarations.find(h->name)) return false;
      if (v.is_atom() && v.name() == h->name) continue;
      return false;
    }
    if (is_evaluated(h->name, k) || is_zinc_operator(h->name, k)) return false;
    if (!v.is_compound() || v.name() != h->name || v.arity() != k) return false;
    for (size_t i = k; i-- > 0;) stack.push_back({h->args[i], &v.arg(i)});
  }
  return true;
}

}  // namespace brimsel
