#include "terms/printer.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader/operators.h"
#include "reader/run_state.h"
#include "terms/context.h"
#include "terms/value.h"

namespace brimsel {

namespace Value {

const OperatorTable& printer_operators() {
  RunState& run = run_state();
  if (!run.printer_operators) run.printer_operators = std::make_unique<const OperatorTable>(create_op_table());
  return *run.printer_operators;
}

namespace {

constexpr int top_bound = 1300;

// A float that is not finite has no MiniZinc form, and the model must not
// carry one. Traces and print/1 show such floats as the C library does.
template <bool Model>
void put_float(Output& out, double f, const SourcePosition& pos) {
  if (Model && !std::isfinite(f))
    error_at(pos, std::string("the float value `") +
                      (std::isnan(f) ? "nan"
                       : f > 0       ? "inf"
                                     : "-inf") +
                      "' is not finite and cannot be written to the model");
  char text[512];
  int n = std::snprintf(text, sizeof text, "%f", f);
  out.put(std::string_view(text, static_cast<size_t>(n)));
}

// The printer, instantiated for a term under a substitution, and for a
// closed term, which needs no dereferencing, no cycle checks and no copies
// of the handles it walks (the whole model is printed this way). A walk
// under a substitution switches to the closed one at every closed subterm.
// Each comes twice more: for a model expression, and for any other text.
template <bool Closed, bool Model>
class Printer {
 public:
  static void print(const Substitution& s, int bound, Output& out, const Term& t0) {
    Guard walk(s, t0);
    spend(t0.pos());
    Term held;
    const Term& t = Closed ? t0 : (held = deref(s, t0));
    switch (t.kind()) {
      case TermKind::Var:
        out.put('_');
        out.put_int(static_cast<long long>(t.var_id()));
        return;
      case TermKind::Int: out.put_int(t.int_value()); return;
      case TermKind::Float: put_float<Model>(out, t.float_value(), t.pos()); return;
      case TermKind::String: out.put(t.string_value()); return;
      case TermKind::Compound: break;
    }
    Symbol n = t.name();
    size_t k = t.arity();
    const std::string& name = symbol_name(n);
    if (k == 0) {
      out.put(name);
      return;
    }
    if (n == sym::minus && k == 1) {
      bool paren = bound > 100;
      if (paren) out.put('(');
      out.put('-');
      sub(s, 100, out, t.arg(0));
      if (paren) out.put(')');
      return;
    }
    if (n == sym::dot && k == 2) {
      out.put('[');
      sub(s, top_bound, out, t.arg(0));
      list_tail(s, out, t.arg(1));
      out.put(']');
      return;
    }
    if (n == sym::nil) {
      sub(s, top_bound, out, t.arg(0));
      out.put('[');
      if (k >= 2) sub(s, top_bound, out, t.arg(1));
      for (size_t i = 2; i < k; ++i) {
        out.put(", ");
        sub(s, 999, out, t.arg(i));
      }
      out.put(']');
      return;
    }
    if (n == sym::matrix && k == 1) {
      out.put('[');
      matrix_rows(s, out, t.arg(0));
      out.put("|]");
      return;
    }
    const OperatorTable& ops = printer_operators();
    if (k == 1) {
      if (auto e = ops.prefix(n)) {
        int q = e->priority;
        bool paren = bound < q;
        if (paren) out.put('(');
        out.put(name);
        out.put(' ');
        sub(s, e->kind == OpKind::fy ? q : q - 1, out, t.arg(0));
        if (paren) out.put(')');
        return;
      }
    }
    if (k == 2) {
      auto e = ops.infix(n);
      if (e && !is_postfix(e->kind)) {
        int q = e->priority;
        bool paren = bound < q;
        int left = (e->kind == OpKind::yfx || e->kind == OpKind::yfy) ? q : q - 1;
        int right = (e->kind == OpKind::xfy || e->kind == OpKind::yfy) ? q : q - 1;
        if (n == sym::arrow) {
          if (is_implication(s, t.arg(0))) left = q - 1;
          if (is_implication(s, t.arg(1))) right = q - 1;
        }
        if (paren) out.put('(');
        if (Closed && left == q && n != sym::arrow && t.arg(0).is_compound(n, 2)) {
          left_chain(s, out, t, q, right);
        } else if (Closed && right == q && n != sym::arrow && t.arg(1).is_compound(n, 2)) {
          right_chain(s, out, t, left, q);
        } else {
          sub(s, left, out, t.arg(0));
          infix_name(out, n, name);
          sub(s, right, out, t.arg(1));
        }
        if (paren) out.put(')');
        return;
      }
    }
    out.put(name);
    out.put('(');
    for (size_t i = 0; i < k; ++i) {
      if (i) out.put(", ");
      sub(s, top_bound, out, t.arg(i));
    }
    out.put(')');
  }

 private:
  // A compound printed is a step of the budget of a PrintBudget, if one is alive.
  static void spend(const SourcePosition& pos) {
    if (const Context* budget = run_state().print_budget) budget->step(pos);
  }

  // A closed term holds no variable and so no cycle: its walk only guards
  // the stack.
  struct StackGuard {
    StackGuard(const Substitution&, const Term& t) { check_stack(t.pos()); }
  };
  using Guard = std::conditional_t<Closed, StackGuard, TermWalk>;

