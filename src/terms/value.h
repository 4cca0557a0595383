// The operations on run-time terms: dereferencing under a substitution,
// groundness, conversions, instantiation of syntax terms, wake flags and the
// generated model variable names.
//
// Walks along list tails are loops; nested arguments recurse under the
// stack guard, and a list whose tail leads back to itself (possible only
// through a binding, since nodes never point to younger nodes) is reported
// as a cyclic term.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/small_vector.h"
#include "support/stack_guard.h"
#include "reader/syntax_term.h"
#include "terms/context.h"

namespace brimsel {

/// Detects a cycle along a sequence of list cells (Brent's method).
class CycleCheck {
 public:
  void step(const Term& cell) {
    if (cell.node() == saved_) error_at(cell.pos(), "cyclic term");
    if (++steps_ == power_) {
      saved_ = cell.node();
      power_ *= 2;
      steps_ = 0;
    }
  }

 private:
  const TermNode* saved_ = nullptr;
  size_t power_ = 1;
  size_t steps_ = 0;
};

/// Guards one level of a recursive walk over a term under a substitution.
/// Besides the stack check, it counts how deep the walk is; each time the
/// depth doubles past a few thousand levels, the term below is checked for
/// a cycle (a variable bound to a term that contains it), so a cyclic term
/// is reported at once instead of after the stack is exhausted. Legitimate
/// deep terms pay for a logarithmic number of linear checks.
class TermWalk {
 public:
  TermWalk(const Substitution& s, const Term& t) {
    check_stack(t.pos());
    RunState::Walk& w = run_state().walk;
    if (w.depth++ == 0) {
      w.root_subst = &s;
      w.root = t.node();
    }
    if (w.depth >= w.next_check) {
      try {
        check(s, t);
      } catch (...) {
        leave();  // no destructor runs for a constructor that throws
        throw;
      }
    }
  }
  TermWalk(const TermWalk&) = delete;
  TermWalk& operator=(const TermWalk&) = delete;
  ~TermWalk() { leave(); }

  /// How deep the walks running now are (zero between walks).
  static size_t active_depth() { return run_state().walk.depth; }
  /// Whether a walk started now, one level below the deepest running
  /// one, would check for a cycle. While it would not, such a walk has no
  /// effect but its stack check, and a walk of leaves may be left out.
  static bool next_would_check() {
    const RunState::Walk& w = run_state().walk;
    return w.depth + 1 >= w.next_check;
  }

