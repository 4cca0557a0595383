// The choices (disjunctions) being evaluated now, and what binding a
// variable they watch tells them.
//
// A choice watches the unbound variables of its continuation: if one of
// them is bound while its branches run, the branches stay separate
// answers; otherwise the choice closes where it stands. Choices nest, the
// evaluation being depth first, so the open ones form a stack, and the
// continuation of an inner choice ends with the continuation of the
// enclosing one (the very same term). Three facts make the watching cheap:
//
// - A variable that an open choice watches, and that is still unbound, is
//   in the continuation of every choice opened inside it (its
//   continuation ends with the outer one's, and bindings only add to what
//   a term reaches). Binding it therefore wakes that choice and all the
//   open choices above it. A variable keeps the choices that watch it, and
//   a choice registers itself only on variables that no choice below it
//   watches: nested choices share the registrations.
// - The continuation of the enclosing choice reaches the unbound
//   variables it reached when that choice was opened, all of them watched,
//   and what the variables it watched were bound to since. Binding a
//   watched variable is noted; a choice walks its own continuation down to
//   the enclosing one's, and then the values of the variables noted
//   between the openings of the two that its substitution binds (a note
//   from a branch given up finds its variable unbound).
// - A continuation holds only variables older than its choice. Until a
//   variable that old is bound, nothing the choice watches can be, so a
//   choice registers itself only then, under the substitution it was
//   opened with; most choices bind only the fresh variables of their
//   clauses and never walk their continuation at all.
//
// Waking is lazy: `low` is the lowest level woken since the innermost
// choice was opened; a level's own figure is handed down when it closes.
// Registrations of closed choices are dropped as they are met.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "terms/substitution.h"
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

  /// Opens a choice whose continuation is `continuation` under s; the
  /// variables of the run so far are those numbered up to `newest`.
  Choice* open(const Term& continuation, const Substitution& s, uint64_t newest);

  /// Closes the innermost choice; returns whether a variable it watches
  /// was bound while it was open.
  bool close();

  /// A variable is about to be bound: the open choices that watch it, and
  /// all above them, are woken.
  void wake(const Term& var);

  /// Registrations made on variables since it was last asked.
  size_t take_registrations() { return std::exchange(registrations_, 0); }

 private:
  static constexpr uint32_t none = UINT32_MAX;

  struct Level {
    Choice* choice;
    Term continuation;
    Substitution subst;  // the one it was opened with, while it has registered nothing
    uint64_t newest;     // the newest variable when it was opened
    uint32_t low;        // `low_` when it was opened
    size_t bound;        // the size of `bound_` when it was opened
    bool registered;
  };

  // A watched variable bound while choices were open, and the lowest
  // level that watched it then.
  struct Bound {
    Term var;
    uint32_t level;
  };

  static const Choice* of(WakeFlag* f) { return reinterpret_cast<const Choice*>(f); }
  // Whether an open choice below `level` watches a variable with these
  // registrations; drops registrations of closed choices at the end.
  static bool watched_below(std::vector<WakeFlag*>* list, uint32_t level);
  // Registers the choice at `level` on what it watches.
  void register_level(size_t level);
  // Registers the flag on the unbound variables of t that no choice below
  // `level` watches, leaving out `settled`.
  void watch(WakeFlag* flag, uint32_t level, const Substitution& s, const Term& t, const TermNode* settled);

  std::deque<Choice> choices_;  // stable addresses; variables may keep them after they close
  std::vector<Level> stack_;
  std::vector<uint32_t> unregistered_;  // levels that have registered nothing yet, innermost last
  uint32_t low_ = none;
  std::vector<Bound> bound_;  // oldest first
  size_t registrations_ = 0;
};

}  // namespace brimsel
