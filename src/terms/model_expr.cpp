/*
 * Works on the domains, declarations and expressions of the model. A multi-dimensional array is a
 * chain of Array nodes, one per index, which the domain functions walk down to the element. The
 * declaration table links each name's newest entry to the older ones, so that add hides a
 * declaration and remove uncovers it. of_value turns a term under a substitution into an
 * expression without logical variables, and the other functions order expressions or convert
 * lists, looping along list tails.
 */
#include "terms/model_expr.h"
#include "support/small_vector.h"

#include <algorithm>
#include <cstring>

#include "terms/printer.h"
#include "terms/value.h"

namespace brimsel {

std::pair<int64_t, int64_t> get_int(const SourcePosition& pos, const Domain& d) {
  const Domain* e = &d;
  while (e->kind == Domain::Kind::Array) e = e->element.get();
  if (e->kind == Domain::Kind::Bool) error_at(pos, "integer domain expected");
  return {e->lo, e->hi};
}

Domain Domain::array(const std::vector<std::pair<int64_t, int64_t>>& ranges, Domain element) {
  Domain d = std::move(element);
  // Building starts from the last index, so ranges 1..2 and 1..3 give an outer node 1..2 with
  // further_index false, holding a node 1..3 with it true. Without ranges the element comes back
  // unchanged.
  for (size_t i = ranges.size(); i-- > 0;) {
    d = array(ranges[i].first, ranges[i].second, std::move(d));
    d.further_index = i > 0;
  }
  return d;
}

size_t Domain::dimensions() const {
  if (kind != Kind::Array) return 0;
  size_t n = 1;
  // An array that is itself the element type has further_index false, so it ends the count instead
  // of adding a dimension.
  for (const Domain* e = element.get(); e->kind == Kind::Array && e->further_index; e = e->element.get()) ++n;
  return n;
}

const Domain* Domain::element_of(size_t indices) const {
  // Partial indexing gives null: a two-dimensional array has an element for two indices, not for
  // one.
  if (indices == 0 || dimensions() != indices) return nullptr;
  const Domain* e = this;
  for (size_t i = 0; i < indices; ++i) e = e->element.get();
  return e;
}

void output(Output& out, const Domain& d) {
  switch (d.kind) {
    case Domain::Kind::Bool: out.put("var bool"); return;
    case Domain::Kind::Range:
      out.put("var ");
      out.put_int(d.lo);
      out.put("..");
      out.put_int(d.hi);
      return;
    case Domain::Kind::Array: {
      out.put("array[");
      const Domain* e = &d;
      for (;;) {
        out.put_int(e->lo);
        out.put("..");
        out.put_int(e->hi);
        e = e->element.get();
        if (e->kind != Domain::Kind::Array || !e->further_index) break;
        out.put(", ");
      }
      out.put("] of ");
      output(out, *e);
      return;
    }
  }
}

void DeclarationTable::add(Symbol name, Domain d) {
  if (entries_.size() >= (uint32_t{1} << 31) - 1) fail("too many model variables");
  if (name >= newest_.size()) newest_.resize(std::max<size_t>(size_t{name} + 1, 2 * newest_.size()), 0);
  uint32_t& newest = newest_[name];
  // Positions are stored plus one, leaving 0 to mean no declaration. If a name's newest figure is
  // 3 and this entry becomes the fifth, older keeps 3 and newest becomes 5.
  entries_.push_back(Entry{std::move(d), name, newest, false});
  newest = static_cast<uint32_t>(entries_.size());
}

const Domain* DeclarationTable::find(Symbol name) const {
  if (name >= newest_.size() || newest_[name] == 0) return nullptr;
  return &entries_[newest_[name] - 1].domain;
}

void DeclarationTable::remove(Symbol name) {
  if (name >= newest_.size() || newest_[name] == 0) return;
  Entry& e = entries_[newest_[name] - 1];
  // The entry is marked rather than erased, because newest_ and older refer to entries by
  // position.
  e.removed = 1;
  newest_[name] = e.older;
}

namespace Value {

ModelExpr of_value(const Substitution& s, const Term& t0) {
  TermWalk walk(s, t0);
  Term t = deref(s, t0);
  if (t.closed()) return t;
  if (t.is_var()) error_at(t.pos(), "free variable unallowed");
  // Compound: lists are converted along their spine without recursion.
  SmallVector<Term, 8> cells;
  CycleCheck cycle;
  // A closed tail ends the loop early and is used as it stands, so only the cells before it are
  // rebuilt.
  while (t.is_compound(sym::dot, 2) && !t.closed()) {
    cycle.step(t);
    cells.push_back(t);
    t = deref(s, t.arg(1));
  }
  // Argument order: every head before the tail, so that the first unbound
  // variable of the list is the one reported.
  SmallVector<Term, 8> heads;
  for (const Term& c : cells) heads.push_back(of_value(s, c.arg(0)));
  Term result;
  if (t.is_var()) error_at(t.pos(), "free variable unallowed");
  if (t.closed()) {
    result = t;
  } else {
    SmallVector<Term, 8> args;
    for (const Term& a : t.args()) args.push_back(of_value(s, a));
    result = Term::make_compound(t.name(), args, t.pos());
  }
  for (size_t i = cells.size(); i-- > 0;) result = Term::make_compound(sym::dot, {heads[i], result}, cells[i].pos());
  return result;
}

int compare(const ModelExpr& a0, const ModelExpr& b0) {
  check_stack(a0.pos());
  Term a = a0, b = b0;
  for (;;) {
    if (a.same(b)) return 0;
    // The kind decides before the value does, so the integer 2 sorts before the float 1.5.
    auto rank = [](TermKind k) {
      switch (k) {
        case TermKind::Int: return 0;
        case TermKind::Float: return 1;
        case TermKind::String: return 2;
        case TermKind::Compound: return 3;
        case TermKind::Var: return 4;
      }
      return 4;
    };
    int ra = rank(a.kind()), rb = rank(b.kind());
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (a.kind()) {
      case TermKind::Int: return a.int_value() < b.int_value() ? -1 : a.int_value() > b.int_value() ? 1 : 0;
      case TermKind::Float: return a.float_value() < b.float_value() ? -1 : a.float_value() > b.float_value() ? 1 : 0;
      case TermKind::String:
        return a.string_value().compare(b.string_value()) < 0 ? -1 : a.string_value() == b.string_value() ? 0 : 1;
      case TermKind::Var: return a.var_id() < b.var_id() ? -1 : a.var_id() > b.var_id() ? 1 : 0;
      case TermKind::Compound: break;
    }
    // Names are ordered by their text, not their symbol numbers, and ahead of arity: f with three
    // arguments precedes g with one.
    if (a.name() != b.name()) {
      int c = symbol_name(a.name()).compare(symbol_name(b.name()));
      return c < 0 ? -1 : 1;
    }
    if (a.arity() != b.arity()) return a.arity() < b.arity() ? -1 : 1;
    size_t n = a.arity();
    if (n == 0) return 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      int c = compare(a.arg(i), b.arg(i));
      if (c != 0) return c;
    }
    // The last argument (a list tail) is compared in the loop.
    Term na = a.arg(n - 1), nb = b.arg(n - 1);
    a = na;
    b = nb;
  }
}

std::vector<ModelExpr> to_list(const ModelExpr& e) {
  std::vector<ModelExpr> out;
  Term t = e;
  while (t.is_compound(sym::dot, 2)) {
    out.push_back(t.arg(0));
    Term next = t.arg(1);
    t = next;
  }
  // Only nil may end the list; any other tail is an error reported at the tail's own position.
  if (!t.is_atom(sym::nil)) error_at(t.pos(), "list expected");
  return out;
}

ModelExpr of_list(const SourcePosition& pos, const std::vector<ModelExpr>& elements) {
  Term list = Term::make_atom(sym::nil, pos);
  // Cells are made from the last element back, each around the list built so far; no elements
  // leave just nil.
  for (size_t i = elements.size(); i-- > 0;) list = Term::make_compound(sym::dot, {elements[i], list}, pos);
  return list;
}

}  // namespace Value

}  // namespace brimsel
