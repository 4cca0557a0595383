// What the written model owes to the program: for every generated variable
// where it came from, for every choice variable which clauses its values
// select, and for every line of the model the source spans it came from.
//
// The map is filled while the model is made and written, and only when a
// caller asked for it (Context::source_map is then set): a plain run pays a
// null test at each place that would record something. Clause choices are
// traced by marks: with `marks_clauses`, each alternative clause of a call
// that has several begins with the goal '$clause'(N, []), which the
// evaluator posts like a model constraint. When a choice is merged into
// the branch of an enclosing one, the clauses chosen outside it go in
// front of its branches' own: a mark '$clause'(N, C) names clause N after
// the clauses of cell C, and each cell holds a clause and the cell before
// it, so the cells form a tree of the paths taken. The branches of a
// choice share the cell of what lies outside it, filled in once when the
// choice is merged into an enclosing one, so merging a recursion's
// choices level by level costs a cell per level. Model generation takes
// the marks out again, noting that the branch they stood in selects those
// clauses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/goal_spans.h"
#include "reader/position.h"
#include "reader/run_state.h"
#include "reader/symbol.h"
#include "support/output.h"
#include "terms/term.h"

namespace brimsel {

/// One of 16 slots for a word, by its high bits after a multiplication
/// that mixes all the others in: the small caches of the map.
inline size_t slot16(uint64_t w) { return static_cast<size_t>((w * 0x9E3779B97F4A7C15ULL) >> 60); }

class SourceMap {
 public:
  enum class LineKind { Passage, Declaration, Generated, Constraint, Solve };

  struct ClauseMark {
    Symbol name;
    size_t arity;
    size_t number;  // from 1, in source order
    SourcePosition clause;
  };
  // A call whose clauses a choice variable chooses between (one variable
  // serves calls at the same depth in branches that exclude each other).
  // A model can have a million choice variables: their choice points and
  // marks are kept in two lists of the map, each linked to the one before
  // of the same variable or point.
  static constexpr uint32_t none = UINT32_MAX;
  struct ChoicePoint {
    ModelExpr condition;  // when the call is reached: a conjunction of X = i
    SourcePosition call;
    uint32_t values;            // its branches
    uint32_t previous = none;   // the variable's choice point before this one
    uint32_t last_mark = none;  // its last entry in the list of marks
  };
  struct Variable {
    Symbol name;
    const char* kind;  // choice, flag, indexical, index, domain
    SourcePosition span;
    uint32_t last_point = none;
    bool is_choice() const { return kind[0] == 'c'; }
  };
  // The kind and spans of a line. A model of a million lines has a few
  // hundred distinct ones, each kept once: a line is the index of its own.
  struct LineSpans {
    LineKind kind;
    uint32_t spans;  // how many
    size_t first;    // the index of the first in set_spans_
  };

  explicit SourceMap(bool marks_clauses) : marks_clauses_(marks_clauses) {}

  /// The whole spans of the goals read (see GoalSpans), which the map
  /// records for the positions it is given; without them, the positions.
  void set_goal_spans(const GoalSpans* goals) { goals_ = goals; }

  bool marks_clauses() const { return marks_clauses_; }
  /// The whole span of the goal at `p` (see set_goal_spans).
  const SourcePosition& goal_span(const SourcePosition& p) const { return goals_ ? goals_->whole(p) : p; }
  /// The mark of clause `number` of name/arity, which stands at `clause`;
  /// `key` identifies the clause, so each clause has one mark.
  size_t mark_of(const void* key, Symbol name, size_t arity, size_t number, const SourcePosition& clause);
  const ClauseMark& mark(size_t id) const { return marks_[id]; }
  /// The goal that posts mark `id`, made once.
  const Term& mark_goal(size_t id) const { return mark_goals_[id]; }

  void add_variable(Symbol name, const char* kind, const SourcePosition& span);
  /// A call that choice variable `name` chooses for between `branches`,
  /// reached under `condition`.
  /// Returns the choice point's number.
  size_t add_choice_point(Symbol name, const ModelExpr& condition, const SourcePosition& call, size_t branches);
  /// Notes that value `value` at a choice point selects the clauses of `mark`.
  void add_choice(size_t point, size_t value, const Term& mark);
  /// The choice points of a variable, in the order they were made.
  std::vector<const ChoicePoint*> points_of(const Variable& v) const;
  /// The clause marks of the clauses a value selects at a choice point,
  /// outermost first, appended to `ids` while it holds fewer than `limit`.
  void clauses_of(const ChoicePoint& c, size_t value, std::vector<size_t>& ids, size_t limit = 1000) const;
  const Variable* variable(Symbol name) const;
  const std::vector<Variable>& variables() const { return variables_; }

