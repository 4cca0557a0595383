#include "terms/open_terms.h"

#include <algorithm>

#include "terms/value.h"

namespace brimsel {

namespace {
// At most this many new bindings are followed one by one; a substitution
// further on starts the table afresh.
constexpr size_t followed_bindings = 32;
}  // namespace

OpenTerms::Facts& OpenTerms::entry(const Substitution& s, const Term& t) {
  follow(s);
  auto found = entries_.find(t.node());
  if (found != entries_.end()) return found->second;
  if (entries_.size() >= sweep_at_) sweep();
  Facts& f = entries_.try_emplace(t.node()).first->second;
  f.term = t;
  // What the facts rest on: each argument leads, under the substitution,
  // to a number, a closed term, an unbound variable or an open term; the
  // last two are noted, an open term by its own entry.
  f.noted = t.is_compound();
  if (f.noted) {
    for (const Term& a : t.args()) {
      Term d = Value::deref(subst_, a);
      if (d.is_var()) {
        watchers_.emplace(d.var_id(), t.node());
      } else if (d.is_compound() && !d.closed()) {
        auto below = entries_.find(d.node());
        if (below == entries_.end() || !below->second.noted) {
          f.noted = false;
          break;
        }
        Facts& b = below->second;
        if (!b.dependent) {
          b.dependent = t.node();
        } else {
          b.more_dependents.push_back(t.node());
        }
      }
    }
  }
  if (!f.noted) unnoted_.push_back(t.node());
  return f;
}

void OpenTerms::follow(const Substitution& s) {
  if (s.same(subst_)) return;
  if (entries_.empty()) {
    reset(s);
    return;
  }
  if (!s.extends(subst_, followed_bindings, added_)) {
    reset(s);
    return;
  }
  for (const TermNode* n : unnoted_) drop(n);
  unnoted_.clear();
  for (uint64_t id : added_) {
    auto [from, to] = watchers_.equal_range(id);
    if (from == to) continue;
    resting_.clear();
    for (auto w = from; w != to; ++w) resting_.push_back(w->second);
    watchers_.erase(from, to);
    for (const TermNode* n : resting_) drop(n);
  }
  subst_ = s;
}

void OpenTerms::drop(const TermNode* n) {
  // Registrations of entries that are gone are left where they are: at
  // worst they take out a later entry at the same address a step early.
  work_.clear();
  work_.push_back(n);
  while (!work_.empty()) {
    const TermNode* m = work_.back();
    work_.pop_back();
    auto it = entries_.find(m);
    if (it == entries_.end()) continue;
    if (it->second.dependent) work_.push_back(it->second.dependent);
    for (const TermNode* d : it->second.more_dependents) work_.push_back(d);
    entries_.erase(it);
  }
}

// Clearing costs as much as a table has buckets: a table that grew large
// once is let go instead, or a run that starts afresh at every step would
// pay for its largest table each time.
template <class Table>
static void empty_out(Table& table) {
  if (table.bucket_count() > 1024) {
    table = {};
  } else {
    table.clear();
  }
}

void OpenTerms::reset(const Substitution& s) {
  empty_out(entries_);
  empty_out(watchers_);
  unnoted_.clear();
  sweep_at_ = first_sweep;
  subst_ = s;
}

void OpenTerms::sweep() {
  // A term that only the table holds cannot be asked about again. Its
  // entry goes, and so do the notes of entries that are gone; what a
  // term let go here frees is found by the next sweep.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.term.node()->refs() == 1) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  auto gone = [&](const TermNode* n) { return !entries_.contains(n); };
  for (auto it = watchers_.begin(); it != watchers_.end();) it = gone(it->second) ? watchers_.erase(it) : std::next(it);
  for (auto& [node, facts] : entries_) {
    if (facts.dependent && gone(facts.dependent)) facts.dependent = nullptr;
    std::erase_if(facts.more_dependents, gone);
  }
  std::erase_if(unnoted_, gone);
  sweep_at_ = std::max(first_sweep, 2 * entries_.size());
}

}  // namespace brimsel
