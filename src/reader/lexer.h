// The lexer: source text to tokens with positions.
//
// Two entry rules share one input. `main` reads the first token of every
// program item and decides its kind (clause, directive, declaration,
// constant, include, or a MiniZinc passage that it reads whole); `term`
// reads the tokens inside an item. Every rule takes the longest prefix some
// pattern matches, the first listed pattern winning ties, and a name
// followed by more text is the longest name for which the rest matches.
// `position` is the span of the last lexeme matched by any rule.
//
// A token's text is a view. Names, variables and strings are verbatim
// slices of the source, which the lexer owns, so they stay valid as long
// as the lexer; a passage or an include name drops line feeds and is
// built in a buffer of the lexer instead, valid until the next one is
// read (take_passage hands it over).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "reader/position.h"

namespace brimsel {

struct Token {
  enum class Kind {
    Eof,
    LeftParen,
    RightParen,
    LeftBracket,
    RightBracket,
    NameDot,
    NameNeck,
    NameParen,
    NameEquals,
    Name,
    Variable,
    Integer,
    MiniZincText,
    IncludeFile,
    QuotedString,
  };
  Kind kind = Kind::Eof;
  std::string_view text;  // name, variable name, passage, file name or string
  int64_t value = 0;      // Integer

  bool is_name(std::string_view s) const { return kind == Kind::Name && text == s; }
};

/// Largest integer literal the source may contain.
inline constexpr int64_t max_integer_literal = (int64_t{1} << 30) - 1;

class LexerState {
 public:
  /// `text` is the whole file; `file` its name as opened.
  LexerState(std::string text, const std::string* file);

  Token main();
  Token term();
  SourcePosition position() const { return SourcePosition(file_number_, last_start_, last_end_); }
  /// Reads the one-character token `c` ('[', ']' or ',') when it is the very
  /// next character, exactly as term() would read it; reads nothing and
  /// returns false otherwise. Most tokens of a literal list are such
  /// characters, and this costs a fraction of a call to term().
  bool take(char c) {
    if (text_[next_] != c) return false;  // text_[size()] is '\0'
    ++next_;
    set_lexeme(next_ - 1);
    return true;
  }
  /// Reads `[N]` (an integer literal in brackets, nothing between the
  /// three) when it is the very next text, exactly as take('['), term() and
  /// take(']') would read it: `index` gets N, `index_pos` its position and
  /// `close_pos` that of the bracket, which is then the last lexeme. Reads
  /// nothing and returns false otherwise, and for a literal too large,
  /// which term() reports. The subscripts of a literal list are read so.
  bool take_index(int64_t& index, SourcePosition& index_pos, SourcePosition& close_pos);
  /// Where the lexer stands, to read again from there.
  struct Checkpoint {
    size_t next, line_start;
    int32_t line;
    Point last_start, last_end;
  };
  Checkpoint checkpoint() const { return Checkpoint{next_, line_start_, line_, last_start_, last_end_}; }
  void restore(const Checkpoint& c) {
    next_ = c.next;
    line_start_ = c.line_start;
    line_ = c.line;
    last_start_ = c.last_start;
    last_end_ = c.last_end;
  }
  /// The text of the passage or include name just read, handed over: the
  /// token's text is not valid afterwards.
  std::string take_passage() { return std::move(passage_); }

 private:
  bool at_end() const { return next_ >= text_.size(); }
  char peek(size_t k = 0) const { return next_ + k < text_.size() ? text_[next_ + k] : '\0'; }
  Point point_at(size_t offset) const { return Point{line_, static_cast<int32_t>(offset - line_start_ + 1)}; }
  // Records [start, next_) as the last lexeme.
  void set_lexeme(size_t start) {
    last_start_ = point_at(start);
    last_end_ = point_at(next_);
  }
  void newline_at(size_t lf_offset);
  [[noreturn]] void error_here(std::string message);

  size_t name_length(size_t at) const;  // length of a name starting at `at`, or 0
  Token read_minizinc(char first);
  void skip_string_body();
  void read_include_name();
  void skip_comment();
  void skip_line_comment();

  std::string text_;
  std::string passage_;  // the last passage or include name
  uint32_t file_number_;
  size_t next_ = 0;
  int32_t line_ = 1;
  size_t line_start_ = 0;
  Point last_start_{1, 1};
  Point last_end_{1, 1};
};

}  // namespace brimsel
