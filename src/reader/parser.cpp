/*
 * Turns tokens into syntax terms by operator precedence, with one stack of operands and one of
 * operators still waiting to be applied. left_term does the work, moving between a place where an
 * operand must stand and one where an operator or the end must stand; nested parts are read by a
 * further call with stacks of its own. The token that ends a term has already been taken from the
 * lexer, so it travels back in a Lookahead and the caller must check that it is the one it needs.
 * Along the way, source spans are recorded when recorded_goal_spans() gives somewhere to put them.
 */
#include "reader/parser.h"
#include "reader/goal_spans.h"
#include "reader/habits.h"

#include "reader/goal_list.h"

#include "support/small_vector.h"
#include "support/stack_guard.h"

namespace brimsel {

namespace {

using K = Token::Kind;

// An operator met but not yet applied, for want of its right operand. Postfix operators need none
// and are never stacked.
struct StackedOp {
  bool prefix;
  Symbol name;
  OpEntry entry;
  SourcePosition pos;
};

// yfy groups to the left just as yfx does: `a + b + c' is `(a + b) + c'.
bool left_assoc(OpKind k) { return k == OpKind::yfx || k == OpKind::yfy || k == OpKind::yf; }

using Operands = SmallVector<SyntaxTerm, 8>;
using Operators = SmallVector<StackedOp, 8>;

class TermParser {
 public:
  friend class GoalListReader<TermParser>;
  TermParser(const OperatorTable& table, LexerState& lexer, bool build_closed = false, bool simple_elements = false)
      : table_(table), lexer_(lexer), build_closed_(build_closed), simple_elements_(simple_elements) {}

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
    // Only `]' can close an empty sequence. A `)' standing here goes on as the start of an
    // element, which left_term refuses.
    if (t.kind == K::RightBracket) return Lookahead{t, pos};
    for (;;) {
      ParsedTerm element = build_closed_ ? goal_lists_.syntax_element(t, pos) : left_term(true, t, pos);
      out.push_back(element.term);
      const Token& look = element.lookahead.token;
      if (look.is_name(",")) {
        t = lexer_.term();
        pos = lexer_.position();
        continue;
      }
      // All three enders pass, because this function does not know what opened the sequence: the
      // caller insists on its own bracket, or reads a tail after `|'.
      if (look.kind == K::RightParen || look.kind == K::RightBracket || look.is_name("|")) return element.lookahead;
      error_at(element.lookahead.pos, "`,' or `|' expected");
    }
  }

