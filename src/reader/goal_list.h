// The fast reader of lists and arguments in a directive's goal.
//
// A directive's goal is instantiated once and then read no more, so its
// closed lists and closed compound arguments are made into their run-time
// terms as they are read (see parse_goal). The commonest list elements are
// read without the operator stacks at all. Every shortcut here makes
// exactly what the general parser would: the same nodes, terms and
// positions, the same names interned and the same tokens read in the same
// order, so that errors are the same too.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/goal_spans.h"
#include "reader/lexer.h"
#include "reader/operators.h"
#include "reader/parser.h"
#include "reader/syntax_term.h"
#include "support/chunked_stack.h"

namespace brimsel {

// Whether a token in operator position ends the term; in argument mode
// ",", "|" and ";" do too.
inline bool ends_term(const Token& token, bool argument_mode) {
  return token.kind == Token::Kind::RightParen || token.kind == Token::Kind::RightBracket || token.is_name(".") ||
         (argument_mode && (token.is_name(",") || token.is_name("|") || token.is_name(";")));
}

/// Reads the lists and arguments of a goal for `Parser`, the term parser,
/// whose general path it falls back on.
template <class Parser>
class GoalListReader {
  using K = Token::Kind;

 public:
  explicit GoalListReader(Parser& parser) : parser_(parser) {}

  // The run-time terms of the closed elements read so far, one reference
  // held for each, with the positions their syntax nodes would have.
  class HeldTerms {
   public:
    HeldTerms() = default;
    HeldTerms(const HeldTerms&) = delete;
    HeldTerms& operator=(const HeldTerms&) = delete;
    ~HeldTerms() {
      for (size_t i = 0; i < terms_.size(); ++i) SyntaxArena::release_instance(terms_[i]);
    }
    void push_back(TermNode* n, const SourcePosition& pos) {
      terms_.push_back(n);
      positions_.push_back(pos);
    }
    /// The terms, for build_list to take over.
    SyntaxArena::HeldNodes& terms() { return terms_; }
    /// Appends them to `out` as syntax nodes that hold them.
    void hand_over(std::vector<SyntaxTerm>& out) {
      for (size_t i = 0; i < terms_.size(); ++i) out.push_back(syntax::make_built(terms_[i], positions_[i]));
      terms_.clear();
      positions_.clear();
    }

   private:
    // Chunked rather than contiguous: a literal list of a million elements
    // is not copied as it grows, and its chunks hold terms once it is read.
    SyntaxArena::HeldNodes terms_;
    ChunkedStack<SourcePosition> positions_;
  };

  // A list in a goal. While its elements are closed, each becomes its
  // run-time term as it is read, without syntax; a closed list then becomes
  // its run-time term without a syntax node per element, so a literal
  // table of a million entries is never held as syntax and as a term at
  // once. The first open element or tail turns the terms read so far into
  // syntax nodes that hold them, and the rest is read as syntax.
  SyntaxTerm goal_list() {
    SyntaxArena::Mark mark = syntax::current_arena().mark();
    HeldTerms closed;
    std::vector<SyntaxTerm> elements;
    Token t = parser_.lexer_.term();
    SourcePosition pos = parser_.lexer_.position();
    Lookahead look = t.kind == K::RightBracket ? Lookahead{t, pos} : goal_list_elements(t, pos, closed, elements);
    SyntaxTerm tail = parser_.list_tail(look);
    if (elements.empty() && tail->closed) {
      TermNode* instance = SyntaxArena::build_list(closed.terms(), tail, look.pos);
      syntax::current_arena().rewind(mark);
      return syntax::make_built(instance, look.pos);
    }
    closed.hand_over(elements);
    return make_list_tail(look.pos, elements, tail);
  }

  // Reads the elements of a goal's list from its first token `t` on, as
  // read_list does: the closed ones into `closed` until the first open one,
  // which hands them over to `elements`, where it and the rest go.
  Lookahead goal_list_elements(Token t, SourcePosition pos, HeldTerms& closed, std::vector<SyntaxTerm>& elements) {
    for (;;) {
      ParsedTerm element;
      if (!elements.empty()) {
        element = syntax_element(t, pos);
        elements.push_back(element.term);
      } else if (!closed_element(t, pos, element, closed)) {
        closed.hand_over(elements);
        elements.push_back(element.term);
      }
      const Lookahead& look = element.lookahead;
      if (look.token.is_name(",")) {
        t = parser_.lexer_.term();
        pos = parser_.lexer_.position();
        continue;
      }
      if (look.token.kind == K::RightParen || look.token.kind == K::RightBracket || look.token.is_name("|"))
        return look;
      error_at(look.pos, "`,' or `|' expected");
    }
  }

  // Reads a list element into `closed` when it is closed, and into `out`
  // otherwise; either way `out` gets the lookahead.
  bool closed_element(const Token& t, const SourcePosition& pos, ParsedTerm& out, HeldTerms& closed) {
    SourcePosition at;
    if (TermNode* instance = simple_instance(t, pos, out, at)) {
      closed.push_back(instance, at);
      return true;
    }
    SyntaxArena::Mark mark = syntax::current_arena().mark();
    out = parser_.left_term(true, t, pos);
    if (!out.term->closed) return false;
    SourcePosition term_pos = out.term->pos;
    closed.push_back(SyntaxArena::build_instance(out.term), term_pos);
    syntax::current_arena().rewind(mark);
    return true;
  }

