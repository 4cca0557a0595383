#include "evaluator/shape_hash.h"

#include <optional>

#include "evaluator/unify.h"
#include "support/chunked_stack.h"
#include "terms/value.h"

namespace brimsel {

namespace {

using Value::deref_ref;

// The hash of a compound from the hashes of its arguments (the last one given).
uint64_t compound_hash(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t,
                       uint64_t last) {
  uint64_t h = combine(t.name(), t.arity());
  for (size_t i = 0; i + 1 < t.arity(); ++i) h = combine(h, shape_hash(ctx, caches, s, t.arg(i)));
  return combine(h, last);
}

uint64_t remember(const Term& t, uint64_t h) {
  if (t.arity() == 0) return h;
  auto* n = const_cast<TermNode*>(t.node());
  n->value().hash = h;
  n->set_flags(TermNode::hash_flag);
  return h;
}

// The hash of a compound none of whose arguments is a compound under s,
// when it keeps none and is no MiniZinc operator: nothing otherwise.
std::optional<uint64_t> flat_hash(const Substitution& s, const Term& t) {
  if (!t.is_compound() || t.arity() == 0 || kept_hash(t) || is_zinc_operator(t.name(), t.arity())) return std::nullopt;
  uint64_t h = combine(t.name(), t.arity());
  for (const Term& a : t.args()) {
    const Term& d = deref_ref(s, a);
    if (d.is_compound()) return std::nullopt;
    h = combine(h, leaf_hash(d));
  }
  return h;
}

}  // namespace

uint64_t shape_hash(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t0,
                    bool keep_root) {
  if (!t0.is_compound() && !t0.is_var()) return leaf_hash(t0);
  // A compound of variables and numbers (the call of a loop over
  // integers) hashes from them at once, as the walk below would.
  if (ctx.shortcuts.on(Shortcut::flat_shape_hashes) && !TermWalk::next_would_check())
    if (std::optional<uint64_t> h = flat_hash(s, deref_ref(s, t0))) {
      const Term& d = deref_ref(s, t0);
      if (d.closed()) {
        remember(d, *h);
      } else if (keep_root && ctx.shortcuts.on(Shortcut::open_term_facts)) {
        caches.open_terms.set_hash(s, d, *h);
      }
      return *h;
    }
  TermWalk walk(s, t0);
  // Along the last argument (a list tail, typically) with a loop; closed
  // terms keep their hash. The terms walked are held by t0 and s.
  const Term* t = &deref_ref(s, t0);
  SmallChunkedStack<const Term*, 8> spine;
  CycleCheck cycle;
  bool facts = ctx.shortcuts.on(Shortcut::open_term_facts);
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
    if (!t->closed() && facts)
      if (std::optional<uint64_t> known = caches.open_terms.hash(s, *t)) {
        h = *known;
        break;
      }
    if (is_zinc_expr(ctx, caches, s, *t)) {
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
    h = compound_hash(ctx, caches, s, cell, h);
    if (cell.closed()) {
      remember(cell, h);
    } else if ((i > 0 || keep_root) && facts) {
      caches.open_terms.set_hash(s, cell, h);
    }
  }
  return h;
}

}  // namespace brimsel
