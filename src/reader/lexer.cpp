/*
 * Splits source text into tokens by hand-written scanning over a character class table. main()
 * weighs all the patterns that can open a program item and takes the longest, while term() picks
 * its branch from the class of the first character. Both advance the shared offset `next_` and
 * hand strings, comments, include names and MiniZinc passages to helpers that expect the opening
 * characters to be consumed already. Line and column are derived from `line_` and `line_start_`,
 * so every line feed passed over has to be reported to newline_at().
 */
#include "reader/lexer.h"

#include <array>
#include <cstring>
#include <string_view>

namespace brimsel {

namespace {

// Character classes, one table look-up each. The source is a std::string,
// whose data()[size()] is '\0', which is in no class: a scan along a class
// stops there without a bound check.
constexpr uint8_t lower = 1, upper = 2, digit = 4, underscore = 8, symbol = 16, blank = 32;
constexpr uint8_t name_char = lower | upper | digit | underscore;
// Built at compile time. Bytes not listed keep class 0; the line feed is one of them, not a blank,
// so that the scanners meet it separately and count the line.
constexpr auto char_classes = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = lower;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = upper;
  for (int c = '0'; c <= '9'; ++c) table[c] = digit;
  table['_'] = underscore;
  for (unsigned char c : std::string_view("!#*+-./:<=>\\")) table[c] = symbol;
  table[' '] = table['\t'] = blank;
  return table;
}();
uint8_t class_of(char c) { return char_classes[static_cast<unsigned char>(c)]; }
bool is_blank(char c) { return class_of(c) & blank; }
bool is_lower(char c) { return class_of(c) & lower; }

}  // namespace

LexerState::LexerState(std::string text, const std::string* file)
    : text_(std::move(text)), file_number_(file_number_of(file)) {}

// Call this after set_lexeme() for the line feed: point_at() uses the current line and its start,
// so the other order would place the line feed's start before column 1 of the next line.
void LexerState::newline_at(size_t lf_offset) {
  ++line_;
  line_start_ = lf_offset + 1;
}

void LexerState::error_here(std::string message) { error_at(position(), std::move(message)); }

// A first character that is neither a lower-case letter nor a symbol fails the symbol test at
// once, which gives length 0.
size_t LexerState::name_length(size_t at) const {
  if (at >= text_.size()) return 0;
  const char* p = text_.data();
  size_t i = at;
  uint8_t run = is_lower(p[i]) ? name_char : symbol;
  while (class_of(p[i]) & run) ++i;
  return i - at;
}

Token LexerState::main() {
  for (;;) {
    size_t start = next_;
    if (at_end()) {
      set_lexeme(start);
      return Token{};
    }
    char c = peek();
    if (is_blank(c)) {
      ++next_;
      continue;
    }
    if (c == '\n') {
      ++next_;
      set_lexeme(start);
      newline_at(start);
      continue;
    }
    // The candidates, in the order of their priority: the longest match
    // wins, the first listed on ties; any one character (the start of a
    // MiniZinc passage) matches when nothing longer does.
    enum Rule { neck, include, name_dot, name_neck, name_equals, name_paren, var, array, comment, line_comment, other };
    size_t best_len = 1;
    Rule best = other;
    // Enumerators listed earlier compare smaller, which settles ties: `%` matches both
    // line_comment and other with length 1, and line_comment wins. Length comes first, so `var(`
    // is a name_paren of 4 characters rather than the 3 of `var`.
    auto offer = [&](Rule pattern, size_t len) {
      if (len > best_len || (len == best_len && pattern < best)) {
        best_len = len;
        best = pattern;
      }
    };
    if (c == ':' && peek(1) == '-') offer(neck, 2);
    if (text_.compare(start, 7, "include") == 0) offer(include, 7);
    size_t run = name_length(start);
    std::string_view dot_name, neck_name, equals_name;
    if (run > 0) {
      bool symbolic = !is_lower(c);
      // A name, blanks and a terminator. The longest name that still
      // lets the terminator follow is the whole run (then blanks may come) or,
      // for a symbolic run, a shorter prefix directly followed by it.
      auto try_terminated = [&](Rule pattern, const char* term, std::string_view& out) {
        size_t tl = std::strlen(term);
        size_t after = start + run;
        while (after < text_.size() && is_blank(text_[after])) ++after;
        // The blanks count towards the match but not the name: `foo :-` offers length 6 with the
        // name `foo`.
        if (text_.compare(after, tl, term) == 0) {
          out = std::string_view(text_).substr(start, run);
          offer(pattern, after + tl - start);
          return;
        }
        // A shorter prefix of a lower-case name would be followed by another name character, which
        // starts none of the terminators.
        if (!symbolic) return;
        // Symbol characters can themselves form the terminator, so the run may have swallowed it.
        // For `!.` the run is 2 long; k = 1 finds the dot and leaves the name `!`. Counting down
        // gives the longest such name.
        for (size_t k = run - 1; k >= 1; --k) {
          if (text_.compare(start + k, tl, term) == 0) {
            out = std::string_view(text_).substr(start, k);
            offer(pattern, k + tl);
            return;
          }
        }
      };
      try_terminated(name_dot, ".", dot_name);
      try_terminated(name_neck, ":-", neck_name);
      try_terminated(name_equals, "=", equals_name);
      // No blank may stand before the parenthesis, which is consumed with the name but left out of
      // the token's text.
      if (start + run < text_.size() && text_[start + run] == '(') offer(name_paren, run + 1);
    }
    if (text_.compare(start, 3, "var") == 0) offer(var, 3);
    if (text_.compare(start, 5, "array") == 0) offer(array, 5);
    if (c == '/' && peek(1) == '*') offer(comment, 2);
    if (c == '%') offer(line_comment, 1);

    // The winning match is consumed here, so the helpers called below start right after it.
    next_ = start + best_len;
    set_lexeme(start);
    Token t;
    switch (best) {
      case neck:
        t.kind = Token::Kind::Name;
        t.text = ":-";
        return t;
      case include:
        t.kind = Token::Kind::IncludeFile;
        read_include_name();
        // Taken only after the name is complete, since the view points into the buffer that
        // read_include_name() fills.
        t.text = passage_;
        return t;
      case name_dot:
        t.kind = Token::Kind::NameDot;
        t.text = dot_name;
        return t;
      case name_neck:
        t.kind = Token::Kind::NameNeck;
        t.text = neck_name;
        return t;
      case name_equals:
        t.kind = Token::Kind::NameEquals;
        t.text = equals_name;
        return t;
      case name_paren:
        t.kind = Token::Kind::NameParen;
        t.text = std::string_view(text_).substr(start, run);
        return t;
      case var:
        t.kind = Token::Kind::Name;
        t.text = "var";
        return t;
      case array:
        t.kind = Token::Kind::Name;
        t.text = "array";
        return t;
      case comment: skip_comment(); continue;
      case line_comment: skip_line_comment(); continue;
      case other: return read_minizinc(c);
    }
  }
}