  // A list element or argument in a goal: a closed compound as its
  // run-time term.
  ParsedTerm syntax_element(const Token& t, const SourcePosition& pos) {
    ParsedTerm element;
    if (simple_element(t, pos, element)) return element;
    SyntaxArena::Mark mark = syntax::current_arena().mark();
    element = parser_.left_term(true, t, pos);
    element.term = built(element.term, mark);
    return element;
  }

  // The commonest elements of a literal list in a goal, an integer, an
  // atom and an atom indexed by one integer (a[1]), read without the
  // operator stacks into what left_term and built make of them: the same
  // node, run-time term and positions, the same names interned and the
  // same tokens read in the same order, so that a lexical error is the
  // same too. Anything else is left to the general path, the lexer put
  // back after `t`; so is an element that would be nested too deeply.
  // simple_parts reads such an element; simple_element makes its syntax
  // and simple_instance its run-time term.
  struct SimpleElement {
    Symbol name = 0;
    bool indexed = false;
    int64_t index = 0;
    SourcePosition index_pos, close_pos;
    Lookahead look;
  };
  bool simple_parts(const Token& t, SimpleElement& out) {
    if (!parser_.simple_elements_) return false;
    if (parser_.depth_ + 2 > max_term_nesting || (t.kind != K::Integer && t.kind != K::Name)) return false;
    if (t.kind == K::Name) {
      out.name = intern(t.text);
      if (parser_.table_.prefix(out.name)) return false;
    }
    LexerState::Checkpoint after_first = parser_.lexer_.checkpoint();
    // The element ends where the next token ends a term; otherwise the
    // lexer goes back to just after `t`.
    auto ends_here = [&](bool indexed) {
      Token look = next_in_list();
      if (!ends_term(look, true)) {
        parser_.lexer_.restore(after_first);
        return false;
      }
      out.indexed = indexed;
      out.look = Lookahead{look, parser_.lexer_.position()};
      return true;
    };
    if (t.kind == K::Name && parser_.lexer_.take_index(out.index, out.index_pos, out.close_pos)) return ends_here(true);
    if (t.kind == K::Name && parser_.lexer_.take('[')) {
      Token index = parser_.lexer_.term();
      if (index.kind == K::Integer) {
        out.index = index.value;
        out.index_pos = parser_.lexer_.position();
        if (parser_.lexer_.take(']') || parser_.lexer_.term().kind == K::RightBracket) {
          out.close_pos = parser_.lexer_.position();
          return ends_here(true);
        }
      }
      parser_.lexer_.restore(after_first);
      return false;
    }
    return ends_here(false);
  }

  // A simple element as its syntax.
  bool simple_element(const Token& t, const SourcePosition& pos, ParsedTerm& out) {
    SimpleElement e;
    if (!simple_parts(t, e)) return false;
    SyntaxTerm term;
    if (e.indexed) {
      record_whole(pos, e);
      term = syntax::make_built(SyntaxArena::build_index(e.name, pos, e.index, e.index_pos, e.close_pos), e.close_pos);
    } else {
      term = t.kind == K::Integer ? syntax::make_int(t.value, pos) : syntax::make_atom(e.name, pos);
    }
    out = ParsedTerm{term, e.look};
    return true;
  }

  // A simple element as its run-time term, without syntax, or nothing;
  // `at` gets the position of the syntax node it would have been.
  TermNode* simple_instance(const Token& t, const SourcePosition& pos, ParsedTerm& out, SourcePosition& at) {
    SimpleElement e;
    if (!simple_parts(t, e)) return nullptr;
    out.lookahead = e.look;
    if (e.indexed) {
      record_whole(pos, e);
      at = e.close_pos;
      return SyntaxArena::build_index(e.name, pos, e.index, e.index_pos, e.close_pos);
    }
    at = pos;
    SyntaxNode leaf;
    leaf.pos = pos;
    if (t.kind == K::Integer) {
      leaf.kind = SyntaxNode::Kind::Int;
      leaf.value = t.value;
    } else {
      leaf.kind = SyntaxNode::Kind::Compound;
      leaf.name = e.name;
    }
    return SyntaxArena::build_instance(&leaf);
  }

  // The whole span of an a[i] read at `pos`, recorded as the parser
  // records that of a subscript: a goal or constraint that it is names it.
  static void record_whole(const SourcePosition& pos, const SimpleElement& e) {
    if (GoalSpans* g = recorded_goal_spans()) g->record(e.close_pos, cover(pos, e.close_pos));
  }

  // The token after a list element, most often a comma read in place.
  Token next_in_list() {
    if (!parser_.lexer_.take(',')) return parser_.lexer_.term();
    Token comma;
    comma.kind = K::Name;
    comma.text = ",";
    return comma;
  }

  // A closed compound read since `mark` as its run-time term, in the
  // place of its syntax.
  static SyntaxTerm built(SyntaxTerm t, const SyntaxArena::Mark& mark) {
    if (!t->closed || t->kind != SyntaxNode::Kind::Compound || t->args.empty()) return t;
    TermNode* instance = SyntaxArena::build_instance(t);
    SourcePosition pos = t->pos;
    syntax::current_arena().rewind(mark);
    return syntax::make_built(instance, pos);
  }

 private:
  Parser& parser_;
};

}  // namespace brimsel
