#include "terms/source_map.h"

#include <algorithm>
#include <cstdio>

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
  auto [it, added] = mark_by_key_.try_emplace(key, marks_.size());
  if (added) {
    marks_.push_back(ClauseMark{name, arity, number, clause});
    Term id = Term::make_int(static_cast<int64_t>(marks_.size() - 1), clause);
    mark_goals_.push_back(Term::make_compound(clause_mark_symbol(), {id, Term::make_atom(sym::nil, clause)}, clause));
  }
  return it->second;
}

void SourceMap::add_variable(Symbol name, const char* kind, const SourcePosition& span) {
  by_name_.emplace(name, variables_.size());
  variables_.push_back(Variable{name, kind, span_of(span)});
}

size_t SourceMap::add_choice_point(Symbol name, const ModelExpr& condition, const SourcePosition& call,
                                   size_t branches) {
  Variable& v = variables_[by_name_.at(name)];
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
  Symbol mark = clause_mark_symbol();
  for (size_t k = found_.size(); k-- > 0;)
    for (const Term* m = found_[k]; m->is_compound(mark, 2) && ids.size() < limit; m = &m->arg(1))
      ids.push_back(static_cast<size_t>(m->arg(0).int_value()));
}

Symbol clause_mark_symbol() {
  static const Symbol s = intern("$clause");
  return s;
}

const SourceMap::Variable* SourceMap::variable(Symbol name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &variables_[it->second];
}

void SourceMap::add_lines(LineKind kind, size_t count, std::span<const SourcePosition> spans) {
  size_t first = spans_.size();
  for (const SourcePosition& p : spans)
    if (!(p == empty_position())) spans_.push_back(span_of(p));
  auto n = static_cast<uint32_t>(spans_.size() - first);
  for (size_t i = 0; i < count; ++i) lines_.push_back(Line{kind, n, first});
}

std::span<const SourcePosition> SourceMap::line_spans(size_t number) const {
  const Line& l = lines_[number - 1];
  return {spans_.data() + l.first, l.spans};
}

namespace {

// The distinct spans of a map, each written once and referred to by its
// index: a large model has a few hundred spans over a million lines.
class SpanTable {
 public:
  size_t index(const SourcePosition& p) {
    auto [it, added] = by_word_.try_emplace(p.word(), spans_.size());
    if (added) spans_.push_back(p);
    return it->second;
  }
  const std::vector<SourcePosition>& spans() const { return spans_; }

 private:
  std::unordered_map<uint64_t, size_t> by_word_;
  std::vector<SourcePosition> spans_;
};

void put_index(Output& out, SpanTable& table, const SourcePosition& p) {
  if (p == empty_position()) {
    out.put("null");
  } else {
    out.put_int(static_cast<long long>(table.index(p)));
  }
}

}  // namespace

void SourceMap::write_json(Output& out, const std::string& model) const {
  SpanTable table;
  out.put("{\"model\": ");
  out.put(quoted(model));
  out.put(",\n\"clauses\": [");
  for (size_t i = 0; i < marks_.size(); ++i) {
    const ClauseMark& m = marks_[i];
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
  // digits) and kinds need no quoting, and the lists are reused.
  std::vector<const ChoicePoint*> points;
  std::vector<size_t> ids;
  for (size_t i = 0; i < variables_.size(); ++i) {
    const Variable& v = variables_[i];
    out.put(i ? ",\n  {\"name\": \"" : "\n  {\"name\": \"");
    out.put(symbol_name(v.name));
    out.put("\", \"kind\": \"");
    out.put(v.kind);
    out.put("\", \"span\": ");
    put_index(out, table, v.span);
    if (v.is_choice()) {
      out.put(", \"values\": [");
      points.clear();
      for (uint32_t k = v.last_point; k != none; k = points_[k].previous) points.push_back(&points_[k]);
      std::reverse(points.begin(), points.end());
      size_t values = 0;
      for (const ChoicePoint* c : points) values = std::max<size_t>(values, c->values);
      for (size_t value = 0; value < values; ++value) {
        out.put(value ? ", [" : "[");
        ids.clear();
        for (const ChoicePoint* c : points) clauses_of(*c, value, ids);
        for (size_t j = 0; j < ids.size(); ++j) {
          if (j) out.put(", ");
          out.put_int(static_cast<long long>(ids[j]));
        }
        out.put(']');
      }
      out.put(']');
    }
    out.put('}');
  }
  out.put("],\n\"sections\": [");
  for (size_t i = 0; i < lines_.size();) {
    size_t j = i + 1;
    while (j < lines_.size() && lines_[j].kind == lines_[i].kind) ++j;
    out.put(i ? ",\n  " : "\n  ");
    out.put("{\"kind\": \"");
    out.put(kind_name(lines_[i].kind));
    out.put("\", \"first\": ");
    out.put_int(static_cast<long long>(i + 1));
    out.put(", \"last\": ");
    out.put_int(static_cast<long long>(j));
    out.put('}');
    i = j;
  }
  out.put("],\n\"lines\": [");
  for (size_t i = 0; i < lines_.size(); ++i) {
    out.put(i == 0 ? "\n  [" : i % 16 == 0 ? ",\n  [" : ", [");
    std::span<const SourcePosition> spans = line_spans(i + 1);
    for (size_t j = 0; j < spans.size(); ++j) {
      if (j) out.put(", ");
      put_index(out, table, spans[j]);
    }
    out.put(']');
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
