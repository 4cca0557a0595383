/*
 * Maps a term's principal position to its whole span in a hash table, and installs that table in
 * the run state, putting the previous one back when the installer ends.
 */
#include "reader/goal_spans.h"

#include <algorithm>
#include <utility>

#include "reader/run_state.h"

namespace brimsel {

namespace {
bool before(const Point& a, const Point& b) { return a.line < b.line || (a.line == b.line && a.column < b.column); }
}  // namespace

GoalSpans::Installed::Installed(GoalSpans* table) : previous_(std::exchange(run_state().goal_spans, table)) {}
GoalSpans::Installed::~Installed() { run_state().goal_spans = previous_; }

GoalSpans* recorded_goal_spans() { return run_state().goal_spans; }

void GoalSpans::record(const SourcePosition& principal, const SourcePosition& whole) {
  // Growing before the insertion keeps an entry free, which slot() needs to end its probe. An
  // empty table gets 64 entries; one holding 48 of 64 doubles, as 4 * 49 > 192.
  if (4 * (size_ + 1) > 3 * table_.size()) {
    std::vector<Entry> old(std::max<size_t>(64, 2 * table_.size()));
    old.swap(table_);
    // Slots depend on the table size, so each used entry is placed afresh.
    for (const Entry& e : old)
      if (e.used) table_[slot(e.principal)] = e;
  }
  Entry& e = table_[slot(principal.word())];
  // Recording a principal again replaces its span and leaves the count alone.
  if (!e.used) ++size_;
  e = Entry{principal.word(), whole, true};
}

SourcePosition cover(const SourcePosition& a, const SourcePosition& b) {
  if (b == empty_position()) return a;
  if (a == empty_position()) return b;
  uint32_t file = a.file_number();
  if (file != b.file_number()) return a;
  Point a_start = a.start(), b_start = b.start(), a_end = a.end(), b_end = b.end();
  return SourcePosition(file, before(b_start, a_start) ? b_start : a_start, before(a_end, b_end) ? b_end : a_end);
}

}  // namespace brimsel
