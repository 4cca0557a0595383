#include "reader/parser.h"

#include "support/small_vector.h"
#include "support/stack_guard.h"

namespace brimsel {

namespace {

using K = Token::Kind;

struct StackedOp {
  bool prefix;
  Symbol name;
  OpEntry entry;
  SourcePosition pos;
};

bool left_assoc(OpKind k) { return k == OpKind::yfx || k == OpKind::yfy || k == OpKind::yf; }

// Whether a token in operator position ends the term; in argument mode
// ",", "|" and ";" do too.
bool ends_term(const Token& token, bool argument_mode) {
  return token.kind == K::RightParen || token.kind == K::RightBracket || token.is_name(".") ||
         (argument_mode && (token.is_name(",") || token.is_name("|") || token.is_name(";")));
}

using Operands = SmallVector<SyntaxTerm, 8>;
using Operators = SmallVector<StackedOp, 8>;

class TermParser {
 public:
  TermParser(const OperatorTable& table, LexerState& lexer, bool build_closed = false)
      : table_(table),
        lexer_(lexer),
        build_closed_(build_closed && SyntaxArena::build_instance && SyntaxArena::build_index &&
                      SyntaxArena::build_list && SyntaxArena::release_instance) {}

  ParsedTerm term(bool argument_mode) {
    Token t = lexer_.term();
    return left_term(argument_mode, t, lexer_.position());
  }

  ParsedList term_list() {
    ParsedList out;
    out.lookahead = read_list(out.terms);
    return out;
  }

  // Appends the terms of a sequence to `out` (a vector or a SmallVector)
  // and returns the token that ended it. Argument lists and indices are
  // mostly short and read into a SmallVector on the caller's stack.
  template <class Out>
  Lookahead read_list(Out& out) {
    Token t = lexer_.term();
    SourcePosition pos = lexer_.position();
    if (t.kind == K::RightBracket) return Lookahead{t, pos};
    for (;;) {
      ParsedTerm element = build_closed_ ? syntax_element(t, pos) : left_term(true, t, pos);
      out.push_back(element.term);
      const Token& look = element.lookahead.token;
      if (look.is_name(",")) {
        t = lexer_.term();
        pos = lexer_.position();
        continue;
      }
      if (look.kind == K::RightParen || look.kind == K::RightBracket || look.is_name("|")) return element.lookahead;
      Lexer::error(element.lookahead.pos, "`,' or `|' expected");
    }
  }

  ParsedTerm left_term(bool argument_mode, Token token, SourcePosition pos) {
    Nesting guard(*this, pos);
    SmallVector<SyntaxTerm, 8> operands;
    SmallVector<StackedOp, 8> operators;
    for (;;) {
      // Operand position.
      switch (token.kind) {
        case K::Variable:
          operands.push_back(syntax::make_var(intern(token.text), pos));
          break;
        case K::Integer:
          operands.push_back(syntax::make_int(token.value, pos));
          break;
        case K::QuotedString:
          operands.push_back(syntax::make_string(token.text, pos));
          break;
        case K::Name: {
          Symbol name = intern(token.text);
          if (auto e = table_.prefix(name)) {
            operators.push_back(StackedOp{true, name, *e, pos});
            token = lexer_.term();
            pos = lexer_.position();
            continue;
          }
          operands.push_back(syntax::make_atom(name, pos));
          break;
        }
        case K::NameParen: {
          Symbol name = intern(token.text);
          SmallVector<SyntaxTerm, 8> args;
          Lookahead close = read_list(args);
          check_par_close(close);
          operands.push_back(syntax::make_compound(name, args, close.pos));
          break;
        }
        case K::LeftParen: {
          ParsedTerm inner = term(false);
          check_par_close(inner.lookahead);
          operands.push_back(inner.term);
          break;
        }
        case K::LeftBracket:
          operands.push_back(list());
          break;
        default:
          Lexer::error(pos, "Left symbol expected");
      }
      // Operator position, until an infix operator sends us back.
      for (;;) {
        token = lexer_.term();
        pos = lexer_.position();
        if (ends_term(token, argument_mode)) {
          flush(operands, operators);
          if (operands.size() != 1) fail("flush_ops " + std::to_string(operands.size()));
          return ParsedTerm{operands.back(), Lookahead{token, pos}};
        }
        if (token.kind == K::LeftBracket) {
          // The indexed term, then the indices.
          SmallVector<SyntaxTerm, 8> args;
          args.push_back(pop(operands));
          Lookahead close = read_list(args);
          check_bracket_close(close);
          operands.push_back(syntax::make_compound(sym::nil, args, close.pos));
          continue;
        }
        if (token.kind != K::Name) Lexer::error(pos, "Right symbol expected");
        Symbol name = intern(token.text);
        auto entry = table_.infix(name);
        if (!entry) Lexer::error(pos, "Operator expected");
        reduce(operands, operators, name, *entry);
        if (is_postfix(entry->kind)) {
          SyntaxTerm operand = pop(operands);
          operands.push_back(syntax::make_compound(name, {operand}, pos));
          continue;
        }
        operators.push_back(StackedOp{false, name, *entry, pos});
        token = lexer_.term();
        pos = lexer_.position();
        break;
      }
    }
  }

