// The operator-precedence term parser.
//
// Two explicit stacks, finished operands and pending operators, and two
// positions: operand position (a term is expected) and operator position (an
// operator or the end of the term is expected). Before an incoming operator
// is stacked, every stacked operator that binds tighter (or equally, where
// associativity says so) is applied. Argument mode makes ",", "|" and ";"
// end the term. Parentheses, argument lists and list tails start fresh
// stacks; their nesting depth is bounded so that hostile input gets a
// positioned error instead of exhausting the stack.
#pragma once

#include <utility>
#include <vector>

#include "reader/lexer.h"
#include "reader/operators.h"
#include "reader/shortcuts.h"
#include "reader/syntax_term.h"

namespace brimsel {

/// The token that ended a term, with its position.
struct Lookahead {
  Token token;
  SourcePosition pos;
};

struct ParsedTerm {
  SyntaxTerm term;
  Lookahead lookahead;
};

struct ParsedList {
  std::vector<SyntaxTerm> terms;
  Lookahead lookahead;
};

/// How deeply parentheses, brackets and argument lists may nest.
inline constexpr int max_term_nesting = 100000;

ParsedTerm parse_term(const OperatorTable& table, LexerState& lexer);
/// Parses the goal of a directive, which is instantiated once and then
/// read no more: each closed list, and each closed compound that is an
/// argument or a list element, is made into its run-time term as soon as
/// it is read and kept as a Built node, its syntax given back to the
/// arena. A long literal list is then never held as syntax and as a term
/// at once.
ParsedTerm parse_goal(const OperatorTable& table, LexerState& lexer, const Shortcuts& shortcuts = Shortcuts());
ParsedList parse_term_list(const OperatorTable& table, LexerState& lexer);
/// Parses a term whose first token has already been read, with empty stacks.
ParsedTerm parse_left_term(const OperatorTable& table, LexerState& lexer, bool argument_mode, Token token,
                           const SourcePosition& pos);

void check_dot(const Lookahead& l);
void check_par_close(const Lookahead& l);
void check_bracket_close(const Lookahead& l);

SyntaxTerm make_list_tail(const SourcePosition& pos, const std::vector<SyntaxTerm>& elements, SyntaxTerm tail);

}  // namespace brimsel
