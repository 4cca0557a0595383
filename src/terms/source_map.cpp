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

void put_span(Output& out, const SourcePosition& p) {
  if (p == empty_position()) {
    out.put("null");
    return;
  }
  Point s = p.start(), e = p.end();
  out.put("{\"file\": ");
  out.put(quoted(*p.file()));
  out.put(", \"line\": ");
  out.put_int(s.line);
  out.put(", \"column\": ");
  out.put_int(s.column);
  out.put(", \"end_line\": ");
  out.put_int(e.line);
  out.put(", \"end_column\": ");
  out.put_int(e.column);
  out.put('}');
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
  if (added) marks_.push_back(ClauseMark{name, arity, number, clause});
  return it->second;
}

void SourceMap::add_variable(Symbol name, const char* kind, const SourcePosition& span) {
  by_name_.emplace(name, variables_.size());
  variables_.push_back(Variable{name, kind, span, {}});
}

SourceMap::PointRef SourceMap::add_choice_point(Symbol name, const ModelExpr& condition, const SourcePosition& call) {
  size_t v = by_name_.at(name);
  variables_[v].points.push_back(ChoicePoint{condition, call, {}});
  return PointRef{v, variables_[v].points.size() - 1};
}

void SourceMap::add_choice(PointRef at, size_t value, const Term& mark) {
  std::vector<std::vector<Term>>& values = variables_[at.variable].points[at.point].values;
  if (values.size() <= value) values.resize(value + 1);
  values[value].push_back(mark);
}

std::vector<size_t> SourceMap::clauses_of(const Variable& v, const ChoicePoint* point, size_t value,
                                          size_t limit) const {
  std::vector<size_t> ids;
  for (const ChoicePoint& c : v.points) {
    if (point && point != &c) continue;
    if (value >= c.values.size()) continue;
    for (const Term& mark : c.values[value])
      for (Term m = mark; m.is_compound(clause_mark_symbol(), 2) && ids.size() < limit; m = m.arg(1))
        ids.push_back(static_cast<size_t>(m.arg(0).int_value()));
  }
  return ids;
}

Symbol clause_mark_symbol() {
  static const Symbol s = intern("$clause");
  return s;
}

const SourceMap::Variable* SourceMap::variable(Symbol name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &variables_[it->second];
}

void SourceMap::add_lines(LineKind kind, size_t count, const std::vector<SourcePosition>& spans) {
  size_t first = spans_.size();
  for (const SourcePosition& p : spans)
    if (!(p == empty_position())) spans_.push_back(p);
  auto n = static_cast<uint32_t>(spans_.size() - first);
  for (size_t i = 0; i < count; ++i) lines_.push_back(Line{kind, n, first});
}

std::span<const SourcePosition> SourceMap::line_spans(size_t number) const {
  const Line& l = lines_[number - 1];
  return {spans_.data() + l.first, l.spans};
}

void SourceMap::write_json(Output& out, const std::string& model) const {
  out.put("{\n  \"model\": ");
  out.put(quoted(model));
  out.put(",\n  \"variables\": [");
  for (size_t i = 0; i < variables_.size(); ++i) {
    const Variable& v = variables_[i];
    out.put(i ? ",\n    " : "\n    ");
    out.put("{\"name\": ");
    out.put(quoted(symbol_name(v.name)));
    out.put(", \"kind\": ");
    out.put(quoted(v.kind));
    out.put(", \"span\": ");
    put_span(out, v.span);
    if (v.kind == "choice") {
      out.put(", \"values\": [");
      size_t values = 0;
      for (const ChoicePoint& c : v.points) values = std::max(values, c.values.size());
      for (size_t value = 0; value < values; ++value) {
        out.put(value ? ", " : "");
        out.put("{\"value\": ");
        out.put_int(static_cast<long long>(value));
        out.put(", \"clauses\": [");
        std::vector<size_t> ids = clauses_of(v, nullptr, value);
        for (size_t j = 0; j < ids.size(); ++j) {
          const ClauseMark& m = marks_[ids[j]];
          out.put(j ? ", " : "");
          out.put("{\"predicate\": ");
          out.put(quoted(predicate_indicator(m)));
          out.put(", \"clause\": ");
          out.put_int(static_cast<long long>(m.number));
          out.put(", \"position\": ");
          put_span(out, m.clause);
          out.put('}');
        }
        out.put("]}");
      }
      out.put(']');
    }
    out.put('}');
  }
  out.put(variables_.empty() ? "],\n" : "\n  ],\n");
  out.put("  \"lines\": [");
  for (size_t i = 0; i < lines_.size(); ++i) {
    out.put(i ? ",\n    " : "\n    ");
    out.put("{\"line\": ");
    out.put_int(static_cast<long long>(i + 1));
    out.put(", \"kind\": \"");
    out.put(kind_name(lines_[i].kind));
    out.put("\", \"spans\": [");
    std::span<const SourcePosition> spans = line_spans(i + 1);
    for (size_t j = 0; j < spans.size(); ++j) {
      out.put(j ? ", " : "");
      put_span(out, spans[j]);
    }
    out.put("]}");
  }
  out.put(lines_.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace brimsel
