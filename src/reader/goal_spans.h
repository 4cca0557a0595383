// The whole spans of compound terms as written, from their first token to
// their last.
//
// A term keeps one position, that of its principal token: the operator of
// an expression, the closing parenthesis of a call. Errors point there.
// Naming a constraint after the goal that made it, or mapping the model
// back to the program, wants the whole goal instead: `lable(x, y)`, not its
// `)`. While a table is installed, the parser records for every compound it
// reads its whole span under its principal position; the model writer and
// the source map then look the goals' positions up. Only runs that name
// constraints or write a map install one: a plain run tests a null pointer
// per compound read.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "reader/position.h"

namespace brimsel {

class GoalSpans {
 public:
  void record(const SourcePosition& principal, const SourcePosition& whole) { spans_[principal.word()] = whole; }
  /// The whole span of the term whose principal position is `p`; `p`
  /// itself for a term that has no other (an atom, a number, a variable).
  const SourcePosition& whole(const SourcePosition& p) const {
    if (spans_.empty()) return p;
    auto it = spans_.find(p.word());
    return it == spans_.end() ? p : it->second;
  }

  /// Installs `table` as the one the parser records into, for the
  /// lifetime of the installer (null: none).
  class Installed {
   public:
    explicit Installed(GoalSpans* table);
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    ~Installed();

   private:
    GoalSpans* previous_;
  };

 private:
  std::unordered_map<uint64_t, SourcePosition> spans_;
};

/// The table the parser records into, or null.
GoalSpans* recorded_goal_spans();

/// The smallest span that holds both `a` and `b`; `a` when they lie in
/// different files, the other when one is empty.
SourcePosition cover(const SourcePosition& a, const SourcePosition& b);

}  // namespace brimsel