 private:
  struct Nesting {
    Nesting(TermParser& p, const SourcePosition& pos) : parser(p) {
      check_stack(pos);
      if (++parser.depth_ > max_term_nesting) Lexer::error(pos, "term nested too deeply");
    }
    ~Nesting() { --parser.depth_; }
    TermParser& parser;
  };

  static SyntaxTerm pop(Operands& operands) {
    if (operands.empty()) fail("value_stack");
    SyntaxTerm t = operands.back();
    operands.pop_back();
    return t;
  }

  static void apply(Operands& operands, const StackedOp& op) {
    if (op.prefix) {
      SyntaxTerm a = pop(operands);
      operands.push_back(syntax::make_compound(op.name, {a}, op.pos));
    } else {
      SyntaxTerm right = pop(operands);
      SyntaxTerm left = pop(operands);
      operands.push_back(syntax::make_compound(op.name, {left, right}, op.pos));
    }
  }

  static bool has_priority(const StackedOp& top, Symbol name, const OpEntry& incoming) {
    if (top.entry.priority < incoming.priority) return true;
    if (incoming.priority < top.entry.priority) return false;
    bool l = left_assoc(incoming.kind);
    OpKind k = top.entry.kind;
    if (!top.prefix) {
      if ((k == OpKind::xfx || k == OpKind::yfx || k == OpKind::yfy) && l) return true;
      if (k == OpKind::xfy && !l) return false;
    } else {
      if (k == OpKind::fy && !l) return true;
      if (k == OpKind::fx && l) return false;
    }
    if (top.name == name) {
      Lexer::error(top.pos, std::string(top.prefix ? "non-composable unary operator `" : "non-associative operator `") +
                                symbol_name(name) + "'");
    }
    Lexer::error(top.pos, "incompatible operators `" + symbol_name(name) + "' and `" + symbol_name(top.name) + "'");
  }

  static void reduce(Operands& operands, Operators& operators, Symbol name,
                     const OpEntry& incoming) {
    while (!operators.empty() && has_priority(operators.back(), name, incoming)) {
      StackedOp op = operators.back();
      operators.pop_back();
      apply(operands, op);
    }
  }

  static void flush(Operands& operands, Operators& operators) {
    while (!operators.empty()) {
      StackedOp op = operators.back();
      operators.pop_back();
      apply(operands, op);
    }
  }

  SyntaxTerm list() {
    if (build_closed_) return goal_list();
    ParsedList elements = term_list();
    return make_list_tail(elements.lookahead.pos, elements.terms, list_tail(elements.lookahead));
  }

