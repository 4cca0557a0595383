// Shared fixture of the terms tests: builds run-time terms from source text.
//
// Each fixture owns a fresh Context (so variable identifiers start at 1 and
// generated names at X1), one VariableTable shared by every term it parses
// (the same source name is the same variable across calls), and a current
// Substitution that `bind` extends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "reader/lexer.h"
#include "reader/operators.h"
#include "reader/parser.h"
#include "terms/printer.h"
#include "terms/value.h"
#include "raised.h"

namespace brimsel {
namespace {

const std::string* test_file() { return intern_file_name("test.plz"); }

// Made anew for each use: a table names the symbols of the run it was made in.
OperatorTable parse_table() { return create_op_table(); }

inline bool same_position(const SourcePosition& a, const SourcePosition& b) {
  return a.file() == b.file() && a.start().line == b.start().line && a.start().column == b.start().column &&
         a.end().line == b.end().line && a.end().column == b.end().column;
}

inline std::string describe(const SourcePosition& p) {
  return *p.file() + ":" + std::to_string(p.start().line) + "." + std::to_string(p.start().column) + "-" +
         std::to_string(p.end().line) + "." + std::to_string(p.end().column);
}

inline SourceError positioned_error(const std::function<void()>& f) { return expect_positioned_error(f); }
inline std::string failure_message(const std::function<void()>& f) { return expect_failure(f); }

/// A source position on line 1 covering columns [from, to).
inline SourcePosition columns(int from, int to) { return SourcePosition(test_file(), {1, from}, {1, to}); }

template <class Base = ::testing::Test>
class TermFixture : public Base {
 protected:
  Context ctx;
  VariableTable vars;
  Substitution s;

  /// Parses one term (the closing dot is added) and instantiates it.
  Term term(std::string_view text) {
    LexerState lexer(std::string(text) + " .", test_file());
    ParsedTerm parsed = parse_term(parse_table(), lexer);
    check_dot(parsed.lookahead);
    return Value::eval(ctx, vars, parsed.term);
  }

  /// The variable standing for a source name already parsed.
  Term var(std::string_view name) {
    const Term* t = vars.find(intern(name));
    if (!t) {
      ADD_FAILURE() << "no variable " << name;
      return Term::make_int(0, empty_position());
    }
    return *t;
  }

  /// Binds the named variable to the parsed value in the current substitution.
  Term bind(std::string_view name, std::string_view value) {
    Term v = term(value);
    s = s.bind(var(name).var_id(), v);
    return v;
  }

  std::string print(const Term& t) { return to_string(s, t); }
  std::string print(std::string_view text) { return print(term(text)); }
};

/// One row of a table-driven test: source text and the expected text.
struct TextCase {
  const char* source;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& os, const TextCase& c) {
  return os << "«" << c.source << "» -> «" << c.expected << "»";
}

}  // namespace
}  // namespace brimsel
