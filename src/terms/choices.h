// The choices (disjunctions) being evaluated now, and what binding a
// variable they watch tells them.
//
// A choice watches the unbound variables of its continuation: if one of
// them is bound while its branches run, the branches stay separate
// answers; otherwise the choice closes where it stands. Choices nest, the
// evaluation being depth first, so the open ones form a stack, and the
// continuation of an inner choice ends with the continuation of the
// enclosing one (the very same term). Two facts make the watching cheap:
//
// - A variable that an open choice watches, and that is still unbound, is
//   in the continuation of every choice opened inside it (its
//   continuation ends with the outer one's, and bindings only add to what
//   a term reaches). Binding it therefore wakes that choice and all the
//   open choices above it. A variable keeps the choices that watch it, and
//   a choice registers itself only on variables that no open choice
//   watches yet: nested choices share the registrations.
// - The continuation of the enclosing choice reaches the unbound
//   variables it reached when that choice was opened, all of them watched,
//   and what the variables it watched were bound to since. Binding a
//   watched variable is noted; a new choice walks its own continuation
//   down to the enclosing one's, and then the values of the variables
//   noted since the enclosing choice was opened that the substitution of
//   the moment binds (a note from a branch given up finds its variable
//   unbound).
//
// Waking is lazy: `low` is the lowest level woken since the innermost
// choice was opened; a level's own figure is handed down when it closes.
// Registrations of closed choices are dropped as they are met.
#pragma once

#include <cstdint>
#include <algorithm>
#include <deque>
#include <vector>

#include "terms/term.h"

namespace brimsel {

class OpenChoices {
 public:
  /// One choice: its flag comes first, so that the flag pointers that
  /// variables keep lead back to it.
  struct Choice {
    WakeFlag flag = false;  // set when it closes, if it was woken
    bool open = true;
    uint32_t level = 0;  // its place in the stack, from 0
  };

  /// Opens a choice whose continuation is `continuation`.
  Choice* open(const TermNode* continuation) {
    Choice* c = &choices_.emplace_back();
    c->level = static_cast<uint32_t>(stack_.size());
    stack_.push_back(Level{c, continuation, low_, bound_.size()});
    low_ = none;
    return c;
  }

  /// Closes the innermost choice; returns whether a variable it watches
  /// was bound while it was open.
  bool close() {
    Level top = stack_.back();
    stack_.pop_back();
    uint32_t level = top.choice->level;
    bool woken = low_ <= level;
    top.choice->flag = woken;
    top.choice->open = false;
    // Wakes of enclosing levels stay for them to see.
    low_ = std::min(top.low, low_ < level ? low_ : none);
    if (stack_.empty()) bound_.clear();
    return woken;
  }

  /// Where a choice opened now stops walking its continuation: the
  /// continuation of the innermost open choice (null when there is none).
  const TermNode* settled_continuation() const { return stack_.empty() ? nullptr : stack_.back().continuation; }

  /// A watched variable bound while choices were open, and the lowest
  /// level that watched it then.
  struct Bound {
    Term var;
    uint32_t level;
  };

  /// Calls f on each variable that the innermost open choice or one
  /// enclosing it watched and that was bound, in any branch, since that
  /// choice was opened. (A variable that only choices opened and closed
  /// since then watched belongs to their continuations, which may hold
  /// more than the innermost one's.)
  template <class F>
  void for_each_bound_since(F&& f) const {
    if (stack_.empty()) return;
    uint32_t level = static_cast<uint32_t>(stack_.size() - 1);
    for (size_t i = stack_.back().bound; i < bound_.size(); ++i)
      if (bound_[i].level <= level) f(bound_[i].var);
  }

  /// Whether an open choice watches a variable with these registrations;
  /// drops registrations of closed choices at the end of the list.
  static bool watched(std::vector<WakeFlag*>* list) {
    if (!list) return false;
    while (!list->empty() && !of(list->back())->open) list->pop_back();
    return !list->empty();
  }

  /// A variable is bound: the open choices that watch it, and all above
  /// them, are woken. Registrations of closed choices are dropped.
  void wake(const Term& var) {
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

  bool empty() const { return stack_.empty(); }

 private:
  static constexpr uint32_t none = UINT32_MAX;

  struct Level {
    Choice* choice;
    const TermNode* continuation;
    uint32_t low;  // `low_` when it was opened
    size_t bound;  // the size of `bound_` when it was opened
  };

  static const Choice* of(WakeFlag* f) { return reinterpret_cast<const Choice*>(f); }

  std::deque<Choice> choices_;  // stable addresses; variables may keep them after they close
  std::vector<Level> stack_;
  uint32_t low_ = none;
  std::vector<Bound> bound_;  // oldest first
};

}  // namespace brimsel
