/*
 * Finds out whether a variable reached by a choice's continuation was bound while that choice was
 * open. Opening only pushes a level with its substitution; walking the continuation to leave flags
 * on variables waits until wake meets a variable old enough to be in it. wake lowers low_, and
 * close compares that with the level it pops, so opens and closes must pair up like a stack.
 */
#include "terms/choices.h"

#include "terms/value.h"

namespace brimsel {

OpenChoices::Choice* OpenChoices::open(const Term& continuation, const Substitution& s, uint64_t newest) {
  Choice* c = &choices_.emplace_back();
  c->level = static_cast<uint32_t>(stack_.size());
  stack_.push_back(Level{c, continuation, s, newest, low_, bound_.size(), false});
  unregistered_.push_back(c->level);
  low_ = none;
  return c;
}

bool OpenChoices::close() {
  Level& top = stack_.back();
  uint32_t level = top.choice->level;
  if (!unregistered_.empty() && unregistered_.back() == level) unregistered_.pop_back();
  // If level 2 closes with low_ at 1, it was woken and the 1 is handed down, so level 1 reports it
  // too. With low_ at 2, only level 2 was woken, and the figure saved at its opening is restored.
  bool woken = low_ <= level;
  top.choice->flag = woken;
  top.choice->open = false;
  // Wakes of enclosing levels stay for them to see.
  low_ = std::min(top.low, low_ < level ? low_ : none);
  stack_.pop_back();
  if (stack_.empty()) bound_.clear();
  return woken;
}

void OpenChoices::wake(const Term& var) {
  uint64_t id = var.var_id();
  if (!unregistered_.empty() && stack_[unregistered_.back()].newest >= id) {
    // The variable is old enough to be watched by the choices opened
    // after it: they register now, the outermost first, so that each
    // finds what the ones below it watch.
    size_t k = unregistered_.size();
    while (k > 0 && stack_[unregistered_[k - 1]].newest >= id) --k;
    // With pending levels whose newest is 5, 9 and 12, binding variable 7 stops k at 1: the last
    // two register and the first stays pending.
    for (size_t j = k; j < unregistered_.size(); ++j) register_level(unregistered_[j]);
    unregistered_.resize(k);
  }
  // Fetched after the registrations above, since they may add to this very list.
  std::vector<WakeFlag*>* list = var.watcher_list();
  if (!list || list->empty()) return;
  uint32_t lowest = none;
  size_t kept = 0;
  for (WakeFlag* f : *list) {
    const Choice* c = of(f);
    if (!c->open) continue;
    lowest = std::min(lowest, c->level);
    (*list)[kept++] = f;
  }
  list->resize(kept);
  if (lowest == none) return;
  low_ = std::min(low_, lowest);
  bound_.push_back(Bound{var, lowest});
}

bool OpenChoices::watched_below(std::vector<WakeFlag*>* list, uint32_t level) {
  if (!list) return false;
  while (!list->empty() && !of(list->back())->open) list->pop_back();
  for (WakeFlag* f : *list)
    if (of(f)->open && of(f)->level < level) return true;
  return false;
}

void OpenChoices::register_level(size_t i) {
  Level& lv = stack_[i];
  if (lv.registered) return;
  uint32_t level = static_cast<uint32_t>(i);
  WakeFlag* flag = &lv.choice->flag;
  const TermNode* settled = i > 0 ? stack_[i - 1].continuation.node() : nullptr;
  watch(flag, level, lv.subst, lv.continuation, settled);
  if (i > 0) {
    // What the enclosing choice's variables were bound to between the
    // openings of the two, in the branch this one was opened in.
    for (size_t b = stack_[i - 1].bound; b < lv.bound; ++b)
      if (bound_[b].level < level)
        if (const Term* value = lv.subst.find(bound_[b].var.var_id())) watch(flag, level, lv.subst, *value, nullptr);
  }
  lv.registered = true;
  // A level registers once, so the substitution is not needed again.
  lv.subst = Substitution();
}

void OpenChoices::watch(WakeFlag* flag, uint32_t level, const Substitution& s, const Term& t0,
                        const TermNode* settled) {
  TermWalk walk(s, t0);
  CycleCheck cycle;
  const Term* t = &Value::deref_ref(s, t0);
  for (;;) {
    if (t->node() == settled) return;
    if (t->is_var()) {
      // A wake counts for every open level from the lowest watcher up, so another flag here would
      // add nothing.
      if (watched_below(t->watcher_list(), level)) return;
      t->add_watcher(flag);
      ++registrations_;
      return;
    }
    if (!t->is_compound() || t->closed() || t->arity() == 0) return;
    cycle.step(*t);
    size_t n = t->arity();
    // Only the leading arguments recurse; the loop follows the last, so a long list does not
    // deepen the stack.
    for (size_t i = 0; i + 1 < n; ++i) watch(flag, level, s, t->arg(i), settled);
    t = &Value::deref_ref(s, t->arg(n - 1));
  }
}

}  // namespace brimsel
