// Shared helpers of the reader tests: compact renderings of positions,
// tokens, syntax terms and program items, so that a table row can state a
// whole token stream or term, positions included, as one string.
//
// Positions are written the way the driver prints them: "L.C" for a point,
// "L.C-C" on one line, "L.C-L.C" across lines. Control characters inside
// token texts are written <LF>, <CR>, <TAB>, so that expected strings stay
// on one line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "reader/lexer.h"
#include "reader/loader.h"
#include "reader/operators.h"
#include "reader/parser.h"
#include "reader/syntax_term.h"
#include "raised.h"

namespace brimsel {
namespace {

inline const std::string* reader_test_file() { return intern_file_name("test.plz"); }

/// Concatenates text and numbers by appending (a literal in front of a
/// temporary string trips a false -Wrestrict of GCC 12 at -O3).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto add = [&out](const auto& part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>) {
      out += std::to_string(part);
    } else {
      out += std::string_view(part);
    }
  };
  (add(parts), ...);
  return out;
}

inline std::string pos_text(const SourcePosition& p) {
  std::string s = cat(p.start().line, ".", p.start().column);
  if (p.start().line != p.end().line) {
    s += cat("-", p.end().line, ".", p.end().column);
  } else if (p.start().column != p.end().column) {
    s += cat("-", p.end().column);
  }
  return s;
}

inline std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "<LF>";
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c == '\t') {
      out += "<TAB>";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string token_text(const Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::Eof: return "eof";
    case K::LeftParen: return "(";
    case K::RightParen: return ")";
    case K::LeftBracket: return "[";
    case K::RightBracket: return "]";
    case K::NameDot: return cat("dot«", visible(t.text), "»");
    case K::NameNeck: return cat("neck«", visible(t.text), "»");
    case K::NameParen: return cat("paren«", visible(t.text), "»");
    case K::NameEquals: return cat("equals«", visible(t.text), "»");
    case K::Name: return cat("name«", visible(t.text), "»");
    case K::Variable: return cat("var«", visible(t.text), "»");
    case K::Integer: return cat("int«", t.value, "»");
    case K::MiniZincText: return cat("mzn«", visible(t.text), "»");
    case K::IncludeFile: return cat("include«", visible(t.text), "»");
    case K::QuotedString: return cat("str«", visible(t.text), "»");
  }
  return "?";
}

/// Appends the end of a lexing run: " !message@pos" for a positioned error,
/// " !!message" for a failure without a position.
template <class F>
void run_lexing(std::string& out, F body) {
  auto add = [&](const std::string& s) {
    if (!out.empty()) out += " ";
    out += s;
  };
  Raised r = raised_by([&] { body(add); });
  if (r.error) add(cat("!", visible(r.error->message), "@", pos_text(r.error->pos)));
  if (r.failure) add(cat("!!", visible(*r.failure)));
}

/// Lexes `source` the way the item reader alternates the two rules: `main`
/// for the first token of each item, then `term` up to the token that ends
/// the item ("." for clauses and directives, ";" for constants and
/// declarations). Every token is written with its position.
inline std::string lex_items(std::string_view source) {
  LexerState lexer{std::string(source), reader_test_file()};
  std::string out;
  run_lexing(out, [&](auto add) {
    for (int items = 0; items < 100; ++items) {
      Token t = lexer.main();
      add(cat(token_text(t), "@", pos_text(lexer.position())));
      const char* until = nullptr;
      switch (t.kind) {
        case Token::Kind::Eof: return;
        case Token::Kind::NameNeck:
        case Token::Kind::NameParen: until = "."; break;
        case Token::Kind::NameEquals: until = ";"; break;
        case Token::Kind::Name: until = t.text == ":-" ? "." : ";"; break;
        default: break;
      }
      if (!until) continue;
      for (;;) {
        Token u = lexer.term();
        add(cat(token_text(u), "@", pos_text(lexer.position())));
        if (u.is_name(until)) break;
      }
    }
    add("(too many items)");
  });
  return out;
}

/// Lexes `source` with the `term` rule alone, until the rule raises its
/// error (it never returns Eof).
inline std::string lex_terms(std::string_view source) {
  LexerState lexer{std::string(source), reader_test_file()};
  std::string out;
  run_lexing(out, [&](auto add) {
    for (int n = 0; n < 1000; ++n) {
      Token t = lexer.term();
      add(cat(token_text(t), "@", pos_text(lexer.position())));
    }
    add("(too many tokens)");
  });
  return out;
}

inline bool plain_name(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

/// A syntax term in canonical functional notation: '-'(a,b), '.'(a,[]),
/// '[]'(A,i). With `positions`, every node is followed by "@" and its span.
inline std::string render(SyntaxTerm t, bool positions = false) {
  std::string out;
  std::function<void(SyntaxTerm)> go = [&](SyntaxTerm n) {
    switch (n->kind) {
      case SyntaxNode::Kind::Var: out += symbol_name(n->name); break;
      case SyntaxNode::Kind::Int: out += std::to_string(n->value); break;
      case SyntaxNode::Kind::String: out += visible(n->text()); break;
      case SyntaxNode::Kind::Built: out += "<built>"; break;
      case SyntaxNode::Kind::Compound: {
        const std::string& name = symbol_name(n->name);
        if (plain_name(name) || (name == "[]" && n->args.empty())) {
          out += name;
        } else {
          out += cat("'", name, "'");
        }
        if (positions) out += cat("@", pos_text(n->pos));
        if (!n->args.empty()) {
          out += "(";
          for (size_t i = 0; i < n->args.size(); ++i) {
            if (i) out += ",";
            go(n->args[i]);
          }
          out += ")";
        }
        return;
      }
    }
    if (positions) out += cat("@", pos_text(n->pos));
  };
  go(t);
  return out;
}

/// One program item as a line: its kind, its payload, and for clauses,
/// directives and declarations the position of the body, goal or term.
inline std::string render_item(const ProgramItem& item) {
  switch (item.kind) {
    case ProgramItem::Kind::MiniZinc: return cat("minizinc «", visible(item.text), "»");
    case ProgramItem::Kind::Include: return cat("include «", item.text, "»@", pos_text(item.pos));
    case ProgramItem::Kind::Clause: {
      std::string s = cat("clause ", symbol_name(item.name));
      if (!item.args.empty()) {
        s += "(";
        for (size_t i = 0; i < item.args.size(); ++i) {
          if (i) s += ",";
          s += render(item.args[i]);
        }
        s += ")";
      }
      return cat(s, " :- ", render(item.term), "@", *item.term->pos.file(), ":", pos_text(item.term->pos));
    }
    case ProgramItem::Kind::Directive:
      return cat("directive ", render(item.term), "@", *item.term->pos.file(), ":", pos_text(item.term->pos));
    case ProgramItem::Kind::Declaration:
      return cat("declaration ", render(item.term), "@", *item.term->pos.file(), ":", pos_text(item.term->pos));
  }
  return "?";
}

/// One row of a table: source text and the expected rendering.
struct ReaderCase {
  const char* source;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << "«" << visible(c.source) << "»"; }

/// Gives each test its own syntax arena, dropped with the test.
template <class Base = ::testing::Test>
class ReaderFixture : public Base {
 protected:
  SyntaxArena arena;
  SyntaxArena::Scope scope{arena};
};

}  // namespace
}  // namespace brimsel