  // Reads a term whose first token, found at `pos`, has already been taken from the lexer. In `a +
  // b * c' the `*' (400) leaves `+' (500) waiting, so at the end the operands are a, b, c and the
  // operators `+', `*'; flush then builds `b * c' first and the sum around it.
  ParsedTerm left_term(bool argument_mode, Token token, SourcePosition pos) {
    Nesting guard(*this, pos);
    SmallVector<SyntaxTerm, 8> operands;
    SmallVector<StackedOp, 8> operators;
    for (;;) {
      // Operand position.
      switch (token.kind) {
        case K::Variable: operands.push_back(syntax::make_var(intern(token.text), pos)); break;
        case K::Integer: operands.push_back(syntax::make_int(token.value, pos)); break;
        case K::QuotedString: operands.push_back(syntax::make_string(token.text, pos)); break;
        case K::Name: {
          Symbol name = intern(token.text);
          if (auto e = table_.prefix(name)) {
            // Nothing is reduced here, since any operator waiting to the left still lacks its
            // right operand. An operand must follow, so a name with a prefix entry cannot stand
            // alone as an atom.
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
          // The node carries the position of its `)', and its span is recorded under that same
          // position; the two must stay alike.
          operands.push_back(syntax::make_compound(name, args, close.pos));
          if (GoalSpans* g = recorded_goal_spans()) g->record(close.pos, cover(pos, close.pos));
          break;
        }
        case K::LeftParen: {
          // The inner call has its own stacks, so operators outside the parentheses cannot regroup
          // those inside.
          ParsedTerm inner = term(false);
          check_par_close(inner.lookahead);
          operands.push_back(inner.term);
          // A goal written in parentheses is the parenthesised term, from
          // its `(' to its `)'.
          if (GoalSpans* g = recorded_goal_spans()) g->record(inner.term->pos, cover(pos, inner.lookahead.pos));
          break;
        }
        case K::LeftBracket:
          operands.push_back(list());
          // The list ends at the last token read, its `]'.
          if (GoalSpans* g = recorded_goal_spans()) g->record(operands.back()->pos, cover(pos, lexer_.position()));
          break;
        default: error_at(pos, "Left symbol expected");
      }
      // Operator position, until an infix operator sends us back.
      for (;;) {
        token = lexer_.term();
        pos = lexer_.position();
        // The end is tested before the operator table is asked, because a token such as `,' can be
        // either: it separates arguments, yet is also an infix operator.
        if (ends_term(token, argument_mode)) {
          flush(operands, operators);
          // An infix operator turns two operands into one and is always followed by another
          // operand, so exactly one term remains unless the stacks fell out of step.
          if (operands.size() != 1) fail("flush_ops " + std::to_string(operands.size()));
          return ParsedTerm{operands.back(), Lookahead{token, pos}};
        }
        if (token.kind == K::LeftBracket) {
          // The indexed term, then the indices.
          SmallVector<SyntaxTerm, 8> args;
          // An index takes the latest operand at once, ahead of every waiting operator: `-x[1]' is
          // `-(x[1])', and in `x[1][2]' the second index applies to `x[1]'. The result is a
          // compound named sym::nil with the indexed term first.
          args.push_back(pop(operands));
          Lookahead close = read_list(args);
          check_bracket_close(close);
          operands.push_back(syntax::make_compound(sym::nil, args, close.pos));
          if (GoalSpans* g = recorded_goal_spans()) g->record(close.pos, cover(g->whole(args[0]->pos), close.pos));
          continue;
        }
        if (token.kind != K::Name) {
          // `p :- q, !.` reads "!." as one name, and the next clause
          // then stands where an operator should.
          SyntaxTerm last = operands.empty() ? nullptr : operands.back();
          std::vector<Note> notes;
          if (last && syntax::is_atom(last) && symbol_name(last->name).size() > 1 &&
              symbol_name(last->name).back() == '.') {
            const std::string& name = symbol_name(last->name);
            std::string hint =
                std::string(1, '`').append(name) + "' reads as one name; a clause ends with a `.' that a blank follows";
            if (name == "!.") hint += ", and brimsel has no cut: make the clauses exclusive with tests instead";
            notes.push_back(Note{last->pos, std::move(hint)});
          }
          throw SourceError(pos, "Right symbol expected", std::move(notes));
        }
        Symbol name = intern(token.text);
        auto entry = table_.infix(name);
        if (!entry) {
          std::optional<std::string> hint = operator_habit(token.text);
          throw SourceError(pos, "Operator expected", hint ? std::vector<Note>{Note{pos, *hint}} : std::vector<Note>{});
        }
        // Applying the tighter operators first makes the top operand the whole left side of the
        // new one.
        reduce(operands, operators, name, *entry);
        // A postfix operator already has its only operand, so it is applied on the spot and
        // another operator or the end is expected next.
        if (is_postfix(entry->kind)) {
          SyntaxTerm operand = pop(operands);
          operands.push_back(syntax::make_compound(name, {operand}, pos));
          if (GoalSpans* g = recorded_goal_spans()) g->record(pos, cover(g->whole(operand->pos), pos));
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
  // Counts the left_term calls under way in one parser and refuses the term before the recursion
  // can exhaust the stack. Brackets and arguments add depth; a long chain such as `a, b, c' does
  // not, as the loop handles it. The destructor lowers the count on errors too.
  struct Nesting {
    Nesting(TermParser& p, const SourcePosition& pos) : parser(p) {
      check_stack(pos);
      if (++parser.depth_ > max_term_nesting) error_at(pos, "term nested too deeply");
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
      if (GoalSpans* g = recorded_goal_spans()) g->record(op.pos, cover(op.pos, g->whole(a->pos)));
    } else {
      // The right operand was pushed last, so it comes off first; swapping these two lines would
      // turn `a - b' into `b - a'.
      SyntaxTerm right = pop(operands);
      SyntaxTerm left = pop(operands);
      operands.push_back(syntax::make_compound(op.name, {left, right}, op.pos));
      if (GoalSpans* g = recorded_goal_spans()) g->record(op.pos, cover(g->whole(left->pos), g->whole(right->pos)));
    }
  }

  // Tells whether the stacked operator `top` must be applied before the incoming one is stacked.
  // The smaller priority wins; on a tie the kinds decide, and a pair with no rule is an error. `a
  // - b - c' (yfx) answers true and groups left, `a , b , c' (xfy) answers false and groups right,
  // and `a = b = c' (xfx) is refused.
  static bool has_priority(const StackedOp& top, Symbol name, const OpEntry& incoming) {
    if (top.entry.priority < incoming.priority) return true;
    if (incoming.priority < top.entry.priority) return false;
    bool l = left_assoc(incoming.kind);
    OpKind k = top.entry.kind;
    if (!top.prefix) {
      if ((k == OpKind::xfx || k == OpKind::yfx || k == OpKind::yfy) && l) return true;
      if (k == OpKind::xfy && !l) return false;
    } else {
      // With the default table `-X ^ Y' ties at 200, fy against xfy, and so reads as `(-X) ^ Y'.
      if (k == OpKind::fy && !l) return true;
      if (k == OpKind::fx && l) return false;
    }
    if (top.name == name) {
      error_at(top.pos, std::string(top.prefix ? "non-composable unary operator `" : "non-associative operator `") +
                            symbol_name(name) + "'");
    }
    error_at(top.pos, "incompatible operators `" + symbol_name(name) + "' and `" + symbol_name(top.name) + "'");
  }

  // Works from the top of the stack down to the first operator that must wait. When the operator
  // `,' (1000) arrives after `a = b + c * d', it applies `*' (400), `+' (500) and `=' (700) in
  // turn, leaving one operand.
  static void reduce(Operands& operands, Operators& operators, Symbol name, const OpEntry& incoming) {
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

  // Called with the `[' already read; returns once the closing `]' has been read.
  SyntaxTerm list() {
    if (build_closed_) return goal_lists_.goal_list();
    ParsedList elements = term_list();
    // The cells carry the position of the token that ended the elements, `]' or `|'.
    return make_list_tail(elements.lookahead.pos, elements.terms, list_tail(elements.lookahead));
  }

  // What ends a list whose elements ended with `look`.
  SyntaxTerm list_tail(const Lookahead& look) {
    if (look.token.kind == K::RightBracket) return syntax::make_atom(sym::nil, look.pos);
    if (!look.token.is_name("|")) error_at(look.pos, "`]' or `|' expected");
    ParsedTerm t = term(false);
    check_bracket_close(t.lookahead);
    return t.term;
  }

  const OperatorTable& table_;
  LexerState& lexer_;
  const bool build_closed_;
  const bool simple_elements_;  // with build_closed_: see GoalListReader::simple_parts
  int depth_ = 0;
  GoalListReader<TermParser> goal_lists_{*this};
};

}  // namespace

ParsedTerm parse_term(const OperatorTable& table, LexerState& lexer) { return TermParser(table, lexer).term(false); }

// simple_list_elements has an effect only while goal_terms_as_read is on; without the latter, a
// goal is read as any other term.
ParsedTerm parse_goal(const OperatorTable& table, LexerState& lexer, const Shortcuts& shortcuts) {
  if (!shortcuts.on(Shortcut::goal_terms_as_read)) return parse_term(table, lexer);
  return TermParser(table, lexer, true, shortcuts.on(Shortcut::simple_list_elements)).term(false);
}

ParsedList parse_term_list(const OperatorTable& table, LexerState& lexer) {
  return TermParser(table, lexer).term_list();
}

// For a caller that had to read the first token to know what follows. `pos` must be that token's
// position, since the lexer may have moved on.
ParsedTerm parse_left_term(const OperatorTable& table, LexerState& lexer, bool argument_mode, Token token,
                           const SourcePosition& pos) {
  return TermParser(table, lexer).left_term(argument_mode, token, pos);
}

// These checks look at the token handed back with a term or sequence, not at the lexer, which is
// already past it.
void check_dot(const Lookahead& l) {
  if (!l.token.is_name(".")) error_at(l.pos, "Clause should end with a dot");
}
void check_par_close(const Lookahead& l) {
  if (l.token.kind != K::RightParen) error_at(l.pos, "`)' expected");
}
void check_bracket_close(const Lookahead& l) {
  if (l.token.kind != K::RightBracket) error_at(l.pos, "`]' expected");
}

// Builds from the last element back, so each cell can hold the finished rest: 1, 2 with tail T
// gives dot(2, T), then dot(1, dot(2, T)). With no elements the tail itself is returned.
SyntaxTerm make_list_tail(const SourcePosition& pos, const std::vector<SyntaxTerm>& elements, SyntaxTerm tail) {
  SyntaxTerm list = tail;
  for (size_t i = elements.size(); i-- > 0;) list = syntax::make_compound(sym::dot, {elements[i], list}, pos);
  return list;
}

}  // namespace brimsel