  static void sub(const Substitution& s, int bound, Output& out, const Term& t) {
    if (Closed || t.closed()) {
      // Numbers and names, most of the leaves of a model, are written at
      // once: they need neither the stack guard nor the operator tables.
      if (t.is_int()) {
        out.put_int(t.int_value());
        return;
      }
      if (t.is_atom()) {
        out.put(symbol_name(t.name()));
        return;
      }
      Printer<true, Model>::print(s, bound, out, t);
    } else {
      Printer<false, Model>::print(s, bound, out, t);
    }
  }

  static void infix_name(Output& out, Symbol n, const std::string& name) {
    if (n == sym::dotdot) {
      out.put("..");
    } else if (n == sym::colon) {
      out.put(": ");
    } else if (n == sym::comma) {
      out.put(", ");
    } else {
      out.put(' ');
      out.put(name);
      out.put(' ');
    }
  }

  // A closed chain of one operator that takes no parentheses on the side
  // it nests on, ((x - y) - z) - ... or x + (y + (z + ...)) as a long sum
  // built by a recursion is, is written by a loop along that side rather
  // than a call per operand (a sum of 200,000 terms nested as deep). Each
  // inner operation is counted against the budget where the recursion
  // would count it.
  static void left_chain(const Substitution& s, Output& out, const Term& t, int q, int right) {
    Symbol n = t.name();
    const std::string& name = symbol_name(n);
    std::vector<const Term*> spine{&t};
    const Term* leftmost = &t.arg(0);
    while (leftmost->is_compound(n, 2)) {
      spend(leftmost->pos());
      spine.push_back(leftmost);
      leftmost = &leftmost->arg(0);
    }
    sub(s, q, out, *leftmost);
    for (size_t i = spine.size(); i-- > 0;) {
      infix_name(out, n, name);
      sub(s, right, out, spine[i]->arg(1));
    }
  }

  static void right_chain(const Substitution& s, Output& out, const Term& t, int left, int q) {
    Symbol n = t.name();
    const std::string& name = symbol_name(n);
    for (const Term* node = &t;;) {
      sub(s, left, out, node->arg(0));
      infix_name(out, n, name);
      const Term& r = node->arg(1);
      if (!r.is_compound(n, 2)) {
        sub(s, q, out, r);
        return;
      }
      spend(r.pos());
      node = &r;
    }
  }

  // An operand may be a variable bound to an implication, so the open printer looks through the
  // binding first.
  static bool is_implication(const Substitution& s, const Term& t) {
    if constexpr (Closed) return t.is_compound(sym::arrow, 2);
    return deref(s, t).is_compound(sym::arrow, 2);
  }

  // The closed printer walks through references: it takes no reference
  // on what it prints, so several threads may print shared terms at once.
  using Cursor = std::conditional_t<Closed, const Term*, Term>;
  static const Term& at(const Term* t) { return *t; }
  static const Term& at(const Term& t) { return t; }
  static Cursor cursor(const Term& t) {
    if constexpr (Closed) {
      return &t;
    } else {
      return t;
    }
  }

  static void list_tail(const Substitution& s, Output& out, const Term& first) {
    // The loop passes from cell to cell without entering `print`, so its guard does not see them;
    // the cells are checked here instead.
    CycleCheck cycle;
    Cursor tail = cursor(first);
    for (;;) {
      if constexpr (!Closed) tail = deref(s, tail);
      const Term& t = at(tail);
      if (t.is_compound(sym::dot, 2)) {
        cycle.step(t);
        out.put(", ");
        sub(s, 999, out, t.arg(0));
        // In the open printer t refers to tail itself, so it must not be used as the old cell
        // after this assignment.
        tail = cursor(t.arg(1));
        continue;
      }
      if (t.is_atom(sym::nil)) return;
      // A tail that is neither a cell nor the empty list ends the text: an unbound variable 7
      // after a gives [a | _7].
      out.put(" | ");
      sub(s, top_bound, out, t);
      return;
    }
  }

  static void matrix_rows(const Substitution& s, Output& out, const Term& first) {
    CycleCheck cycle;
    Cursor rows = cursor(first);
    for (;;) {
      const Term& r = at(rows);
      if (r.is_atom(sym::nil)) return;
      if (!r.is_compound(sym::dot, 2) || !r.arg(0).is_compound(sym::dot, 2)) error_at(r.pos(), "Ill-formed matrix");
      cycle.step(r);
      const Term& row = r.arg(0);
      out.put("| ");
      sub(s, top_bound, out, row.arg(0));
      list_tail(s, out, row.arg(1));
      out.put(' ');
      rows = cursor(r.arg(1));
    }
  }
};

}  // namespace

void output(const Substitution& s, Output& out, const Term& t) { output_prec(s, top_bound, out, t); }

namespace {
template <bool Model>
void print(const Substitution& s, int bound, Output& out, const Term& t) {
  if (t.closed()) {
    Printer<true, Model>::print(s, bound, out, t);
  } else {
    Printer<false, Model>::print(s, bound, out, t);
  }
}
}  // namespace

void output_prec(const Substitution& s, int bound, Output& out, const Term& t) { print<false>(s, bound, out, t); }

}  // namespace Value

PrintBudget::PrintBudget(const Context& ctx) : outer_(std::exchange(run_state().print_budget, &ctx)) {}
PrintBudget::~PrintBudget() { run_state().print_budget = outer_; }

void output(Output& out, const ModelExpr& e) { Value::print<true>(Substitution(), Value::top_bound, out, e); }

std::string to_string(const Substitution& s, const Term& t) {
  Output out;
  Value::output(s, out, t);
  return out.text();
}

}  // namespace brimsel