// Collects text up to and including the next `;` outside a string, or to the end of the file.
// `first` was consumed by main() and is put back by hand. Each step sets a new lexeme, so
// position() afterwards covers the end of the passage, not the whole of it.
Token LexerState::read_minizinc(char first) {
  Token t;
  t.kind = Token::Kind::MiniZincText;
  passage_.clear();
  passage_.push_back(first);
  for (;;) {
    size_t start = next_;
    if (at_end()) {
      set_lexeme(start);
      break;
    }
    char c = text_[next_++];
    set_lexeme(start);
    if (c == ';') {
      passage_.push_back(';');
      break;
    }
    if (c == '\n') {
      newline_at(start);
    } else if (c == '"') {
      // A string is kept as written, escapes and escaped line feeds included.
      skip_string_body();
      passage_.append(text_, start, next_ - start);
    } else {
      passage_.push_back(c);
    }
  }
  // The view is made last because appending can move the buffer.
  t.text = passage_;
  return t;
}

void LexerState::skip_string_body() {
  for (;;) {
    size_t start = next_;
    if (at_end() || peek() == '\n') {
      if (!at_end()) ++next_;
      set_lexeme(start);
      error_here("unterminated string");
    }
    char c = text_[next_++];
    // The character after a backslash is consumed with it, so `\"` does not close the string and
    // an escaped line feed does not count as unterminated.
    if (c == '\\' && !at_end()) {
      char d = text_[next_++];
      set_lexeme(start);
      // The lexeme starts at the backslash; the line feed is the character just read, at next_ -
      // 1.
      if (d == '\n') newline_at(next_ - 1);
      continue;
    }
    set_lexeme(start);
    if (c == '"') return;
  }
}

void LexerState::read_include_name() {
  for (;;) {
    size_t start = next_;
    if (at_end()) fail("lexing: empty token");
    char c = text_[next_++];
    set_lexeme(start);
    if (is_blank(c)) continue;
    if (c == '\n') {
      newline_at(start);
      continue;
    }
    if (c != '"') fail("lexing: empty token");
    break;
  }
  passage_.clear();
  for (;;) {
    size_t start = next_;
    if (at_end()) fail("lexing: empty token");
    char c = text_[next_++];
    // Only a quote directly followed by `;` ends the name, and both are consumed. Any other quote
    // belongs to the name: `a"b";` yields `a"b`.
    if (c == '"' && peek() == ';') {
      ++next_;
      set_lexeme(start);
      return;
    }
    set_lexeme(start);
    if (c == '\n') {
      newline_at(start);
    } else {
      passage_.push_back(c);
    }
  }
}