 private:
  // Checks the term where the walk is now and the one it started from: an
  // endless descent passes through a cycle reachable from the start.
  static void check(const Substitution& s, const Term& t);
  static void leave() {
    RunState::Walk& w = run_state().walk;
    if (--w.depth == 0) {
      w.next_check = RunState::Walk::first_check;
      w.root_subst = nullptr;
      w.root = nullptr;
    }
  }
};

/// Source variable names to the variables standing for them in one scope.
/// A clause has a handful of variables, kept inline and searched in order;
/// a scope with many more is indexed, so that looking names up stays
/// constant time.
class VariableTable {
 public:
  const Term* find(Symbol name) const {
    if (!index_.empty()) {
      auto it = index_.find(name);
      return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& [n, t] : entries_)
      if (n == name) return &t;
    return nullptr;
  }
  void add(Symbol name, Term t) {
    entries_.push_back({name, std::move(t)});
    if (!index_.empty()) {
      index_.emplace(name, entries_.size() - 1);
    } else if (entries_.size() > indexed_from) {
      for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

 private:
  static constexpr size_t indexed_from = 32;
  SmallVector<std::pair<Symbol, Term>, 8> entries_;
  std::unordered_map<Symbol, size_t> index_;
};

namespace Value {

Term fresh(Context& ctx, const SourcePosition& pos);

inline Term deref(const Substitution& s, Term t) {
  while (t.is_var()) {
    const Term* b = s.find(t.var_id());
    if (!b) break;
    t = *b;
  }
  return t;
}

/// As deref, without making a handle: t itself or a term the substitution
/// holds, valid while both are. Hot walks over terms use it to leave the
/// reference counts alone.
inline const Term& deref_ref(const Substitution& s, const Term& t) {
  const Term* r = &t;
  while (r->is_var()) {
    const Term* b = s.find(r->var_id());
    if (!b) break;
    r = b;
  }
  return *r;
}
const Term& deref_ref(const Substitution& s, Term&& t) = delete;

bool ground(const Substitution& s, const Term& t);

/// Questions about an open term of at most this many parts (a call, a
/// subscript of bound indices, a clause head's list pattern) are answered
/// by walking it, for less than the facts kept for open terms cost to look
/// up and to note. Only the term asked about is so: the parts of a larger
/// one are noted as before, or the facts of the larger one, which rest on
/// those of its parts, would go at the next binding.
constexpr size_t small_term_parts = 32;

/// Walks t under s in preorder, as far as the bound terms go, while it has
/// at most `limit` parts: `visit` sees each part (a number, a variable left
/// unbound, a closed term or an open compound, whose arguments come next)
/// and ends the walk by returning false. Gives what `visit` returned last,
/// or nothing when the walk would take more than `limit` parts.
template <class Visit>
std::optional<bool> walk_small(const Substitution& s, const Term& t, size_t limit, Visit&& visit) {
  SmallVector<const Term*, 16> pending;
  pending.push_back(&t);
  size_t walked = 0;
  while (!pending.empty()) {
    if (++walked > limit) return std::nullopt;
    const Term& u = deref_ref(s, *pending.back());
    pending.pop_back();
    if (!visit(u)) return false;
    if (!u.is_compound() || u.closed()) continue;
    for (size_t i = u.arity(); i-- > 0;) pending.push_back(&u.arg(i));
  }
  return true;
}

/// Whether t is an open compound of at most small_term_parts parts under s.
inline bool small_open_compound(const Substitution& s, const Term& t) {
  const Term& d = deref_ref(s, t);
  return d.is_compound() && !d.closed() && walk_small(s, d, small_term_parts, [](const Term&) { return true; });
}
/// Stops with "cyclic term" when a variable of t is bound, through the
/// substitution, to a term that contains it.
void check_acyclic(const Substitution& s, const Term& t);
Term deep_deref(const Substitution& s, const Term& t);

inline Term of_atom(const SourcePosition& pos, Symbol name) { return Term::make_atom(name, pos); }
inline Term of_bool(const SourcePosition& pos, bool b) { return of_atom(pos, b ? sym::true_ : sym::false_); }

std::optional<Symbol> to_atom_conv(const Substitution& s, const Term& t);
Symbol to_atom(const Substitution& s, const Term& t);
std::optional<int64_t> to_int_conv(const Substitution& s, const Term& t);
int64_t to_int(const Substitution& s, const Term& t);
std::optional<double> to_float_conv(const Substitution& s, const Term& t);
double to_float(const Substitution& s, const Term& t);

/// Returns how many registrations it made.
size_t mark(WakeFlag* flag, const Substitution& s, const Term& t);
inline void wake_up(std::span<WakeFlag* const> watchers) {
  for (WakeFlag* f : watchers) *f = true;
}

/// The next generated model variable name, "X%d".
Symbol fresh_var(Context& ctx);
/// Whether a name is of the kind fresh_var makes: it begins with X (source
/// programs cannot declare such names).
inline bool is_generated_name(Symbol name) {
  const std::string& n = symbol_name(name);
  return !n.empty() && n[0] == 'X';
}

/// Instantiates a syntax term: each source variable of the scope becomes one
/// fresh variable, each "_" a new one.
Term eval(Context& ctx, VariableTable& table, SyntaxTerm st);

}  // namespace Value

}  // namespace brimsel
