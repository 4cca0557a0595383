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
#include <vector>

#include "reader/position.h"

namespace brimsel {

class GoalSpans {
 public:
  void record(const SourcePosition& principal, const SourcePosition& whole);
  /// The whole span of the term whose principal position is `p`; `p`
  /// itself for a term that has no other (an atom, a number, a variable).
  const SourcePosition& whole(const SourcePosition& p) const {
    if (size_ == 0) return p;
    const Entry& e = table_[slot(p.word())];
    return e.used ? e.whole : p;
  }

  /// Installs `table` as the one the parser records into in the current
  /// run, for the lifetime of the installer (null: none).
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
  // A file of a million goals records a span for each: the spans are kept
  // in one table, open addressed, rather than in a node each.
  struct Entry {
    uint64_t principal = 0;
    SourcePosition whole;
    bool used = false;
  };
  /// The entry of `principal`, or the free one where it would go.
  size_t slot(uint64_t principal) const {
    size_t mask = table_.size() - 1;
    for (size_t i = static_cast<size_t>((principal * 0x9E3779B97F4A7C15ULL) >> 32) & mask;; i = (i + 1) & mask)
      if (!table_[i].used || table_[i].principal == principal) return i;
  }
  std::vector<Entry> table_;  // its size a power of two, at most three quarters used
  size_t size_ = 0;
};

/// The table the parser records into, or null.
GoalSpans* recorded_goal_spans();

/// The smallest span that holds both `a` and `b`; `a` when they lie in
/// different files, the other when one is empty.
SourcePosition cover(const SourcePosition& a, const SourcePosition& b);

}  // namespace brimsel