  // What ends a list whose elements ended with `look`.
  SyntaxTerm list_tail(const Lookahead& look) {
    if (look.token.kind == K::RightBracket) return syntax::make_atom(sym::nil, look.pos);
    if (!look.token.is_name("|")) Lexer::error(look.pos, "`]' or `|' expected");
    ParsedTerm t = term(false);
    check_bracket_close(t.lookahead);
    return t.term;
  }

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
    Token t = lexer_.term();
    SourcePosition pos = lexer_.position();
    Lookahead look = t.kind == K::RightBracket ? Lookahead{t, pos} : goal_list_elements(t, pos, closed, elements);
    SyntaxTerm tail = list_tail(look);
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
        t = lexer_.term();
        pos = lexer_.position();
        continue;
      }
      if (look.token.kind == K::RightParen || look.token.kind == K::RightBracket || look.token.is_name("|")) return look;
      Lexer::error(look.pos, "`,' or `|' expected");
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
    out = left_term(true, t, pos);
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
    element = left_term(true, t, pos);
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
    if (depth_ + 2 > max_term_nesting || (t.kind != K::Integer && t.kind != K::Name)) return false;
    if (t.kind == K::Name) {
      out.name = intern(t.text);
      if (table_.prefix(out.name)) return false;
    }
    LexerState::Checkpoint after_first = lexer_.checkpoint();
    // The element ends where the next token ends a term; otherwise the
    // lexer goes back to just after `t`.
    auto ends_here = [&](bool indexed) {
      Token look = next_in_list();
      if (!ends_term(look, true)) {
        lexer_.restore(after_first);
        return false;
      }
      out.indexed = indexed;
      out.look = Lookahead{look, lexer_.position()};
      return true;
    };
    if (t.kind == K::Name && lexer_.take_index(out.index, out.index_pos, out.close_pos)) return ends_here(true);
    if (t.kind == K::Name && lexer_.take('[')) {
      Token index = lexer_.term();
      if (index.kind == K::Integer) {
        out.index = index.value;
        out.index_pos = lexer_.position();
        if (lexer_.take(']') || lexer_.term().kind == K::RightBracket) {
          out.close_pos = lexer_.position();
          return ends_here(true);
        }
      }
      lexer_.restore(after_first);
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

  // The token after a list element, most often a comma read in place.
  Token next_in_list() {
    if (!lexer_.take(',')) return lexer_.term();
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

  const OperatorTable& table_;
  LexerState& lexer_;
  const bool build_closed_;
  int depth_ = 0;
};

}  // namespace

ParsedTerm parse_term(const OperatorTable& table, LexerState& lexer) { return TermParser(table, lexer).term(false); }

ParsedTerm parse_goal(const OperatorTable& table, LexerState& lexer) {
  return TermParser(table, lexer, true).term(false);
}

ParsedList parse_term_list(const OperatorTable& table, LexerState& lexer) {
  return TermParser(table, lexer).term_list();
}

ParsedTerm parse_left_term(const OperatorTable& table, LexerState& lexer, bool argument_mode, Token token,
                           const SourcePosition& pos) {
  return TermParser(table, lexer).left_term(argument_mode, token, pos);
}

void check_dot(const Lookahead& l) {
  if (!l.token.is_name(".")) Lexer::error(l.pos, "Clause should end with a dot");
}
void check_par_close(const Lookahead& l) {
  if (l.token.kind != K::RightParen) Lexer::error(l.pos, "`)' expected");
}
void check_bracket_close(const Lookahead& l) {
  if (l.token.kind != K::RightBracket) Lexer::error(l.pos, "`]' expected");
}

SyntaxTerm make_list_tail(const SourcePosition& pos, const std::vector<SyntaxTerm>& elements, SyntaxTerm tail) {
  SyntaxTerm list = tail;
  for (size_t i = elements.size(); i-- > 0;) list = syntax::make_compound(sym::dot, {elements[i], list}, pos);
  return list;
}

}  // namespace brimsel