  /// Records that the next `count` lines of the model are of this kind and
  /// came from these spans.
  void add_lines(LineKind kind, size_t count, std::span<const SourcePosition> spans);
  void add_lines(LineKind kind, size_t count, const SourcePosition& span) { add_lines(kind, count, {&span, 1}); }
  size_t line_count() const { return lines_.size(); }
  /// The kind of line `number` (from 1, at most line_count()).
  LineKind line_kind(size_t number) const { return line_sets_[lines_[number - 1]].kind; }
  /// The spans of line `number` (from 1, at most line_count()), none empty.
  std::span<const SourcePosition> line_spans(size_t number) const;

  /// The map as JSON (see docs/map.md), for the model file `model`.
  void write_json(Output& out, const std::string& model) const;

 private:
  bool marks_clauses_;
  const GoalSpans* goals_ = nullptr;
  // Positions looked up in goals_ and their spans, in the slot of the
  // position's word: the lines of a model come from a few goals in turn.
  struct Looked {
    SourcePosition pos, span;
  };
  Looked looked_[16];
  SourcePosition span_of(const SourcePosition& p) {
    if (!goals_) return p;
    Looked& l = looked_[slot16(p.word())];
    if (!(l.pos == p) || l.pos == empty_position()) l = Looked{p, goals_->whole(p)};
    return l.span;
  }
  std::vector<ClauseMark> marks_;
  std::unordered_map<const void*, size_t> mark_by_key_;
  // The marks last asked for, in the pair of slots of the key, the newest
  // first: a loop asks for the clauses of a few predicates in turn.
  struct KnownMark {
    const void* key = nullptr;
    size_t id = 0;
  };
  KnownMark known_marks_[16];
  std::vector<Term> mark_goals_;
  struct MarkEntry {
    Term mark;
    uint32_t value;
    uint32_t previous;  // the point's entry before this one
  };
  std::vector<ChoicePoint> points_;
  std::vector<MarkEntry> mark_entries_;
  mutable std::vector<const Term*> found_;  // clauses_of's marks, newest first
  std::vector<Variable> variables_;
  std::vector<uint32_t> by_name_;  // the index in variables_ by symbol, or none
  /// The index in line_sets_ of the set of this kind and these spans.
  uint32_t line_set(LineKind kind, std::span<const SourcePosition> spans);
  std::vector<uint32_t> lines_;  // line i + 1 of the model: an index in line_sets_
  std::vector<LineSpans> line_sets_;
  std::vector<SourcePosition> set_spans_;  // the spans of each line set in turn
  std::unordered_map<std::string, uint32_t> line_set_by_key_;
  // The line sets of lines with one position, in the slot of the position:
  // a model's constraints come from a few goals in turn.
  struct SetOf {
    bool used = false;
    LineKind kind{};
    uint64_t word = 0;  // of the position as given
    uint32_t set = 0;
  };
  SetOf set_of_[16];
  // The line set last made of several positions, and those positions as
  // given: the declarations of generated variables, three to a line, come
  // from a few goals.
  std::vector<SourcePosition> last_many_;
  LineKind last_many_kind_{};
  uint32_t last_many_set_ = none;
};

/// The name of the marks of clauses, interned on first use.
Symbol intern_clause_mark_symbol();
/// The same, read inline once interned: a mapped run asks at every
/// constraint it generates.
inline Symbol clause_mark_symbol() {
  const std::optional<Symbol>& mark = run_state().clause_mark;
  return mark ? *mark : intern_clause_mark_symbol();
}

/// No clause, no cell.
inline constexpr uint32_t no_mark_cell = UINT32_MAX;
/// A new cell of the marks of clauses: `clause` (or none, no_mark_cell)
/// after the clauses of cell `parent` (or of none).
uint32_t new_mark_cell(uint32_t clause, uint32_t parent);
/// Fills in a cell made empty, once.
void set_mark_cell(uint32_t cell, uint32_t clause, uint32_t parent);
/// The mark of `clause` (or of no clause of its own, no_mark_cell) after
/// the clauses of cell `context` (or of none).
Term make_clause_mark(uint32_t clause, uint32_t context, const SourcePosition& pos);
/// The clauses a mark names, outermost first, appended to `ids` while it
/// holds fewer than `limit`.
void mark_clauses(const Term& mark, std::vector<size_t>& ids, size_t limit = SIZE_MAX);

/// `s` as the text of a JSON or MiniZinc string literal, quotes included.
std::string quoted(const std::string& s);

/// The predicate indicator name/arity of a clause mark.
std::string predicate_indicator(const SourceMap::ClauseMark& m);

}  // namespace brimsel