void LexerState::skip_comment() {
  for (;;) {
    size_t start = next_;
    if (at_end()) {
      set_lexeme(start);
      error_here("end of file in comment");
    }
    if (peek() == '*' && peek(1) == '/') {
      next_ += 2;
      set_lexeme(start);
      return;
    }
    char c = text_[next_++];
    set_lexeme(start);
    if (c == '\n') newline_at(start);
  }
}

void LexerState::skip_line_comment() {
  for (;;) {
    size_t start = next_;
    // The end of the file closes a line comment without an error, unlike a block comment.
    if (at_end()) {
      set_lexeme(start);
      return;
    }
    char c = text_[next_++];
    set_lexeme(start);
    if (c == '\n') {
      newline_at(start);
      return;
    }
  }
}

// Scans ahead with local offsets and changes the lexer only once the closing bracket is found, so
// each false return leaves it where it was. With `[12]` at column 5, `index_pos` runs from column
// 6 to 8 and `close_pos` from 8 to 9.
bool LexerState::take_index(int64_t& index, SourcePosition& index_pos, SourcePosition& close_pos) {
  const char* const p = text_.data();  // text_[size()] is '\0'
  if (p[next_] != '[') return false;
  size_t first = next_ + 1, i = first;
  int64_t v = 0;
  for (; class_of(p[i]) & digit; ++i) {
    v = v * 10 + (p[i] - '0');
    // Testing after each digit keeps `v` below 2^30 before the next multiplication, so it cannot
    // overflow: 1073741823 passes, 1073741824 is left to term().
    if (v > max_integer_literal) return false;
  }
  if (i == first || p[i] != ']') return false;
  index = v;
  index_pos = SourcePosition(file_number_, point_at(first), point_at(i));
  next_ = i + 1;
  set_lexeme(i);
  close_pos = position();
  return true;
}

Token LexerState::term() {
  const char* const p = text_.data();
  for (;;) {
    size_t start = next_;
    if (at_end()) {
      set_lexeme(start);
      error_here("end of file before final dot");
    }
    char c = p[start];
    uint8_t cls = class_of(c);
    Token t;
    if (cls & blank) {
      ++next_;
      continue;
    }
    if (cls & (lower | symbol)) {
      size_t i = start + 1;
      uint8_t run = cls & lower ? name_char : symbol;
      while (class_of(p[i]) & run) ++i;
      // "/*" alone opens a comment; a longer symbol run, or "/*(", is a name.
      if (c == '/' && p[start + 1] == '*' && i == start + 2 && p[i] != '(') {
        next_ = i;
        set_lexeme(start);
        skip_comment();
        continue;
      }
      t.text = std::string_view(p + start, i - start);
      // A parenthesis directly after the name joins the token, so `f(` is one NameParen, while `f
      // (` gives a Name and then a LeftParen.
      if (p[i] == '(') {
        ++i;
        t.kind = Token::Kind::NameParen;
      } else {
        t.kind = Token::Kind::Name;
      }
      next_ = i;
      set_lexeme(start);
      return t;
    }
    if (cls & (upper | underscore)) {
      size_t i = start + 1;
      while (class_of(p[i]) & name_char) ++i;
      next_ = i;
      set_lexeme(start);
      t.kind = Token::Kind::Variable;
      t.text = std::string_view(p + start, i - start);
      return t;
    }
    if (cls & digit) {
      size_t i = start;
      int64_t v = 0;
      bool too_large = false;
      for (; class_of(p[i]) & digit; ++i) {
        // Once the literal is too large the value stops growing, which avoids overflow, but the
        // digits are still consumed so that the lexeme covers the whole number before the failure
        // is raised.
        if (!too_large) {
          v = v * 10 + (p[i] - '0');
          if (v > max_integer_literal) too_large = true;
        }
      }
      next_ = i;
      set_lexeme(start);
      if (too_large) fail("int_of_string");
      t.kind = Token::Kind::Integer;
      t.value = v;
      return t;
    }
    // Everything left is decided by one character, consumed here before the switch; the string and
    // comment helpers rely on that.
    ++next_;
    set_lexeme(start);
    switch (c) {
      case '\n': newline_at(start); continue;
      case '%': skip_line_comment(); continue;
      case ',':
        t.kind = Token::Kind::Name;
        t.text = ",";
        return t;
      case ';':
        t.kind = Token::Kind::Name;
        t.text = ";";
        return t;
      case '|':
        t.kind = Token::Kind::Name;
        t.text = "|";
        return t;
      case '(': t.kind = Token::Kind::LeftParen; return t;
      case ')': t.kind = Token::Kind::RightParen; return t;
      case '[': t.kind = Token::Kind::LeftBracket; return t;
      case ']': t.kind = Token::Kind::RightBracket; return t;
      case '"':
        t.kind = Token::Kind::QuotedString;
        skip_string_body();
        // The slice begins at the opening quote and ends after the closing one, with escapes left
        // undecoded.
        t.text = std::string_view(p + start, next_ - start);
        return t;
      default: error_here(std::string("unknown Prolog character ") + c);
    }
  }
}

}  // namespace brimsel
