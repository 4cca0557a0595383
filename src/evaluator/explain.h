// Why a directive failed.
//
// Evaluation keeps no record of its failures: a program that compiles pays
// nothing for them. When a directive fails, or evaluation raises an error,
// the model writer runs the directive's goal again with an `Explanation`
// in the context. That run takes the long way through every goal, as the
// trace does, and notes the deepest failure (the one with the most
// enclosing calls, the latest among equals), the calls enclosing it, the
// goal that was running when an error was raised, and the calls enclosing
// the first goal at a given position. `explain_failure` turns what it found
// into the notes printed below the error.
#pragma once

#include <optional>
#include <vector>

#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

class Evaluator;

struct Explanation {
  // The innermost of the enclosing calls kept with a failure; the notes
  // show this many and count the rest.
  static constexpr size_t chain_shown = 10;

  enum class Kind : uint8_t { no_clause, goal_false, not_unifiable, negation };
  struct Snapshot {
    Kind kind = Kind::goal_false;
    Term goal;  // the failing goal, or the call that no clause matches
    Substitution subst;
    std::vector<Term> calls;  // innermost first, at most chain_shown
    size_t depth = 0;         // all enclosing calls
  };

  /// The calls enclosing the goal being evaluated, outermost first. They
  /// stay in place when an error unwinds evaluation, so that they are
  /// those around the error when it reaches the explaining run.
  std::vector<Term> chain;
  // The goal last taken up that is no conjunction or disjunction, and its
  // substitution.
  Term goal;
  Substitution subst;
  std::optional<Snapshot> deepest;
  // When the error to explain was raised after evaluation, at an item of
  // the tree: its position, and what enclosed the goal that made it.
  std::optional<SourcePosition> target;
  std::optional<Snapshot> at_target;

  Snapshot snapshot(Kind kind, const Term& g, const Substitution& s, size_t leave_out = 0) const;
  /// Keeps a failure when it is at least as deep as the deepest so far.
  void failed(Kind kind, const Term& g, const Substitution& s, size_t leave_out = 0);
  /// What fails inside a negation makes it succeed, and is no failure of
  /// the directive: the deepest failure before it is put back after it.
  void enter_negation();
  void leave_negation();
  std::vector<std::optional<Snapshot>> before_negations;
};

/// Notes for `e`, which the directive at `directive` raised, found by
/// evaluating its goal again. The run-wide state must be as it was before
/// the directive first ran.
std::vector<Note> explain_failure(Evaluator& evaluator, const Term& goal, const SourceError& e,
                                  const SourcePosition& directive);

}  // namespace brimsel
