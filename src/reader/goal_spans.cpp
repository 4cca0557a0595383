#include "reader/goal_spans.h"

#include <utility>

namespace brimsel {

namespace {
GoalSpans* installed = nullptr;

bool before(const Point& a, const Point& b) { return a.line < b.line || (a.line == b.line && a.column < b.column); }
}  // namespace

GoalSpans::Installed::Installed(GoalSpans* table) : previous_(std::exchange(installed, table)) {}
GoalSpans::Installed::~Installed() { installed = previous_; }

GoalSpans* recorded_goal_spans() { return installed; }

SourcePosition cover(const SourcePosition& a, const SourcePosition& b) {
  if (b == empty_position()) return a;
  if (a == empty_position()) return b;
  if (a.file_number() != b.file_number()) return a;
  Point start = before(b.start(), a.start()) ? b.start() : a.start();
  Point end = before(a.end(), b.end()) ? b.end() : a.end();
  return SourcePosition(a.file_number(), start, end);
}

}  // namespace brimsel
