#include "terms/source_map.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "reader/run_state.h"

namespace brimsel {

namespace {

const char* kind_name(SourceMap::LineKind k) {
  switch (k) {
    case SourceMap::LineKind::Passage: return "passage";
    case SourceMap::LineKind::Declaration: return "declaration";
    case SourceMap::LineKind::Generated: return "generated";
    case SourceMap::LineKind::Constraint: return "constraint";
    case SourceMap::LineKind::Solve: return "solve";
  }
  return "";
}

}  // namespace

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c == '\n') {
      q += "\\n";
    } else if (c == '\t') {
      q += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string predicate_indicator(const SourceMap::ClauseMark& m) {
  return symbol_name(m.name) + "/" + std::to_string(m.arity);
}

size_t SourceMap::mark_of(const void* key, Symbol name, size_t arity, size_t number, const SourcePosition& clause) {
  // Two slots a key: two clauses asked for in turn whose keys share one
  // slot both stay.
  KnownMark* known = &known_marks_[slot16(reinterpret_cast<uintptr_t>(key)) & ~size_t{1}];
  if (known[0].key == key) return known[0].id;
  if (known[1].key == key) return known[1].id;
  auto [it, added] = mark_by_key_.try_emplace(key, marks_.size());
  known[1] = known[0];
  known[0] = KnownMark{key, it->second};
  if (added) {
    marks_.push_back(ClauseMark{name, arity, number, clause});
    Term id = Term::make_int(static_cast<int64_t>(marks_.size() - 1), clause);
    mark_goals_.push_back(Term::make_compound(clause_mark_symbol(), {id, Term::make_atom(sym::nil, clause)}, clause));
  }
  return it->second;
}

void SourceMap::add_variable(Symbol name, const char* kind, const SourcePosition& span) {
  if (name >= by_name_.size()) by_name_.resize(std::max<size_t>(name + 1, 2 * by_name_.size()), none);
  if (by_name_[name] == none) by_name_[name] = static_cast<uint32_t>(variables_.size());
  variables_.push_back(Variable{name, kind, span_of(span)});
}

size_t SourceMap::add_choice_point(Symbol name, const ModelExpr& condition, const SourcePosition& call,
                                   size_t branches) {
  Variable& v = variables_[by_name_.at(name)];  // made by add_variable
  points_.push_back(ChoicePoint{condition, span_of(call), static_cast<uint32_t>(branches), v.last_point});
  v.last_point = static_cast<uint32_t>(points_.size() - 1);
  return v.last_point;
}

void SourceMap::add_choice(size_t point, size_t value, const Term& mark) {
  ChoicePoint& c = points_[point];
  mark_entries_.push_back(MarkEntry{mark, static_cast<uint32_t>(value), c.last_mark});
  c.last_mark = static_cast<uint32_t>(mark_entries_.size() - 1);
}

std::vector<const SourceMap::ChoicePoint*> SourceMap::points_of(const Variable& v) const {
  std::vector<const ChoicePoint*> points;
  for (uint32_t i = v.last_point; i != none; i = points_[i].previous) points.push_back(&points_[i]);
  std::reverse(points.begin(), points.end());
  return points;
}

void SourceMap::clauses_of(const ChoicePoint& c, size_t value, std::vector<size_t>& ids, size_t limit) const {
  found_.clear();
  for (uint32_t i = c.last_mark; i != none; i = mark_entries_[i].previous)
    if (mark_entries_[i].value == value) found_.push_back(&mark_entries_[i].mark);
  for (size_t k = found_.size(); k-- > 0;) mark_clauses(*found_[k], ids, limit);
}

Symbol intern_clause_mark_symbol() {
  std::optional<Symbol>& mark = run_state().clause_mark;
  if (!mark) mark = intern("$clause");
  return *mark;
}

uint32_t new_mark_cell(uint32_t clause, uint32_t parent) {
  std::vector<RunState::MarkCell>& cells = run_state().mark_cells;
  cells.push_back(RunState::MarkCell{clause, parent});
  return static_cast<uint32_t>(cells.size() - 1);
}

void set_mark_cell(uint32_t cell, uint32_t clause, uint32_t parent) {
  run_state().mark_cells[cell] = RunState::MarkCell{clause, parent};
}

Term make_clause_mark(uint32_t clause, uint32_t context, const SourcePosition& pos) {
  Term own = Term::make_int(clause == no_mark_cell ? -1 : static_cast<int64_t>(clause), pos);
  Term before = context == no_mark_cell ? Term::make_atom(sym::nil, pos) : Term::make_int(context, pos);
  return Term::make_compound(clause_mark_symbol(), {own, before}, pos);
}

void mark_clauses(const Term& mark, std::vector<size_t>& ids, size_t limit) {
  if (!mark.is_compound(clause_mark_symbol(), 2)) return;
  const std::vector<RunState::MarkCell>& cells = run_state().mark_cells;
  size_t from = ids.size();
  int64_t own = mark.arg(0).int_value();
  if (own >= 0) ids.push_back(static_cast<size_t>(own));
  // Walked innermost first, then turned round.
  for (uint32_t c = mark.arg(1).is_int() ? static_cast<uint32_t>(mark.arg(1).int_value()) : no_mark_cell;
       c != no_mark_cell; c = cells[c].parent)
    if (cells[c].clause != no_mark_cell) ids.push_back(cells[c].clause);
  std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  if (ids.size() > limit) ids.resize(std::max(limit, from));
}

const SourceMap::Variable* SourceMap::variable(Symbol name) const {
  if (name >= by_name_.size() || by_name_[name] == none) return nullptr;
  return &variables_[by_name_[name]];
}

void SourceMap::add_lines(LineKind kind, size_t count, std::span<const SourcePosition> spans) {
  uint32_t set = 0;
  if (spans.size() == 1) {
    uint64_t w = spans[0].word();
    SetOf& known = set_of_[slot16(w)];
    if (!known.used || known.word != w || known.kind != kind) known = SetOf{true, kind, w, line_set(kind, spans)};
    set = known.set;
  } else if (last_many_set_ != none && last_many_kind_ == kind &&
             std::equal(spans.begin(), spans.end(), last_many_.begin(), last_many_.end())) {
    set = last_many_set_;
  } else {
    set = line_set(kind, spans);
    last_many_.assign(spans.begin(), spans.end());
    last_many_kind_ = kind;
    last_many_set_ = set;
  }
  if (count == 1) {
    lines_.push_back(set);
  } else {
    lines_.insert(lines_.end(), count, set);
  }
}

uint32_t SourceMap::line_set(LineKind kind, std::span<const SourcePosition> spans) {
  size_t first = set_spans_.size();
  for (const SourcePosition& p : spans)
    if (!(p == empty_position())) set_spans_.push_back(span_of(p));
  std::string key(1, static_cast<char>(kind));
  for (size_t i = first; i < set_spans_.size(); ++i) {
    uint64_t w = set_spans_[i].word();
    key.append(reinterpret_cast<const char*>(&w), sizeof w);
  }
  auto [it, added] = line_set_by_key_.try_emplace(std::move(key), static_cast<uint32_t>(line_sets_.size()));
  if (added) {
    line_sets_.push_back(LineSpans{kind, static_cast<uint32_t>(set_spans_.size() - first), first});
  } else {
    set_spans_.resize(first);
  }
  return it->second;
}

std::span<const SourcePosition> SourceMap::line_spans(size_t number) const {
  const LineSpans& l = line_sets_[lines_[number - 1]];
  return {set_spans_.data() + l.first, l.spans};
}

namespace {

// The distinct spans of a map, each written once and referred to by its
// index: a large model has a few hundred spans over a million lines.
class SpanTable {
 public:
  size_t index(const SourcePosition& p) {
    // The variables of a large model come from a few goals in turn: the
    // last index of a word is kept in its slot (slot16).
    uint64_t w = p.word();
    Known& k = known_[slot16(w)];
    if (k.index != none && k.word == w) return k.index;
    auto [it, added] = by_word_.try_emplace(w, spans_.size());
    if (added) spans_.push_back(p);
    k = Known{w, it->second};
    return it->second;
  }
  const std::vector<SourcePosition>& spans() const { return spans_; }

 private:
  static constexpr size_t none = SIZE_MAX;
  struct Known {
    uint64_t word = 0;
    size_t index = none;
  };
  Known known_[16];
  std::unordered_map<uint64_t, size_t> by_word_;
  std::vector<SourcePosition> spans_;
};

// The steps of the map: each a clause and the step before it, so that the
// paths of clauses chosen share their beginnings as the cells of the marks
// do. A cell's step is made once.
struct StepTable {
  static constexpr uint32_t none = SourceMap::none;
  static constexpr uint32_t unknown = none - 1;
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  std::vector<uint32_t> of_cell;  // the last step of each cell's path, or none, or unknown
  std::vector<uint32_t> pending;
  std::vector<size_t> ids;

  uint32_t add(uint32_t clause, uint32_t previous) {
    steps.emplace_back(clause, previous);
    return static_cast<uint32_t>(steps.size() - 1);
  }
  // The last step of the path of `cell`, made as needed.
  uint32_t of(uint32_t cell) {
    const std::vector<RunState::MarkCell>& cells = run_state().mark_cells;
    if (of_cell.size() < cells.size()) of_cell.resize(cells.size(), unknown);
    uint32_t base = none;
    pending.clear();
    for (uint32_t c = cell; c != no_mark_cell; c = cells[c].parent) {
      if (of_cell[c] != unknown) {
        base = of_cell[c];
        break;
      }
      pending.push_back(c);
    }
    for (size_t k = pending.size(); k-- > 0;) {
      uint32_t c = pending[k];
      if (cells[c].clause != no_mark_cell) base = add(cells[c].clause, base);
      of_cell[c] = base;
    }
    return base;
  }
  // The last step of the clauses of `mark` after step `last`: of the first
  // mark of a value, the steps its cells share; of a further one (a value
  // that selects clauses of several calls), steps of its own.
  uint32_t add(const Term& mark, uint32_t last, bool first) {
    if (!first) {
      ids.clear();
      mark_clauses(mark, ids);
      for (size_t id : ids) last = add(static_cast<uint32_t>(id), last);
      return last;
    }
    if (!mark.is_compound(clause_mark_symbol(), 2)) return last;
    uint32_t step = mark.arg(1).is_int() ? of(static_cast<uint32_t>(mark.arg(1).int_value())) : none;
    int64_t own = mark.arg(0).int_value();
    return own >= 0 ? add(static_cast<uint32_t>(own), step) : step;
  }
};

void put_index(Output& out, SpanTable& table, const SourcePosition& p) {
  if (p == empty_position()) {
    out.put("null");
  } else {
    out.put_int(static_cast<long long>(table.index(p)));
  }
}

// The most a span index or a step takes as text, "null" included.
constexpr size_t number_room = 20;

// Text written straight into the room an Output gave (Output::room): a
// map has a record for each of a million variables, steps and lines, and
// each checks for room once.
struct Raw {
  char* at;
  template <size_t N>
  void put(const char (&s)[N]) {
    std::memcpy(at, s, N - 1);
    at += N - 1;
  }
  void put(std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
  // Writes the digits of v; the room must hold number_room characters
  // from here, which are all written over.
  void put_uint(uint64_t v) {
    // The digits end in the middle, so that number_room characters
    // from the first lie within.
    char digits[2 * number_room];
    char* end = digits + number_room;
    char* d = end;
    for (; v >= 100; v /= 100) {
      d -= 2;
      std::memcpy(d, &digit_pairs[2 * (v % 100)], 2);
    }
    if (v >= 10) {
      d -= 2;
      std::memcpy(d, &digit_pairs[2 * v], 2);
    } else {
      *--d = static_cast<char>('0' + v);
    }
    std::memcpy(at, d, number_room);
    at += end - d;
  }
  static constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> a{};
    for (size_t i = 0; i < 100; ++i) {
      a[2 * i] = static_cast<char>('0' + i / 10);
      a[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return a;
  }();
  void put_index(SpanTable& table, const SourcePosition& p) {
    if (p == empty_position()) {
      put("null");
    } else {
      put_uint(table.index(p));
    }
  }
};

}  // namespace

void SourceMap::write_json(Output& out, const std::string& model) const {
  SpanTable table;
  out.put("{\"model\": ");
  out.put(quoted(model));
  // The last step of each value of each choice variable, in order: the
  // steps are made first, so that the clauses are listed as the steps
  // first name them, and only the clauses some value selects.
  std::vector<uint32_t> last_steps;
  std::vector<const ChoicePoint*> points;
  std::vector<uint32_t> marks, by_value;
  std::vector<size_t> first, next;
  StepTable steps;
  // Most choice variables serve one call, whose values each select the
  // clauses of one mark: its marks, newest first, then have values that
  // fall, and their steps are made value after value as they are found.
  auto one_point_values = [&](const Variable& v) {
    if (v.last_point == none || points_[v.last_point].previous != none) return false;
    const ChoicePoint& c = points_[v.last_point];
    marks.clear();
    uint32_t below = c.values;
    for (uint32_t k = c.last_mark; k != none; k = mark_entries_[k].previous) {
      if (mark_entries_[k].value >= below) return false;
      below = mark_entries_[k].value;
      marks.push_back(k);
    }
    last_steps.push_back(c.values);
    size_t next_mark = marks.size();  // the mark of the least value not yet met is marks[next_mark - 1]
    for (uint32_t value = 0; value < c.values; ++value) {
      uint32_t last = none;
      if (next_mark > 0 && mark_entries_[marks[next_mark - 1]].value == value)
        last = steps.add(mark_entries_[marks[--next_mark]].mark, none, true);
      last_steps.push_back(last);
    }
    return true;
  };
  for (const Variable& v : variables_) {
    if (!v.is_choice() || one_point_values(v)) continue;
    points.clear();
    for (uint32_t k = v.last_point; k != none; k = points_[k].previous) points.push_back(&points_[k]);
    std::reverse(points.begin(), points.end());
    size_t values = 0;
    for (const ChoicePoint* c : points) values = std::max<size_t>(values, c->values);
    // The marks of each value, the points' in turn, each point's oldest
    // first: counted by value, then placed.
    first.assign(values + 1, 0);
    marks.clear();
    for (const ChoicePoint* c : points) {
      size_t from = marks.size();
      for (uint32_t k = c->last_mark; k != none; k = mark_entries_[k].previous) marks.push_back(k);
      std::reverse(marks.begin() + static_cast<std::ptrdiff_t>(from), marks.end());
    }
    for (uint32_t k : marks) ++first[mark_entries_[k].value + 1];
    for (size_t value = 0; value < values; ++value) first[value + 1] += first[value];
    by_value.resize(marks.size());
    next = first;
    for (uint32_t k : marks) by_value[next[mark_entries_[k].value]++] = k;
    last_steps.push_back(static_cast<uint32_t>(values));
    for (size_t value = 0; value < values; ++value) {
      uint32_t last = none;
      for (size_t j = first[value]; j < first[value + 1]; ++j)
        last = steps.add(mark_entries_[by_value[j]].mark, last, j == first[value]);
      last_steps.push_back(last);
    }
  }
  std::vector<uint32_t> clause_index(marks_.size(), none);
  std::vector<uint32_t> listed;
  for (const auto& [clause, previous] : steps.steps)
    if (clause_index[clause] == none) {
      clause_index[clause] = static_cast<uint32_t>(listed.size());
      listed.push_back(clause);
    }
  out.put(",\n\"clauses\": [");
  for (size_t i = 0; i < listed.size(); ++i) {
    const ClauseMark& m = marks_[listed[i]];
    out.put(i ? ",\n  " : "\n  ");
    out.put("{\"predicate\": ");
    out.put(quoted(predicate_indicator(m)));
    out.put(", \"clause\": ");
    out.put_int(static_cast<long long>(m.number));
    out.put(", \"position\": ");
    put_index(out, table, m.clause);
    out.put('}');
  }
  out.put("],\n\"variables\": [");
  // A model may have a million generated variables: their names (X and
  // digits) and kinds need no quoting.
  const uint32_t* at = last_steps.data();
  for (size_t i = 0; i < variables_.size(); ++i) {
    const Variable& v = variables_[i];
    const std::string& name = symbol_name(v.name);
    std::string_view kind = v.kind;
    Raw r{out.room(name.size() + kind.size() + number_room + 64)};
    if (i) {
      r.put(",\n  {\"name\": \"");
    } else {
      r.put("\n  {\"name\": \"");
    }
    r.put(name);
    r.put("\", \"kind\": \"");
    r.put(kind);
    r.put("\", \"span\": ");
    r.put_index(table, v.span);
    if (v.is_choice()) {
      r.put(", \"values\": [");
      out.advance(r.at);
      uint32_t values = *at++;
      for (uint32_t value = 0; value < values; ++value) {
        uint32_t last = *at++;
        Raw w{out.room(number_room + 2)};
        if (value) w.put(", ");
        if (last == none) {
          w.put("null");
        } else {
          w.put_uint(last);
        }
        out.advance(w.at);
      }
      r.at = out.room(2);
      r.put("]");
    }
    r.put("}");
    out.advance(r.at);
  }
  out.put("],\n\"steps\": [");
  for (size_t i = 0; i < steps.steps.size(); ++i) {
    Raw r{out.room(2 * number_room + 8)};
    if (i % 8) {
      r.put(", [");
    } else if (i) {
      r.put(",\n  [");
    } else {
      r.put("\n  [");
    }
    r.put_uint(clause_index[steps.steps[i].first]);
    r.put(", ");
    if (steps.steps[i].second == none) {
      r.put("null");
    } else {
      r.put_uint(steps.steps[i].second);
    }
    r.put("]");
    out.advance(r.at);
  }
  out.put("],\n\"sections\": [");
  for (size_t i = 0; i < lines_.size();) {
    LineKind kind = line_sets_[lines_[i]].kind;
    size_t j = i + 1;
    while (j < lines_.size() && line_sets_[lines_[j]].kind == kind) ++j;
    out.put(i ? ",\n  " : "\n  ");
    out.put("{\"kind\": \"");
    out.put(kind_name(kind));
    out.put("\", \"first\": ");
    out.put_int(static_cast<long long>(i + 1));
    out.put(", \"last\": ");
    out.put_int(static_cast<long long>(j));
    out.put('}');
    i = j;
  }
  out.put("],\n\"lines\": [");
  // The entry of each line set, made when first written: its indices
  // follow the order in which the spans are first written.
  std::vector<std::string> entries(line_sets_.size());
  Output entry;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string& e = entries[lines_[i]];
    if (e.empty()) {
      entry.clear();
      std::span<const SourcePosition> spans = line_spans(i + 1);
      for (size_t j = 0; j < spans.size(); ++j) {
        if (j) entry.put(", ");
        put_index(entry, table, spans[j]);
      }
      entry.put(']');
      e = entry.view();
    }
    Raw r{out.room(e.size() + 6)};
    if (i == 0) {
      r.put("\n  [");
    } else if (i % 16 == 0) {
      r.put(",\n  [");
    } else {
      r.put(", [");
    }
    r.put(e);
    out.advance(r.at);
  }
  out.put("],\n\"spans\": [");
  const std::vector<SourcePosition>& spans = table.spans();
  for (size_t i = 0; i < spans.size(); ++i) {
    Point a = spans[i].start(), e = spans[i].end();
    out.put(i ? ",\n  " : "\n  ");
    out.put("{\"file\": ");
    out.put(quoted(*spans[i].file()));
    out.put(", \"line\": ");
    out.put_int(a.line);
    out.put(", \"column\": ");
    out.put_int(a.column);
    out.put(", \"end_line\": ");
    out.put_int(e.line);
    out.put(", \"end_column\": ");
    out.put_int(e.column);
    out.put('}');
  }
  out.put("]}\n");
}

}  // namespace brimsel
