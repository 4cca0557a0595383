// Unit tests of the program reader's lexer and term parser.
//
// Most tests are tables: a source text and the expected token stream or term
// written as one string, positions included (see reader_support.h for the
// notation). The comments on a row say which rule of the reader it pins
// down.
#include <pthread.h>
#include <sys/mman.h>

#include <exception>

#include "driver/driver.h"
#include "reader/goal_spans.h"
#include "support/stack_guard.h"
#include "large_stack.h"
#include "reader_support.h"

namespace brimsel {
namespace {

// ---------------------------------------------------------------------------
// Lexer: the two entry rules as the item reader alternates them.

class LexerItems : public ::testing::TestWithParam<ReaderCase> {};

// The helper calls main for the first token of an item and, for items that go on, term up to the
// ending name, so both rules are run in the alternation of the item reader. Errors are appended to
// the same string, with one exclamation mark when they carry a position and two when they do not.
// A row can therefore state the tokens read before an error as well as the error itself.
TEST_P(LexerItems, TokensAndPositions) { EXPECT_EQ(lex_items(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(EmptyAndBlank, LexerItems,
                         ::testing::Values(ReaderCase{"", "eof@1.1"},                       // empty file: Eof at once
                                           ReaderCase{"  \n\t", "eof@2.2"},                 // blanks, line feed, tab
                                           ReaderCase{"\n\n  p.", "dot«p»@3.3-5 eof@3.5"},  // lines counted
                                           ReaderCase{"\tp.", "dot«p»@1.2-4 eof@1.4"},      // a tab is one column
                                           ReaderCase{"p.  ", "dot«p»@1.1-3 eof@1.5"},      // Eof after blanks
                                           ReaderCase{"p.\n", "dot«p»@1.1-3 eof@2.1"},      // Eof on the next line
                                           ReaderCase{"p.\nq.", "dot«p»@1.1-3 dot«q»@2.1-3 eof@2.3"}));  // two items

// Several rows check what is left over once the longest pattern has matched. For "a == b;" the
// pattern of a name, blanks and "=" takes "a =", columns 1 to 3, and the second "=" at column 4
// comes back from the term rule as a name of its own. For "variable x;" no longer name pattern
// fits, so the keyword is split off and "iable" is left for the term rule, while "vars = 2;"
// matches as a whole and keeps its name.
INSTANTIATE_TEST_SUITE_P(
    NameTokens, LexerItems,
    ::testing::Values(
        // A name, blanks and "."; the token spans the dot.
        ReaderCase{"foo.", "dot«foo»@1.1-5 eof@1.5"}, ReaderCase{"foo .", "dot«foo»@1.1-6 eof@1.6"},
        ReaderCase{"foo\t .", "dot«foo»@1.1-7 eof@1.7"},
        // A line feed is not a blank: the item is a MiniZinc passage, ended by Eof.
        ReaderCase{"foo\n.", "mzn«foo.»@2.2 eof@2.2"},
        // A name, blanks and ":-".
        ReaderCase{"foo:-bar.", "neck«foo»@1.1-6 name«bar»@1.6-9 name«.»@1.9-10 eof@1.10"},
        ReaderCase{"foo :- bar.", "neck«foo»@1.1-7 name«bar»@1.8-11 name«.»@1.11-12 eof@1.12"},
        // A name, blanks and "=".
        ReaderCase{"n = 3;", "equals«n»@1.1-4 int«3»@1.5-6 name«;»@1.6-7 eof@1.7"},
        ReaderCase{"n=3;", "equals«n»@1.1-3 int«3»@1.3-4 name«;»@1.4-5 eof@1.5"},
        ReaderCase{"n = 007;", "equals«n»@1.1-4 int«7»@1.5-8 name«;»@1.8-9 eof@1.9"},
        // A name directly followed by "(".
        ReaderCase{"p(X).", "paren«p»@1.1-3 var«X»@1.3-4 )@1.4-5 name«.»@1.5-6 eof@1.6"},
        ReaderCase{"<=(X,Y).", "paren«<=»@1.1-4 var«X»@1.4-5 name«,»@1.5-6 var«Y»@1.6-7 )@1.7-8 name«.»@1.8-9 eof@1.9"},
        ReaderCase{"\t\tfoo(\tX).", "paren«foo»@1.3-7 var«X»@1.8-9 )@1.9-10 name«.»@1.10-11 eof@1.11"},
        // The captured name is the longest that lets the pattern match: "=="
        // is the name "=" followed by the "=" of a name and "=".
        ReaderCase{"== 3;", "equals«=»@1.1-3 int«3»@1.4-5 name«;»@1.5-6 eof@1.6"},
        ReaderCase{"=== 1;", "equals«==»@1.1-4 int«1»@1.5-6 name«;»@1.6-7 eof@1.7"},
        ReaderCase{"a == b;", "equals«a»@1.1-4 name«=»@1.4-5 name«b»@1.6-7 name«;»@1.7-8 eof@1.8"},
        ReaderCase{"+:- a.", "neck«+»@1.1-4 name«a»@1.5-6 name«.»@1.6-7 eof@1.7"},
        ReaderCase{"/*.", "dot«/*»@1.1-4 eof@1.4"}, ReaderCase{"=..", "dot«=.»@1.1-4 eof@1.4"},
        ReaderCase{"=.= 1;", "equals«=.»@1.1-4 int«1»@1.5-6 name«;»@1.6-7 eof@1.7"},
        ReaderCase{"+ .", "dot«+»@1.1-4 eof@1.4"},
        ReaderCase{"- = 3;", "equals«-»@1.1-4 int«3»@1.5-6 name«;»@1.6-7 eof@1.7"},
        // A name and "(" beats the comment opener.
        ReaderCase{"/*(a).", "paren«/*»@1.1-4 name«a»@1.4-5 )@1.5-6 name«.»@1.6-7 eof@1.7"},
        // ":-" against a name and ".": ":-" followed by blanks and a dot is a NameDot.
        ReaderCase{":- p.", "name«:-»@1.1-3 name«p»@1.4-5 name«.»@1.5-6 eof@1.6"},
        ReaderCase{":-p.", "name«:-»@1.1-3 name«p»@1.3-4 name«.»@1.4-5 eof@1.5"},
        ReaderCase{":- .", "dot«:-»@1.1-5 eof@1.5"}, ReaderCase{":-.", "dot«:-»@1.1-4 eof@1.4"},
        ReaderCase{":-:- a.", "neck«:-»@1.1-5 name«a»@1.6-7 name«.»@1.7-8 eof@1.8"},
        // The keywords var and array against longer names.
        ReaderCase{"var 1..3: x;",
                   "name«var»@1.1-4 int«1»@1.5-6 name«..»@1.6-8 int«3»@1.8-9 name«:»@1.9-10 name«x»@1.11-12 "
                   "name«;»@1.12-13 eof@1.13"},
        ReaderCase{"variable x;", "name«var»@1.1-4 name«iable»@1.4-9 name«x»@1.10-11 name«;»@1.11-12 eof@1.12"},
        ReaderCase{"var.", "dot«var»@1.1-5 eof@1.5"},
        ReaderCase{"var(X).", "paren«var»@1.1-5 var«X»@1.5-6 )@1.6-7 name«.»@1.7-8 eof@1.8"},
        ReaderCase{"vars = 2;", "equals«vars»@1.1-7 int«2»@1.8-9 name«;»@1.9-10 eof@1.10"},
        ReaderCase{"array[1..3] of var 0..1: q;",
                   "name«array»@1.1-6 [@1.6-7 int«1»@1.7-8 name«..»@1.8-10 int«3»@1.10-11 ]@1.11-12 "
                   "name«of»@1.13-15 name«var»@1.16-19 int«0»@1.20-21 name«..»@1.21-23 int«1»@1.23-24 "
                   "name«:»@1.24-25 name«q»@1.26-27 name«;»@1.27-28 eof@1.28"},
        ReaderCase{"arrays;", "name«array»@1.1-6 name«s»@1.6-7 name«;»@1.7-8 eof@1.8"},
        ReaderCase{"Var x;", "mzn«Var x;»@1.6-7 eof@1.7"}));

// The position can be traced by counting: in the first row the file name fills columns 10 to 16,
// the closing double quote is column 17 and the semicolon 18, giving 1.17-19. Once the keyword
// alone has been taken, anything but a quoted name closed by a double quote and an adjacent
// semicolon is a failure without a position, including the end of the file. A blank before the
// semicolon is enough to cause it.
INSTANTIATE_TEST_SUITE_P(
    Includes, LexerItems,
    ::testing::Values(
        // The position is the span of the closing double quote and ";".
        ReaderCase{"include \"lib.plz\";", "include«lib.plz»@1.17-19 eof@1.19"},
        ReaderCase{"include\"lib.plz\";", "include«lib.plz»@1.16-18 eof@1.18"},
        ReaderCase{"include\n  \"x.mzn\";", "include«x.mzn»@2.9-11 eof@2.11"},
        // Line feeds inside the name are dropped; the position follows them.
        ReaderCase{"include \"a\nb.plz\";", "include«ab.plz»@2.6-8 eof@2.8"},
        // A double quote not followed by ";" belongs to the name.
        ReaderCase{"include \"a\"b.plz\";", "include«a\"b.plz»@1.17-19 eof@1.19"},
        ReaderCase{"include \"\";", "include«»@1.10-12 eof@1.12"},
        // The keyword wins over a single character even when name characters follow,
        // and then the file name must follow at once.
        ReaderCase{"includes \"a.plz\";", "!!lexing: empty token"},
        ReaderCase{"include a.plz;", "!!lexing: empty token"}, ReaderCase{"include \"a.plz\"", "!!lexing: empty token"},
        ReaderCase{"include \"a.plz\" ;", "!!lexing: empty token"}, ReaderCase{"include", "!!lexing: empty token"},
        ReaderCase{"include \"a.p", "!!lexing: empty token"},
        // Longer name patterns beat the keyword.
        ReaderCase{"include.", "dot«include»@1.1-9 eof@1.9"},
        ReaderCase{"include(x).", "paren«include»@1.1-9 name«x»@1.9-10 )@1.10-11 name«.»@1.11-12 eof@1.12"},
        ReaderCase{"include = 1;", "equals«include»@1.1-10 int«1»@1.11-12 name«;»@1.12-13 eof@1.13"}));

// A passage is the fallback for text that no name pattern or keyword starts, and it runs to a
// semicolon outside a string or to the end of the file. Ended by a semicolon it is positioned on
// that one character, ended by the file it gets a point. A dot does not end it, which is why "X =
// 1." swallows the clause on the next line and becomes "X = 1.p." at 2.3. An unterminated string
// is reported at the line feed that cuts it, column 19 in the row concerned, or at the end of the
// file.
INSTANTIATE_TEST_SUITE_P(
    MiniZincPassages, LexerItems,
    ::testing::Values(ReaderCase{"constraint x > 0;", "mzn«constraint x > 0;»@1.17-18 eof@1.18"},
                      ReaderCase{"solve satisfy;", "mzn«solve satisfy;»@1.14-15 eof@1.15"},
                      // Line feeds are dropped without a replacement; leading blanks stay.
                      ReaderCase{"constraint x > 0\n/\\ y > 0;", "mzn«constraint x > 0/\\ y > 0;»@2.9-10 eof@2.10"},
                      ReaderCase{"constraint\n  x;", "mzn«constraint  x;»@2.4-5 eof@2.5"},
                      // Items that no name pattern starts.
                      ReaderCase{"X = 1.", "mzn«X = 1.»@1.7 eof@1.7"},
                      ReaderCase{"X = 1.\np.", "mzn«X = 1.p.»@2.3 eof@2.3"},
                      ReaderCase{"foo (X).", "mzn«foo (X).»@1.9 eof@1.9"},
                      ReaderCase{"1 + 2;", "mzn«1 + 2;»@1.6-7 eof@1.7"}, ReaderCase{"[a];", "mzn«[a];»@1.4-5 eof@1.5"},
                      ReaderCase{"a --> b.", "mzn«a --> b.»@1.9 eof@1.9"},
                      // A ";" inside a string does not end the passage.
                      ReaderCase{"output [\"a;b\"];", "mzn«output [\"a;b\"];»@1.15-16 eof@1.16"},
                      ReaderCase{"constraint s = \"a\\\"b;\";", "mzn«constraint s = \"a\\\"b;\";»@1.23-24 eof@1.24"},
                      // An escaped line feed in a string is kept and counted.
                      ReaderCase{"constraint s = \"a\\\nb\";", "mzn«constraint s = \"a\\<LF>b\";»@2.3-4 eof@2.4"},
                      // The first character is taken as a plain character: a
                      // leading double quote opens no string, a leading ";" ends nothing.
                      ReaderCase{"\"abc;\" x;", "mzn«\"abc;»@1.5-6 mzn«\" x;»@1.9-10 eof@1.10"},
                      ReaderCase{"; x;", "mzn«; x;»@1.4-5 eof@1.5"},
                      // Comment characters inside a passage are ordinary text.
                      ReaderCase{"constraint % not a comment\n x;", "mzn«constraint % not a comment x;»@2.3-4 eof@2.4"},
                      ReaderCase{"constraint /* c */ x;", "mzn«constraint /* c */ x;»@1.21-22 eof@1.22"},
                      // A carriage return is an ordinary character of the first rule.
                      ReaderCase{"p.\r\nq.", "dot«p»@1.1-3 mzn«<CR>q.»@2.3 eof@2.3"},
                      // Strings inside passages must end on their line.
                      ReaderCase{"constraint s = \"ab\nc\";", "!unterminated string@1.19-20"},
                      ReaderCase{"constraint s = \"ab", "!unterminated string@1.19"}));

INSTANTIATE_TEST_SUITE_P(Comments, LexerItems,
                         ::testing::Values(ReaderCase{"% comment\np.", "dot«p»@2.1-3 eof@2.3"},
                                           ReaderCase{"% comment", "eof@1.10"},
                                           ReaderCase{"/* c */ p.", "dot«p»@1.9-11 eof@1.11"},
                                           ReaderCase{"/*\n*/p.", "dot«p»@2.3-5 eof@2.5"},
                                           ReaderCase{"/** doc */ p.", "dot«p»@1.12-14 eof@1.14"},
                                           // The first rule has no plain-name pattern: "/*+" opens a comment.
                                           ReaderCase{"/*+ c */ p.", "dot«p»@1.10-12 eof@1.12"},
                                           ReaderCase{"/* a **/ p.", "dot«p»@1.10-12 eof@1.12"},
                                           // Comments do not nest: the first "*/" ends the comment.
                                           ReaderCase{"/* a /* b */ p.", "dot«p»@1.14-16 eof@1.16"},
                                           ReaderCase{"/* a /* b */ c */ p.", "mzn«c */ p.»@1.21 eof@1.21"},
                                           ReaderCase{"p. % trailing", "dot«p»@1.1-3 eof@1.14"},
                                           ReaderCase{"/* never closed", "!end of file in comment@1.16"},
                                           ReaderCase{"/* never\nclosed *", "!end of file in comment@2.9"}));

// Here the term rule takes over after the first token, so its stricter character set applies: a
// carriage return that the first rule accepts inside a passage is an unknown character in a clause
// body. The largest integer read is 1073741823, and one more raises a failure without a position,
// though the tokens before it stay in the output. A clause that never yields the name "." runs
// into the end of the file, which the term rule reports as an error instead of returning Eof.
INSTANTIATE_TEST_SUITE_P(
    InsideItems, LexerItems,
    ::testing::Values(
        // "!." is one name: the clause has no final dot.
        ReaderCase{"p :- q, !.",
                   "neck«p»@1.1-5 name«q»@1.6-7 name«,»@1.7-8 name«!.»@1.9-11 !end of file before final dot@1.11"},
        ReaderCase{"p :- q, ! .", "neck«p»@1.1-5 name«q»@1.6-7 name«,»@1.7-8 name«!»@1.9-10 name«.»@1.11-12 eof@1.12"},
        ReaderCase{"p :- X >= 3.",
                   "neck«p»@1.1-5 var«X»@1.6-7 name«>=»@1.8-10 int«3»@1.11-12 name«.»@1.12-13 eof@1.13"},
        // A string is positioned at its closing double quote, on the line
        // after an escaped line feed.
        ReaderCase{"p(\"a\\\nb\").", "paren«p»@1.1-3 str«\"a\\<LF>b\"»@2.2-3 )@2.3-4 name«.»@2.4-5 eof@2.5"},
        ReaderCase{":- X = 1073741823.",
                   "name«:-»@1.1-3 var«X»@1.4-5 name«=»@1.6-7 int«1073741823»@1.8-18 name«.»@1.18-19 eof@1.19"},
        ReaderCase{":- X = 1073741824.", "name«:-»@1.1-3 var«X»@1.4-5 name«=»@1.6-7 !!int_of_string"},
        ReaderCase{"p :- q,\r\n r.", "neck«p»@1.1-5 name«q»@1.6-7 name«,»@1.7-8 !unknown Prolog character <CR>@1.8-9"},
        ReaderCase{"p :-\n", "neck«p»@1.1-5 !end of file before final dot@2.1"}));

// ---------------------------------------------------------------------------
// Lexer: the `term` rule alone.

class LexerTerm : public ::testing::TestWithParam<ReaderCase> {};

// The helper keeps asking for tokens until the rule raises, so every expected string has to end in
// an error or a failure. For well-formed text that is the complaint about the final dot, placed at
// the end of the input. A dot in the middle, as in "a.b", is an ordinary name at this level and
// stops nothing.
TEST_P(LexerTerm, TokensAndPositions) { EXPECT_EQ(lex_terms(GetParam().source), GetParam().expected); }

// Whether "(" directly follows a name decides the token: "foo(" is one NameParen of four columns,
// while "foo (" is a name and a separate parenthesis. The parser builds on this difference to tell
// a compound from an operator applied to a parenthesised term. A variable never absorbs the
// parenthesis. Symbol characters join into the longest name, as in "=\=", but "," stands alone, so
// ",," is two tokens.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LexerTerm,
    ::testing::Values(
        ReaderCase{"", "!end of file before final dot@1.1"}, ReaderCase{"\n", "!end of file before final dot@2.1"},
        ReaderCase{"X >= 3.",
                   "var«X»@1.1-2 name«>=»@1.3-5 int«3»@1.6-7 name«.»@1.7-8 !end of file before final dot@1.8"},
        ReaderCase{"aB_9c", "name«aB_9c»@1.1-6 !end of file before final dot@1.6"},
        ReaderCase{"_ _a A_b9", "var«_»@1.1-2 var«_a»@1.3-5 var«A_b9»@1.6-10 !end of file before final dot@1.10"},
        ReaderCase{"foo(", "paren«foo»@1.1-5 !end of file before final dot@1.5"},
        ReaderCase{"foo (", "name«foo»@1.1-4 (@1.5-6 !end of file before final dot@1.6"},
        ReaderCase{"-(1)", "paren«-»@1.1-3 int«1»@1.3-4 )@1.4-5 !end of file before final dot@1.5"},
        ReaderCase{"=..(", "paren«=..»@1.1-5 !end of file before final dot@1.5"},
        ReaderCase{"X(", "var«X»@1.1-2 (@1.2-3 !end of file before final dot@1.3"},
        ReaderCase{", ; | ( ) [ ]",
                   "name«,»@1.1-2 name«;»@1.3-4 name«|»@1.5-6 (@1.7-8 )@1.9-10 [@1.11-12 ]@1.13-14 "
                   "!end of file before final dot@1.14"},
        ReaderCase{",,", "name«,»@1.1-2 name«,»@1.2-3 !end of file before final dot@1.3"},
        ReaderCase{"a:-b", "name«a»@1.1-2 name«:-»@1.2-4 name«b»@1.4-5 !end of file before final dot@1.5"},
        ReaderCase{"a.b", "name«a»@1.1-2 name«.»@1.2-3 name«b»@1.3-4 !end of file before final dot@1.4"},
        ReaderCase{"a..b", "name«a»@1.1-2 name«..»@1.2-4 name«b»@1.4-5 !end of file before final dot@1.5"},
        ReaderCase{"X=\\=Y", "var«X»@1.1-2 name«=\\=»@1.2-5 var«Y»@1.5-6 !end of file before final dot@1.6"},
        ReaderCase{"a\tb", "name«a»@1.1-2 name«b»@1.3-4 !end of file before final dot@1.4"},
        // The clause-ending dot joins neighbouring symbol characters.
        ReaderCase{"q, !.", "name«q»@1.1-2 name«,»@1.2-3 name«!.»@1.4-6 !end of file before final dot@1.6"}));

// The rule knows neither signs nor fractions: "-3" is a name and an integer, and "3.14" is an
// integer, the name "." and another integer. The limit applies to the value and not to the number
// of digits, so 23 digits that are zeros up to a final 1 read as 1, while 1073741824 fails with
// only ten. The last row shows that tokens returned before the failure remain valid.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexerTerm,
    ::testing::Values(ReaderCase{"-3", "name«-»@1.1-2 int«3»@1.2-3 !end of file before final dot@1.3"},
                      ReaderCase{"3.14", "int«3»@1.1-2 name«.»@1.2-3 int«14»@1.3-5 !end of file before final dot@1.5"},
                      ReaderCase{"123abc", "int«123»@1.1-4 name«abc»@1.4-7 !end of file before final dot@1.7"},
                      ReaderCase{"1073741823", "int«1073741823»@1.1-11 !end of file before final dot@1.11"},
                      ReaderCase{"00000000000000000000001", "int«1»@1.1-24 !end of file before final dot@1.24"},
                      ReaderCase{"1073741824", "!!int_of_string"},
                      ReaderCase{"99999999999999999999999999", "!!int_of_string"},
                      ReaderCase{"1 1073741824", "int«1»@1.1-2 !!int_of_string"}));

INSTANTIATE_TEST_SUITE_P(
    StringsAndComments, LexerTerm,
    ::testing::Values(
        // The token's text keeps its quotes; the position is the closing quote.
        ReaderCase{"\"a;b\"", "str«\"a;b\"»@1.5-6 !end of file before final dot@1.6"},
        ReaderCase{"\"\"", "str«\"\"»@1.2-3 !end of file before final dot@1.3"},
        // Escapes pass through unchanged; an escaped quote does not end it.
        ReaderCase{"\"a\\\"b\"", "str«\"a\\\"b\"»@1.6-7 !end of file before final dot@1.7"},
        ReaderCase{"\"a\\nb\"", "str«\"a\\nb\"»@1.6-7 !end of file before final dot@1.7"},
        ReaderCase{"\"ab\ncd\"", "!unterminated string@1.4-5"}, ReaderCase{"\"ab", "!unterminated string@1.4"},
        ReaderCase{"\"ab\\", "!unterminated string@1.5"},
        ReaderCase{"a % c\nb", "name«a»@1.1-2 name«b»@2.1-2 !end of file before final dot@2.2"},
        ReaderCase{"a % c", "name«a»@1.1-2 !end of file before final dot@1.6"},
        ReaderCase{"a /* x\ny */ b", "name«a»@1.1-2 name«b»@2.6-7 !end of file before final dot@2.7"},
        ReaderCase{"/* c */ a", "name«a»@1.9-10 !end of file before final dot@1.10"},
        // "/*" followed by another symbol character is a name, not a comment.
        ReaderCase{"/** x", "name«/**»@1.1-4 name«x»@1.5-6 !end of file before final dot@1.6"},
        ReaderCase{"/**/ a", "name«/**/»@1.1-5 name«a»@1.6-7 !end of file before final dot@1.7"},
        // "/*(" is the longest match of a name and "(", a NameParen, not a comment.
        ReaderCase{"/*(a)", "paren«/*»@1.1-4 name«a»@1.4-5 )@1.5-6 !end of file before final dot@1.6"},
        ReaderCase{"a /* b **/ c", "name«a»@1.1-2 name«c»@1.12-13 !end of file before final dot@1.13"},
        ReaderCase{"a /* b /* c */ d */",
                   "name«a»@1.1-2 name«d»@1.16-17 name«*/»@1.18-20 !end of file before final dot@1.20"},
        ReaderCase{"a /* open", "name«a»@1.1-2 !end of file in comment@1.10"}));

// Each unknown byte is reported with a span of one column and is echoed in the message. The helper
// that makes texts visible rewrites only line feed, carriage return and tab, so the other control
// byte and the high byte appear raw in the expected strings. Tokens before the bad byte are still
// delivered, which the rows starting with a name or a variable check.
INSTANTIATE_TEST_SUITE_P(
    UnknownCharacters, LexerTerm,
    ::testing::Values(
        ReaderCase{"'a'", "!unknown Prolog character '@1.1-2"},
        ReaderCase{"a = $", "name«a»@1.1-2 name«=»@1.3-4 !unknown Prolog character $@1.5-6"},
        ReaderCase{"\tX&", "var«X»@1.2-3 !unknown Prolog character &@1.3-4"},
        ReaderCase{"?", "!unknown Prolog character ?@1.1-2"}, ReaderCase{"@", "!unknown Prolog character @@1.1-2"},
        ReaderCase{"^", "!unknown Prolog character ^@1.1-2"}, ReaderCase{"~", "!unknown Prolog character ~@1.1-2"},
        ReaderCase{"`", "!unknown Prolog character `@1.1-2"}, ReaderCase{"{", "!unknown Prolog character {@1.1-2"},
        ReaderCase{"}", "!unknown Prolog character }@1.1-2"}, ReaderCase{"\r", "!unknown Prolog character <CR>@1.1-2"},
        ReaderCase{"a\n  \x01", "name«a»@1.1-2 !unknown Prolog character \x01@2.3-4"},
        // One byte at a time: the first byte of a UTF-8 sequence.
        ReaderCase{"\xc3\xa9", "!unknown Prolog character \xc3@1.1-2"}));

// The file is compared first as a pointer and then as text. The pointer check pins down that a
// position hands back the very interned string the lexer was given, directories included, and not
// a copy or a shortened name. The two leading blanks put the token at column 3, and its span takes
// in the dot, so it ends at column 5.
TEST(LexerPosition, NamesTheFileAsOpened) {
  const std::string* file = intern_file_name("dir/sub/x.plz");
  LexerState lexer{"  p.", file};
  Token t = lexer.main();
  EXPECT_EQ(t.kind, Token::Kind::NameDot);
  SourcePosition p = lexer.position();
  EXPECT_EQ(p.file(), file);
  EXPECT_EQ(*p.file(), "dir/sub/x.plz");
  EXPECT_EQ(p.start().line, 1);
  EXPECT_EQ(p.start().column, 3);
  EXPECT_EQ(p.end().line, 1);
  EXPECT_EQ(p.end().column, 5);
}

// Positions are packed into one word in one of two layouts when their parts
// fit and kept in a table otherwise; either way they read back exactly, and
// a position made twice is equal to itself.
TEST(SourcePositionWord, ReadsBackExactlyAndComparesByValue) {
  const std::string* file = intern_file_name("dir/long.plz");
  struct Case {
    Point start, end;
  };
  const Case cases[] = {
      {{1, 1}, {1, 2}},                    // ordinary
      {{4194303, 4095}, {4194430, 4095}},  // the largest ordinary ones
      {{1, 4096}, {1, 4100}},              // on a long line
      {{16383, 67108863}, {16383, 67108863 + 8191}},
      {{1, 3}, {1, 70000}},            // within a line, too long a span
      {{16384, 5000}, {16384, 5001}},  // a long line too far down
      {{7, 5000}, {8, 2}},             // from a long line to the next
      {{4194304, 1}, {4194304, 2}},    // a line past both
      {{10, 1}, {138, 1}},             // a span of 128 lines
      {{5, 9}, {4, 1}},                // an end before the start
      {{3, 9000}, {3, 8000}},
      {{0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SourcePosition p(file, c.start, c.end);
    EXPECT_EQ(p.file(), file);
    EXPECT_EQ(p.start().line, c.start.line);
    EXPECT_EQ(p.start().column, c.start.column);
    EXPECT_EQ(p.end().line, c.end.line);
    EXPECT_EQ(p.end().column, c.end.column);
    // The position is built a second time from the same parts, so equality has to hold between two
    // separate constructions, also for those kept in the table. The check after it moves the end
    // by one column, which must make a difference. From the largest ordinary case this steps to
    // column 4096, past the limit, so a packing that dropped the extra bit would show up here as a
    // false match.
    EXPECT_TRUE(p == SourcePosition(file, c.start, c.end));
    EXPECT_FALSE(p == SourcePosition(file, c.start, Point{c.end.line, c.end.column + 1}));
  }
  // A default-constructed position and the empty one are interchangeable, and both name a file
  // whose name is the empty string. Reading the file of an unset position is thus allowed and
  // needs no null check.
  EXPECT_TRUE(SourcePosition() == empty_position());
  EXPECT_EQ(*SourcePosition().file(), "");
}

TEST(LexerPosition, ErrorCarriesPositionAndMessage) {
  LexerState lexer{"p :- q\n  ?", reader_test_file()};
  // The first two tokens have to be taken in this order, since the neck is only recognised by the
  // first rule and q must be consumed before the bad character is next. They are assertions
  // because the error expected below would otherwise come from a different call. The question mark
  // follows two blanks on the second line, hence 2.3 to 2.4.
  ASSERT_EQ(lexer.main().kind, Token::Kind::NameNeck);
  ASSERT_EQ(lexer.term().text, "q");
  SourceError e = expect_positioned_error([&] { lexer.term(); });
  EXPECT_EQ(e.message, "unknown Prolog character ?");
  EXPECT_EQ(*e.pos.file(), "test.plz");
  EXPECT_EQ(e.pos.start().line, 2);
  EXPECT_EQ(e.pos.start().column, 3);
  EXPECT_EQ(e.pos.end().line, 2);
  EXPECT_EQ(e.pos.end().column, 4);
}

TEST(LexerPosition, MiniZincPassageIsPositionedAtItsFinalSemicolon) {
  LexerState lexer{"constraint\n  x > 0;\nsolve satisfy;", reader_test_file()};
  Token t = lexer.main();
  EXPECT_EQ(t.kind, Token::Kind::MiniZincText);
  EXPECT_EQ(t.text, "constraint  x > 0;");
  EXPECT_EQ(pos_text(lexer.position()), "2.8-9");
  t = lexer.main();
  EXPECT_EQ(t.text, "solve satisfy;");
  EXPECT_EQ(pos_text(lexer.position()), "3.14-15");
}

// ---------------------------------------------------------------------------
// The driver's three forms of a positioned error.

TEST(ErrorFormat, ThreeFormsChosenFromThePosition) {
  // The form depends on comparing lines before columns. The last expectation is the one that
  // proves it: start and end are both in column 5, so a check of columns alone would print the
  // point 3.5 and lose the second line. Ends are printed as stored, that is exclusive, without
  // being moved back by one.
  const std::string* f = intern_file_name("a.plz");
  EXPECT_EQ(format_error(SourceError{SourcePosition(f, {3, 5}, {3, 8}), "m"}), "a.plz:3.5-8: m");
  EXPECT_EQ(format_error(SourceError{SourcePosition(f, {3, 5}, {3, 5}), "m"}), "a.plz:3.5: m");
  EXPECT_EQ(format_error(SourceError{SourcePosition(f, {3, 5}, {4, 2}), "m"}), "a.plz:3.5-4.2: m");
  EXPECT_EQ(format_error(SourceError{SourcePosition(f, {3, 5}, {4, 5}), "m"}), "a.plz:3.5-4.5: m");
}

TEST(ErrorFormat, ErrorRaisesWithBothValues) {
  // The two ways of raising are checked against the two expectation helpers, each of which records
  // a test failure when the other kind, or nothing, arrives. A positioned error must keep file,
  // span and message apart, because the driver's text is only composed later; a plain failure has
  // a message and nothing else.
  SourcePosition p(intern_file_name("b.plz"), {2, 1}, {2, 4});
  SourceError e = expect_positioned_error([&] { error_at(p, "boom"); });
  EXPECT_EQ(e.message, "boom");
  EXPECT_EQ(*e.pos.file(), "b.plz");
  EXPECT_EQ(pos_text(e.pos), "2.1-4");
  EXPECT_EQ(expect_failure([] { fail("No file to compile"); }), "No file to compile");
}

// ---------------------------------------------------------------------------
// Operator table.

TEST(DefaultOperators, Absent) {
  // The names in the first loop have no entry in either half, and the term parser tables depend on
  // that: "X is Y." and "a | b." are errors only because the parser finds no operator there. The
  // two shorter loops cover names that do exist, but in one half; "var" can start an operand and
  // cannot join two. Adding an operator to the default table may therefore mean changing rows far
  // below as well.
  OperatorTable table = create_op_table();
  for (const char* name : {"=<", "is", "|", "array", ".", "!", "\\==", "**", "xor"}) {
    EXPECT_FALSE(table.prefix(intern(name)).has_value()) << name;
    EXPECT_FALSE(table.infix(intern(name)).has_value()) << name;
  }
  // One half only.
  for (const char* name : {"not", "\\+", "var"}) EXPECT_FALSE(table.infix(intern(name)).has_value()) << name;
  for (const char* name : {"*", ",", ";", "=", "..", "of", ":"})
    EXPECT_FALSE(table.prefix(intern(name)).has_value()) << name;
}

TEST(OperatorTableOp, MostRecentEntryWinsInEachHalf) {
  // The two halves are independent. The second infix entry replaces the first, so the priority
  // drops from 700 to 200, and the prefix entry added afterwards leaves that alone. The postfix
  // entry then overwrites the infix one, which means a name cannot be infix and postfix at once,
  // while its prefix entry at 300 survives.
  OperatorTable t;
  t.op(700, "xfx", "nn");
  t.op(200, "yfx", "nn");
  t.op(300, "fy", "nn");
  ASSERT_TRUE(t.infix(intern("nn")).has_value());
  EXPECT_EQ(t.infix(intern("nn"))->priority, 200);
  EXPECT_EQ(t.infix(intern("nn"))->kind, OpKind::yfx);
  EXPECT_EQ(t.prefix(intern("nn"))->priority, 300);
  t.op(400, "xf", "nn");  // postfix kinds share the infix half
  EXPECT_EQ(t.infix(intern("nn"))->kind, OpKind::xf);
  EXPECT_EQ(t.prefix(intern("nn"))->kind, OpKind::fy);
}

TEST(OperatorTableOp, EveryValidSpec) {
  OperatorTable t;
  const std::pair<const char*, OpKind> specs[] = {{"fx", OpKind::fx},   {"fy", OpKind::fy},   {"xf", OpKind::xf},
                                                  {"xfx", OpKind::xfx}, {"xfy", OpKind::xfy}, {"yf", OpKind::yf},
                                                  {"yfx", OpKind::yfx}, {"yfy", OpKind::yfy}};
  for (const auto& [spec, kind] : specs) {
    // Every spec gets a name of its own, because a shared name would let a later entry hide an
    // earlier one in the same half. Only fx and fy belong to the prefix half; the other six,
    // postfix kinds included, are looked up as infix. The last check in the loop makes sure that
    // the opposite half stayed empty.
    std::string name = std::string("op_") + spec;
    t.op(10, spec, name);
    bool prefix = kind == OpKind::fx || kind == OpKind::fy;
    std::optional<OpEntry> e = prefix ? t.prefix(intern(name)) : t.infix(intern(name));
    ASSERT_TRUE(e.has_value()) << spec;
    EXPECT_EQ(e->kind, kind) << spec;
    EXPECT_FALSE((prefix ? t.infix(intern(name)) : t.prefix(intern(name))).has_value()) << spec;
  }
}

TEST(OperatorTableOp, UnknownSpec) {
  OperatorTable t;
  // The spec has to match exactly: upper case, extra letters, a lone letter and the empty string
  // are all refused. The two lookups after the loop check that a refused call leaves no entry
  // behind, so the spec is judged before the table is changed.
  for (const char* spec : {"", "fxy", "XFX", "x", "yfxx", "ff"}) {
    EXPECT_EQ(expect_failure([&] { t.op(100, spec, "zz"); }), "Unknown op spec") << spec;
  }
  EXPECT_FALSE(t.infix(intern("zz")).has_value());
  EXPECT_FALSE(t.prefix(intern("zz")).has_value());
}

// ---------------------------------------------------------------------------
// Term parser.

/// Parses one term from `source` (which holds its own final dot).
SyntaxTerm parse_with(const OperatorTable& table, std::string_view source) {
  // Lexing starts with the term rule right away, so sources here hold a bare term and not an item.
  // The parser has already consumed the token that ended the term and hands it back as the
  // lookahead; it has to be checked there, since asking the lexer again would read past it. The
  // term belongs to the syntax arena in scope, so callers need one open and must not keep the term
  // longer than that.
  LexerState lexer{std::string(source), reader_test_file()};
  ParsedTerm parsed = parse_term(table, lexer);
  check_dot(parsed.lookahead);
  return parsed.term;
}

// Made anew for each use: a table names the symbols of the run it was made in.
OperatorTable default_table() { return create_op_table(); }

class TermParserCases : public ReaderFixture<::testing::TestWithParam<ReaderCase>> {};

// Errors are turned into text instead of being asserted, so that good and bad sources can share
// one table. The prefix tells them apart: "error" carries a position, "failure" does not. The
// rendering leaves positions out for terms that parse; these are covered by a separate table
// further down.
TEST_P(TermParserCases, Parses) {
  std::string got;
  try {
    got = render(parse_with(default_table(), GetParam().source));
  } catch (const SourceError& e) {
    got = cat("error ", e.message, "@", pos_text(e.pos));
  } catch (const Failure& f) {
    got = cat("failure ", f.message);
  }
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PrioritiesAndAssociativity, TermParserCases,
    ::testing::Values(
        ReaderCase{"a - b - c.", "'-'('-'(a,b),c)"}, ReaderCase{"a + b - c.", "'-'('+'(a,b),c)"},
        ReaderCase{"a - b + c.", "'+'('-'(a,b),c)"}, ReaderCase{"a + b + c.", "'+'('+'(a,b),c)"},
        ReaderCase{"a * b / c.", "'/'('*'(a,b),c)"}, ReaderCase{"a / b * c.", "'*'('/'(a,b),c)"},
        ReaderCase{"a div b mod c.", "mod(div(a,b),c)"}, ReaderCase{"a + b * c.", "'+'(a,'*'(b,c))"},
        ReaderCase{"a * b + c.", "'+'('*'(a,b),c)"}, ReaderCase{"a - b * c - d.", "'-'('-'(a,'*'(b,c)),d)"},
        ReaderCase{"a , b , c.", "','(a,','(b,c))"}, ReaderCase{"a ; b ; c.", "';'(a,';'(b,c))"},
        ReaderCase{"a , b ; c.", "';'(','(a,b),c)"}, ReaderCase{"a ; b , c.", "';'(a,','(b,c))"},
        ReaderCase{"a -> b ; c.", "';'('->'(a,b),c)"}, ReaderCase{"a -> b -> c.", "'->'(a,'->'(b,c))"},
        ReaderCase{"a <-> b <-> c.", "'<->'(a,'<->'(b,c))"}, ReaderCase{"a -> b <-> c.", "'<->'('->'(a,b),c)"},
        ReaderCase{"a /\\ b /\\ c.", "'/\\'('/\\'(a,b),c)"}, ReaderCase{"a \\/ b /\\ c.", "'\\/'(a,'/\\'(b,c))"},
        ReaderCase{"a /\\ b \\/ c.", "'\\/'('/\\'(a,b),c)"}, ReaderCase{"a \\/ b \\/ c.", "'\\/'('\\/'(a,b),c)"},
        ReaderCase{"1..3..5.", "'..'(1,'..'(3,5))"}, ReaderCase{"X = 1..N.", "'='(X,'..'(1,N))"},
        ReaderCase{"A of B of C.", "of(A,of(B,C))"}, ReaderCase{"a:b.", "':'(a,b)"}, ReaderCase{"p :- q.", "':-'(p,q)"},
        ReaderCase{"a :- b, c ; d.", "':-'(a,';'(','(b,c),d))"}, ReaderCase{"X == Y.", "'=='(X,Y)"},
        ReaderCase{"X \\= Y.", "'\\='(X,Y)"}, ReaderCase{"X != Y.", "'!='(X,Y)"}, ReaderCase{"X =.. L.", "'=..'(X,L)"},
        ReaderCase{"X <= Y.", "'<='(X,Y)"}, ReaderCase{"X < Y.", "'<'(X,Y)"}, ReaderCase{"X > Y.", "'>'(X,Y)"},
        ReaderCase{"X >= Y.", "'>='(X,Y)"}, ReaderCase{"a = (b = c).", "'='(a,'='(b,c))"},
        ReaderCase{"(a = b) = c.", "'='('='(a,b),c)"},
        ReaderCase{"X = a + b * c - d.", "'='(X,'-'('+'(a,'*'(b,c)),d))"},
        ReaderCase{"X = a /\\ b.", "'/\\'('='(X,a),b)"}, ReaderCase{"a -> b, c.", "'->'(a,','(b,c))"},
        ReaderCase{"a <-> b ; c.", "'<->'(a,';'(b,c))"}, ReaderCase{"X = 1..N + 1.", "'='(X,'..'(1,'+'(N,1)))"},
        ReaderCase{"X : A of B.", "':'(X,of(A,B))"}));

// A blank before the parenthesis changes the meaning. "-(1, 2)." reads one NameParen and gives a
// compound with two arguments, while "- (1, 2)." applies the prefix operator to a single term, the
// pair joined by a comma. Prefix operators also differ in reach: "var" takes all of "x + 1" but
// stops before "=", and "not" stops before "*". In "f(,, a)." the first comma stands where an
// operand is due and is read as an atom, the second separates.
INSTANTIATE_TEST_SUITE_P(
    PrefixOperators, TermParserCases,
    ::testing::Values(ReaderCase{"- a + b.", "'+'('-'(a),b)"}, ReaderCase{"\\+ a = b.", "'\\+'('='(a,b))"},
                      ReaderCase{"\\+ a, b.", "','('\\+'(a),b)"}, ReaderCase{"\\+ \\+ a.", "'\\+'('\\+'(a))"},
                      // "-1" is the compound "-"(1), not a negative integer.
                      ReaderCase{"-1.", "'-'(1)"}, ReaderCase{"- 1.", "'-'(1)"}, ReaderCase{"-(1).", "'-'(1)"},
                      ReaderCase{"- (1).", "'-'(1)"}, ReaderCase{"-(1, 2).", "'-'(1,2)"},
                      ReaderCase{"- (1, 2).", "'-'(','(1,2))"}, ReaderCase{"-(a + b).", "'-'('+'(a,b))"},
                      ReaderCase{"- - a.", "'-'('-'(a))"}, ReaderCase{"a - - b.", "'-'(a,'-'(b))"},
                      ReaderCase{"- a * b.", "'*'('-'(a),b)"}, ReaderCase{"a * - b.", "'*'(a,'-'(b))"},
                      ReaderCase{"a = - b.", "'='(a,'-'(b))"}, ReaderCase{"X = - - 1.", "'='(X,'-'('-'(1)))"},
                      ReaderCase{"+ a.", "'+'(a)"}, ReaderCase{"not a * b.", "'*'(not(a),b)"},
                      ReaderCase{"not not a.", "not(not(a))"}, ReaderCase{"var x + 1.", "var('+'(x,1))"},
                      ReaderCase{"var x = 1.", "'='(var(x),1)"}, ReaderCase{"var 1..10.", "var('..'(1,10))"},
                      ReaderCase{":- q.", "':-'(q)"}, ReaderCase{"f(- 1).", "f('-'(1))"},
                      // A prefix operator followed by the name "." takes it as an atom.
                      ReaderCase{"- . .", "'-'('.')"},
                      // A name without a prefix entry is an atom in operand position.
                      ReaderCase{"= .", "'='"}, ReaderCase{". .", "'.'"}, ReaderCase{"f(=).", "f('=')"},
                      ReaderCase{"f(|).", "f('|')"}, ReaderCase{"f(,, a).", "f(',',a)"}));

// A list is a chain of cells named "." holding a head and a tail, closed by "[]", so "[a, b | T]."
// becomes '.'(a,'.'(b,T)). Between elements and arguments a bare comma separates, and a
// conjunction has to be put in parentheses to count as one argument. Behind "|" a comma is an
// operator again, so "[a | b, c]." has one tail and not two. Parentheses leave no node of their
// own.
INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndLists, TermParserCases,
    ::testing::Values(ReaderCase{"f(a, b).", "f(a,b)"}, ReaderCase{"f((a ; b)).", "f(';'(a,b))"},
                      ReaderCase{"f((a , b)).", "f(','(a,b))"}, ReaderCase{"f(a, (b, c)).", "f(a,','(b,c))"},
                      ReaderCase{"f(g(X), [Y]).", "f(g(X),'.'(Y,[]))"},
                      // Argument mode has no priority limit.
                      ReaderCase{"f(a :- b).", "f(':-'(a,b))"}, ReaderCase{"[a :- b].", "'.'(':-'(a,b),[])"},
                      ReaderCase{"[].", "[]"}, ReaderCase{"[ ].", "[]"}, ReaderCase{"[a].", "'.'(a,[])"},
                      ReaderCase{"[a, b | T].", "'.'(a,'.'(b,T))"}, ReaderCase{"[a|T].", "'.'(a,T)"},
                      ReaderCase{"[[]].", "'.'([],[])"}, ReaderCase{"[[a], []].", "'.'('.'(a,[]),'.'([],[]))"},
                      ReaderCase{"[1, 2, 3].", "'.'(1,'.'(2,'.'(3,[])))"},
                      // The tail is read with argument mode off: "," and ";" are operators.
                      ReaderCase{"[a | b, c].", "'.'(a,','(b,c))"}, ReaderCase{"[a | b ; c].", "'.'(a,';'(b,c))"},
                      ReaderCase{"[a | []].", "'.'(a,[])"}, ReaderCase{"f([a|T], b).", "f('.'(a,T),b)"},
                      ReaderCase{"\"s\" = X.", "'='(\"s\",X)"}, ReaderCase{"X = \"a b\".", "'='(X,\"a b\")"},
                      ReaderCase{"f(\"a,b\").", "f(\"a,b\")"}, ReaderCase{"X = f(Y).", "'='(X,f(Y))"},
                      ReaderCase{"(((a))).", "a"}));

// The same bracket means two things depending on where it stands: after a complete operand it is a
// subscript, where an operand is due it opens a list. "[1,2][1]." has both, and in "-[1]." the
// minus still waits for its operand, so the bracket is a list. A subscript binds to the operand
// just before it and tighter than any operator, as in "a + b[1].". An empty subscript is allowed
// and leaves the subscripted term as the only argument.
INSTANTIATE_TEST_SUITE_P(
    Subscripts, TermParserCases,
    ::testing::Values(ReaderCase{"A[i, j].", "'[]'(A,i,j)"}, ReaderCase{"A[i][j].", "'[]'('[]'(A,i),j)"},
                      ReaderCase{"A[].", "'[]'(A)"}, ReaderCase{"A [i].", "'[]'(A,i)"},
                      ReaderCase{"f(x)[1].", "'[]'(f(x),1)"}, ReaderCase{"(a)[1].", "'[]'(a,1)"},
                      ReaderCase{"[1,2][1].", "'[]'('.'(1,'.'(2,[])),1)"}, ReaderCase{"- A[1].", "'-'('[]'(A,1))"},
                      ReaderCase{"A[1] + B[2].", "'+'('[]'(A,1),'[]'(B,2))"}, ReaderCase{"-[1].", "'-'('.'(1,[]))"},
                      ReaderCase{"A[i + 1, j].", "'[]'(A,'+'(i,1),j)"}, ReaderCase{"A[(i ; j)].", "'[]'(A,';'(i,j))"},
                      ReaderCase{"a + b[1].", "'+'(a,'[]'(b,1))"}, ReaderCase{"\"s\"[1].", "'[]'(\"s\",1)"},
                      ReaderCase{"3[1].", "'[]'(3,1)"}));

// A clash of operators is reported at the one already waiting on the stack, not at the one just
// read, and the message names the new one first: "a = b < c." gives `<' and `=' at 1.3-4. Where an
// operator is due, a plain name without an infix entry yields "Operator expected", while a
// variable, number, string, opening parenthesis or a name joined to "(" yields "Right symbol
// expected". A lone "." is taken as an atom, so the complaint is about the dot that does not
// follow.
INSTANTIATE_TEST_SUITE_P(
    Errors, TermParserCases,
    ::testing::Values(
        ReaderCase{"a = b = c.", "error non-associative operator `='@1.3-4"},
        ReaderCase{"a = b < c.", "error incompatible operators `<' and `='@1.3-4"},
        ReaderCase{"a == b = c.", "error incompatible operators `=' and `=='@1.3-5"},
        ReaderCase{"a < b = c.", "error incompatible operators `=' and `<'@1.3-4"},
        ReaderCase{"a : b : c.", "error non-associative operator `:'@1.3-4"},
        ReaderCase{"a :- b :- c.", "error non-associative operator `:-'@1.3-5"},
        ReaderCase{"X = Y = Z, a.", "error non-associative operator `='@1.3-4"},
        ReaderCase{":- a :- b.", "error non-composable unary operator `:-'@1.1-3"},
        ReaderCase{"p :- :- a :- b.", "error non-composable unary operator `:-'@1.6-8"},
        ReaderCase{"X is Y.", "error Operator expected@1.3-5"}, ReaderCase{"a b.", "error Operator expected@1.3-4"},
        ReaderCase{"a --b.", "error Operator expected@1.3-5"}, ReaderCase{"X=-1.", "error Operator expected@1.2-4"},
        ReaderCase{"f(a b).", "error Operator expected@1.5-6"}, ReaderCase{"(a | b).", "error Operator expected@1.4-5"},
        ReaderCase{"a | b.", "error Operator expected@1.3-4"},
        ReaderCase{"[a | b | c].", "error Operator expected@1.8-9"},
        ReaderCase{"[, a].", "error Operator expected@1.4-5"},
        ReaderCase{"X = f (Y).", "error Right symbol expected@1.7-8"},
        ReaderCase{"1 2.", "error Right symbol expected@1.3-4"},
        ReaderCase{"a X.", "error Right symbol expected@1.3-4"},
        ReaderCase{"a \"s\".", "error Right symbol expected@1.5-6"},
        ReaderCase{"a a(b).", "error Right symbol expected@1.3-5"},
        ReaderCase{"f(a) (b).", "error Right symbol expected@1.6-7"},
        ReaderCase{"f(-).", "error Left symbol expected@1.4-5"}, ReaderCase{"f().", "error Left symbol expected@1.3-4"},
        ReaderCase{").", "error Left symbol expected@1.1-2"}, ReaderCase{"].", "error Left symbol expected@1.1-2"},
        ReaderCase{"a = ).", "error Left symbol expected@1.5-6"},
        ReaderCase{"[a | ].", "error Left symbol expected@1.6-7"},
        ReaderCase{"[a, ].", "error Left symbol expected@1.5-6"},
        ReaderCase{"f(a, ).", "error Left symbol expected@1.6-7"},
        ReaderCase{"(a, ).", "error Left symbol expected@1.5-6"},
        ReaderCase{"f(a ; b).", "error `,' or `|' expected@1.5-6"},
        ReaderCase{"[a ; b].", "error `,' or `|' expected@1.4-5"},
        ReaderCase{"f(a .", "error `,' or `|' expected@1.5-6"}, ReaderCase{"[a).", "error `]' or `|' expected@1.3-4"},
        ReaderCase{"[a, b).", "error `]' or `|' expected@1.6-7"}, ReaderCase{"f(a].", "error `)' expected@1.4-5"},
        ReaderCase{"f(a | b).", "error `)' expected@1.5-6"}, ReaderCase{"(a].", "error `)' expected@1.3-4"},
        ReaderCase{"(a, b].", "error `)' expected@1.6-7"}, ReaderCase{"(a .", "error `)' expected@1.4-5"},
        ReaderCase{"[a | T).", "error `]' expected@1.7-8"}, ReaderCase{"[a | T .", "error `]' expected@1.8-9"},
        ReaderCase{"A[i).", "error `]' expected@1.4-5"}, ReaderCase{"A[i | j].", "error `]' expected@1.5-6"},
        ReaderCase{"a ).", "error Clause should end with a dot@1.3-4"},
        ReaderCase{"a ].", "error Clause should end with a dot@1.3-4"},
        ReaderCase{"f(a)).", "error Clause should end with a dot@1.5-6"},
        // Errors of the lexer pass through at their own positions.
        ReaderCase{"a", "error end of file before final dot@1.2"},
        ReaderCase{"f(a", "error end of file before final dot@1.4"},
        ReaderCase{".", "error end of file before final dot@1.2"},
        ReaderCase{"- .", "error end of file before final dot@1.4"},
        ReaderCase{"q, !.", "error end of file before final dot@1.6"},
        ReaderCase{"a = 'b'.", "error unknown Prolog character '@1.5-6"},
        ReaderCase{"a ^ b.", "error unknown Prolog character ^@1.3-4"},
        ReaderCase{"X = 2147483648.", "failure int_of_string"}));

// Positions must stay right when a term goes over several lines. The clash of the two equality
// signs is only found on the second line, yet it is reported on the first, where the waiting
// operator stands. The tab in front of c counts as one column, so that name is at 3.2.
INSTANTIATE_TEST_SUITE_P(MultiLine, TermParserCases,
                         ::testing::Values(ReaderCase{"a =\n b =\n c.", "error non-associative operator `='@1.3-4"},
                                           ReaderCase{"f(a,\n\tb\n\tc).", "error Operator expected@3.2-3"},
                                           ReaderCase{"\n\n   X is Y.", "error Operator expected@3.6-8"},
                                           ReaderCase{"f(\"ab\n\").", "error unterminated string@1.6-7"}));

// Positions of the built terms.
class TermPositions : public ReaderFixture<::testing::TestWithParam<ReaderCase>> {};

TEST_P(TermPositions, OfEveryNode) {
  // Nothing is caught here, since all of these sources are meant to parse; an error escapes to the
  // test framework, which reports the row as failed.
  EXPECT_EQ(render(parse_with(default_table(), GetParam().source), true), GetParam().expected);
}

// A node carries the position of one token, the one that completed or joined it, and not its whole
// extent. "-(1) ." and "- 1 ." thus build the same term at different places: the first sits at its
// ")" in column 4, the second at the minus in column 1. In "[a, b | T] ." both cells share the
// position of the "|" at 1.7-8, because that token ended the elements.
INSTANTIATE_TEST_SUITE_P(
    Nodes, TermPositions,
    ::testing::Values(
        // A compound read through NameParen sits at its ")".
        ReaderCase{"f(a, b) .", "f@1.7-8(a@1.3-4,b@1.6-7)"}, ReaderCase{"f(a,\n  b\n) .", "f@3.1-2(a@1.3-4,b@2.3-4)"},
        // An operator's compound sits at the operator token.
        ReaderCase{"a + b .", "'+'@1.3-4(a@1.1-2,b@1.5-6)"}, ReaderCase{"X\t= 1 .", "'='@1.3-4(X@1.1-2,1@1.5-6)"},
        ReaderCase{"a * b + c .", "'+'@1.7-8('*'@1.3-4(a@1.1-2,b@1.5-6),c@1.9-10)"},
        ReaderCase{"- - a .", "'-'@1.1-2('-'@1.3-4(a@1.5-6))"}, ReaderCase{"-(1) .", "'-'@1.4-5(1@1.3-4)"},
        ReaderCase{"- 1 .", "'-'@1.1-2(1@1.3-4)"},
        // Parentheses leave the inner term's position unchanged.
        ReaderCase{"(a + b) .", "'+'@1.4-5(a@1.2-3,b@1.6-7)"},
        // Every list cell sits at the token that ended the elements.
        ReaderCase{"[] .", "[]@1.2-3"}, ReaderCase{"[ ] .", "[]@1.3-4"},
        ReaderCase{"[a] .", "'.'@1.3-4(a@1.2-3,[]@1.3-4)"},
        ReaderCase{"[a, b] .", "'.'@1.6-7(a@1.2-3,'.'@1.6-7(b@1.5-6,[]@1.6-7))"},
        ReaderCase{"[a, b | T] .", "'.'@1.7-8(a@1.2-3,'.'@1.7-8(b@1.5-6,T@1.9-10))"},
        ReaderCase{"[a|\nT] .", "'.'@1.3-4(a@1.2-3,T@2.1-2)"},
        // A subscript sits at its "]".
        ReaderCase{"A[i, j] .", "'[]'@1.7-8(A@1.1-2,i@1.3-4,j@1.6-7)"},
        ReaderCase{"A[i][j] .", "'[]'@1.7-8('[]'@1.4-5(A@1.1-2,i@1.3-4),j@1.6-7)"},
        // A string sits at its closing quote.
        ReaderCase{"\"s\" .", "\"s\"@1.3-4"}, ReaderCase{"f(\"a\\\nb\") .", "f@2.3-4(\"a\\<LF>b\"@2.2-3)"},
        ReaderCase{"X = 10 .", "'='@1.3-4(X@1.1-2,10@1.5-7)"}));

// The whole span of a term as written, which the parser records while a
// table is installed.
class TermSpans : public ReaderFixture<::testing::TestWithParam<ReaderCase>> {};

TEST_P(TermSpans, FromFirstTokenToLast) {
  // The table has to be installed before parsing, as the spans are recorded only while the term is
  // read. It is declared before the object that installs it, so it is destroyed after that one and
  // the installation never refers to a dead table. The lookup key is the node's own position: the
  // first row's term sits at its ")", 1.11-12, and the table widens that to 1.1-12.
  GoalSpans spans;
  GoalSpans::Installed installed(&spans);
  SyntaxTerm t = parse_with(default_table(), GetParam().source);
  EXPECT_EQ(pos_text(spans.whole(t->pos)), GetParam().expected);
}

// The span runs from the first token to behind the last, with enclosing parentheses counted,
// although these leave the node's position unchanged. In "((a = 1)) ." the node sits at the "=",
// yet the span is 1.1-10 and takes in both pairs. In "x = (y) ." the closing parenthesis of the
// right operand extends the whole term to 1.1-8. The final dot is never part of it.
INSTANTIATE_TEST_SUITE_P(Goals, TermSpans,
                         ::testing::Values(ReaderCase{"lable(x, y) .", "1.1-12"},
                                           ReaderCase{"f(a,\n  g(b)\n) .", "1.1-3.2"},
                                           ReaderCase{"x + y * z .", "1.1-10"}, ReaderCase{"f(a) = [b|T] .", "1.1-13"},
                                           ReaderCase{"\\+ p(x) .", "1.1-8"}, ReaderCase{"(a , b) .", "1.1-8"},
                                           ReaderCase{"((a = 1)) .", "1.1-10"}, ReaderCase{"(a + b) * c .", "1.1-12"},
                                           ReaderCase{"x = (y) .", "1.1-8"}, ReaderCase{"A[i][j] = - 1 .", "1.1-14"},
                                           ReaderCase{"x .", "1.1-2"}));

TEST(TermParserLookahead, ReturnsTheEndingToken) {
  // The parser stops at the first token that cannot continue the term and leaves the judgement to
  // its caller. Even an unmatched ")" or "]" is therefore returned without an error, with its own
  // position, and only the check functions decide whether it is the right one.
  struct Row {
    const char* source;
    const char* token;
    const char* pos;
  };
  for (const Row& r : {Row{"a + b.", "name«.»", "1.6-7"}, Row{"f(a) )", ")", "1.6-7"}, Row{"a ]", "]", "1.3-4"},
                       Row{"a\n.", "name«.»", "2.1-2"}}) {
    // There is no fixture in this test, so each row opens its own arena. The scope is declared
    // after the arena and so ends before it is dropped.
    SyntaxArena arena;
    SyntaxArena::Scope scope(arena);
    LexerState lexer{r.source, reader_test_file()};
    ParsedTerm p = parse_term(default_table(), lexer);
    EXPECT_EQ(token_text(p.lookahead.token), r.token) << r.source;
    EXPECT_EQ(pos_text(p.lookahead.pos), r.pos) << r.source;
  }
}

TEST(TermParserList, ArgumentSequence) {
  // The elements in order, then the token that ended the sequence; the
  // caller checks which closing token it needs.
  for (const ReaderCase& r :
       {ReaderCase{"a, b | c", "a b / name«|»@1.6-7"}, ReaderCase{"a, (b ; c)]", "a ';'(b,c) / ]@1.11-12"},
        ReaderCase{"a :- b, c)", "':-'(a,b) c / )@1.10-11"}, ReaderCase{"]", " / ]@1.1-2"},
        ReaderCase{")", "error Left symbol expected@1.1-2"}, ReaderCase{"a, b ; c)", "error `,' or `|' expected@1.6-7"},
        ReaderCase{"a, b .", "error `,' or `|' expected@1.6-7"}}) {
    SyntaxArena arena;
    SyntaxArena::Scope scope(arena);
    LexerState lexer{r.source, reader_test_file()};
    std::string got;
    try {
      // An empty sequence is accepted only when "]" comes at once; ")" is an error. This is why
      // "A[]." parses while "f()." does not. The sequence also ends at "|", leaving the tail to
      // the caller, and any other token between elements raises the error about "," or "|". For
      // "]" no term is written, so the result begins with the blank before the slash.
      ParsedList list = parse_term_list(default_table(), lexer);
      for (SyntaxTerm t : list.terms) got += cat(got.empty() ? "" : " ", render(t));
      got += cat(" / ", token_text(list.lookahead.token), "@", pos_text(list.lookahead.pos));
    } catch (const SourceError& e) {
      got = cat("error ", e.message, "@", pos_text(e.pos));
    }
    EXPECT_EQ(got, r.expected) << r.source;
  }
}

TEST(TermParserDeclaration, ReadFromTheKeywordInArgumentMode) {
  struct Row {
    const char* source;
    const char* term;
    const char* token;
  };
  for (const Row& r :
       {Row{"var 1..10: x;", "':'@1.10-11(var@1.1-4('..'@1.6-8(1@1.5-6,10@1.8-10)),x@1.12-13)", "name«;»@1.13-14"},
        Row{"var bool: b;", "':'@1.9-10(var@1.1-4(bool@1.5-9),b@1.11-12)", "name«;»@1.12-13"},
        Row{"var 1..3: x, y;", "':'@1.9-10(var@1.1-4('..'@1.6-8(1@1.5-6,3@1.8-9)),x@1.11-12)", "name«,»@1.12-13"},
        Row{"var 1..3: x | y;", "':'@1.9-10(var@1.1-4('..'@1.6-8(1@1.5-6,3@1.8-9)),x@1.11-12)", "name«|»@1.13-14"},
        Row{"var 1..3: x.", "':'@1.9-10(var@1.1-4('..'@1.6-8(1@1.5-6,3@1.8-9)),x@1.11-12)", "name«.»@1.12-13"},
        Row{"array[1..3] of var 0..1: q;",
            "':'@1.24-25(of@1.13-15('[]'@1.11-12(array@1.1-6,'..'@1.8-10(1@1.7-8,3@1.10-11)),"
            "var@1.16-19('..'@1.21-23(0@1.20-21,1@1.23-24))),q@1.26-27)",
            "name«;»@1.27-28"}}) {
    SyntaxArena arena;
    SyntaxArena::Scope scope(arena);
    LexerState lexer{r.source, reader_test_file()};
    // The keyword comes from the first rule, which alone splits it off, and the parser then
    // continues from that token instead of reading a new one. Its position is taken before the
    // parser moves the lexer on. The true turns on argument mode, in which ",", ";" and "|" end
    // the term; "var 1..3: x, y;" thus yields the declaration of x and the comma at 1.12-13. In
    // the last row the keyword "array" is an atom that receives the bracket as a subscript.
    Token first = lexer.main();
    ParsedTerm p = parse_left_term(default_table(), lexer, true, first, lexer.position());
    EXPECT_EQ(render(p.term, true), r.term) << r.source;
    EXPECT_EQ(cat(token_text(p.lookahead.token), "@", pos_text(p.lookahead.pos)), r.token) << r.source;
  }
}

TEST(TermParserCheck, ClosingTokens) {
  // The lambda makes a lookahead by hand at a fixed place, so the checks are tested without a
  // lexer. Only kind, text and position are set to chosen values, and the position has to come
  // back unchanged in the error.
  auto look = [](Token::Kind k, const char* text) {
    Token t;
    t.kind = k;
    t.text = text;
    return Lookahead{t, SourcePosition(reader_test_file(), {4, 2}, {4, 3})};
  };
  using K = Token::Kind;
  // The three accepted tokens come first and need no expectation: a check that raised would end
  // the test with an exception. A dot counts only as the plain name ".". A NameDot is refused even
  // though it contains a dot, since it is a token of the first rule, and so is a name with another
  // text.
  check_dot(look(K::Name, "."));
  check_par_close(look(K::RightParen, ""));
  check_bracket_close(look(K::RightBracket, ""));
  SourceError e = expect_positioned_error([&] { check_dot(look(K::NameDot, "a")); });
  EXPECT_EQ(e.message, "Clause should end with a dot");
  EXPECT_EQ(pos_text(e.pos), "4.2-3");
  e = expect_positioned_error([&] { check_par_close(look(K::RightBracket, "")); });
  EXPECT_EQ(e.message, "`)' expected");
  EXPECT_EQ(pos_text(e.pos), "4.2-3");
  e = expect_positioned_error([&] { check_bracket_close(look(K::Name, "|")); });
  EXPECT_EQ(e.message, "`]' expected");
  e = expect_positioned_error([&] { check_dot(look(K::Name, ";")); });
  EXPECT_EQ(e.message, "Clause should end with a dot");
}

TEST(TermParserList, MakeListTail) {
  SyntaxArena arena;
  SyntaxArena::Scope scope(arena);
  // Two clearly different positions are used so that the rendering shows where each node got its
  // own. The cells built here take the first, while the elements and the tail keep the second.
  // With no elements no cell is made and the tail itself comes back, still at its own position.
  SourcePosition p(reader_test_file(), {2, 3}, {2, 4});
  SourcePosition q(reader_test_file(), {9, 9}, {9, 10});
  SyntaxTerm a = syntax::make_atom(intern("a"), q);
  SyntaxTerm b = syntax::make_int(2, q);
  SyntaxTerm tail = syntax::make_var(intern("T"), q);
  EXPECT_EQ(render(make_list_tail(p, {a, b}, tail), true), "'.'@2.3-4(a@9.9-10,'.'@2.3-4(2@9.9-10,T@9.9-10))");
  EXPECT_EQ(render(make_list_tail(p, {}, tail), true), "T@9.9-10");
}

// ---------------------------------------------------------------------------
// has_priority, every branch, with a table of made-up operators.

OperatorTable custom_table() {
  // Most of these operators share priority 500, so that only their kinds can decide between them;
  // "low", "high" and "eq" lie below and above to test the case where priorities differ. The names
  // "mm" and "zz" are in both halves, which allows a clash of an operator with itself as prefix
  // and infix. Changing a priority here would silently turn a row about kinds into one about
  // priorities.
  OperatorTable t;
  t.op(500, "yfx", "lf");
  t.op(500, "xfy", "rt");
  t.op(500, "xfx", "nn");
  t.op(500, "yfy", "bb");
  t.op(500, "fx", "px");
  t.op(500, "fy", "py");
  t.op(500, "xf", "pf");
  t.op(500, "yf", "qf");
  t.op(100, "xf", "low");
  t.op(900, "xf", "high");
  t.op(500, "fx", "mm");
  t.op(500, "xfx", "mm");
  t.op(500, "fy", "zz");
  t.op(500, "yfx", "zz");
  t.op(700, "xfx", "eq");
  return t;
}

class CustomOperators : public ReaderFixture<::testing::TestWithParam<ReaderCase>> {};

TEST_P(CustomOperators, Parses) {
  // Positions are rendered as well, so a row shows not only how the term nests but also which of
  // two equally named operators became the outer one.
  const OperatorTable table = custom_table();
  std::string got;
  try {
    got = render(parse_with(table, GetParam().source), true);
  } catch (const SourceError& e) {
    got = cat("error ", e.message, "@", pos_text(e.pos));
  }
  EXPECT_EQ(got, GetParam().expected);
}

// True means that the waiting operator T is reduced before the new operator N is pushed, which
// nests to the left. In "a nn b lf c." both have priority 500 and lf, a yfx, accepts an equal term
// on its left, so nn is built first and lf at 1.8-10 ends up outside. In "a rt b nn c." neither
// side allows that, rt waits, and nn becomes its right operand. Where both readings or none would
// fit, the source is refused at T.
INSTANTIATE_TEST_SUITE_P(HasPriority, CustomOperators,
                         ::testing::Values(
                             // An infix operator T on the stack: true when T is xfx, yfx or yfy and N accepts an
                             // equal left operand; false when T is xfy and N does not; else error.
                             ReaderCase{"a nn b lf c.", "lf@1.8-10(nn@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"},
                             ReaderCase{"a lf b lf c.", "lf@1.8-10(lf@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"},
                             ReaderCase{"a bb b lf c.", "lf@1.8-10(bb@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"},
                             ReaderCase{"a bb b bb c.", "bb@1.8-10(bb@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"},
                             ReaderCase{"a lf b bb c.", "bb@1.8-10(lf@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"},
                             ReaderCase{"a rt b rt c.", "rt@1.3-5(a@1.1-2,rt@1.8-10(b@1.6-7,c@1.11-12))"},
                             ReaderCase{"a rt b nn c.", "rt@1.3-5(a@1.1-2,nn@1.8-10(b@1.6-7,c@1.11-12))"},
                             ReaderCase{"a rt b lf c.", "error incompatible operators `lf' and `rt'@1.3-5"},
                             ReaderCase{"a rt b bb c.", "error incompatible operators `bb' and `rt'@1.3-5"},
                             ReaderCase{"a lf b rt c.", "error incompatible operators `rt' and `lf'@1.3-5"},
                             ReaderCase{"a bb b rt c.", "error incompatible operators `rt' and `bb'@1.3-5"},
                             ReaderCase{"a nn b rt c.", "error incompatible operators `rt' and `nn'@1.3-5"},
                             ReaderCase{"a nn b nn c.", "error non-associative operator `nn'@1.3-5"},
                             ReaderCase{"a lf b nn c.", "error incompatible operators `nn' and `lf'@1.3-5"},
                             // A prefix operator T on the stack: true when T is fy and N does not accept an equal
                             // left operand; false when T is fx and N does; else error.
                             ReaderCase{"py a rt b.", "rt@1.6-8(py@1.1-3(a@1.4-5),b@1.9-10)"},
                             ReaderCase{"py a nn b.", "nn@1.6-8(py@1.1-3(a@1.4-5),b@1.9-10)"},
                             ReaderCase{"px a lf b.", "px@1.1-3(lf@1.6-8(a@1.4-5,b@1.9-10))"},
                             ReaderCase{"px a bb b.", "px@1.1-3(bb@1.6-8(a@1.4-5,b@1.9-10))"},
                             ReaderCase{"py a lf b.", "error incompatible operators `lf' and `py'@1.1-3"},
                             ReaderCase{"px a nn b.", "error incompatible operators `nn' and `px'@1.1-3"},
                             ReaderCase{"px a rt b.", "error incompatible operators `rt' and `px'@1.1-3"},
                             ReaderCase{"mm a mm b.", "error non-composable unary operator `mm'@1.1-3"},
                             ReaderCase{"zz a zz b.", "error non-composable unary operator `zz'@1.1-3"},
                             // Stacked prefix operators never reduce each other.
                             ReaderCase{"px px a.", "px@1.1-3(px@1.4-6(a@1.7-8))"},
                             ReaderCase{"py px a.", "py@1.1-3(px@1.4-6(a@1.7-8))"},
                             // Different priorities decide alone.
                             ReaderCase{"a eq b lf c.", "eq@1.3-5(a@1.1-2,lf@1.8-10(b@1.6-7,c@1.11-12))"},
                             ReaderCase{"a lf b eq c.", "eq@1.8-10(lf@1.3-5(a@1.1-2,b@1.6-7),c@1.11-12)"}));

// A postfix operator first lets waiting operators reduce and then wraps the finished operand, so
// it never waits on the stack. That is why "a pf pf." is accepted although pf is an xf: the inner
// one is already a complete term. Priority decides how much is wrapped. "low" at 100 takes only b
// and leaves "eq" outside, while "high" at 900 makes "eq" reduce first and takes the whole
// equation. With no operand before it, the name is a plain atom.
INSTANTIATE_TEST_SUITE_P(Postfix, CustomOperators,
                         ::testing::Values(
                             // A postfix operator applies at once, at its own position, and the
                             // parser stays in operator position.
                             ReaderCase{"a pf.", "pf@1.3-5(a@1.1-2)"},
                             ReaderCase{"a pf pf.", "pf@1.6-8(pf@1.3-5(a@1.1-2))"},
                             ReaderCase{"a pf lf b.", "lf@1.6-8(pf@1.3-5(a@1.1-2),b@1.9-10)"},
                             ReaderCase{"a eq b low.", "eq@1.3-5(a@1.1-2,low@1.8-11(b@1.6-7))"},
                             ReaderCase{"a eq b high.", "high@1.8-12(eq@1.3-5(a@1.1-2,b@1.6-7))"},
                             // Reduction first: equal priority with a left-associative postfix.
                             ReaderCase{"a lf b qf.", "qf@1.8-10(lf@1.3-5(a@1.1-2,b@1.6-7))"},
                             ReaderCase{"a lf b pf.", "error incompatible operators `pf' and `lf'@1.3-5"},
                             ReaderCase{"py a pf.", "pf@1.6-8(py@1.1-3(a@1.4-5))"},
                             ReaderCase{"px a qf.", "px@1.1-3(qf@1.6-8(a@1.4-5))"},
                             ReaderCase{"a low[1].", "'[]'@1.8-9(low@1.3-6(a@1.1-2),1@1.7-8)"},
                             ReaderCase{"pf.", "pf@1.1-3"}, ReaderCase{"a pf b.", "error Operator expected@1.6-7"}));

// ---------------------------------------------------------------------------
// Deep and long terms.

// AddressSanitizer cannot unwind an exception thrown more than 64 MB deep (it
// warns that it ignores __asan_handle_no_return and then reports false stack
// overflows), and its frames are ten times larger: the tests that recurse
// 100,000 levels on a large stack run in the normal build only.
#if defined(__SANITIZE_ADDRESS__)
#define READER_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READER_TESTS_UNDER_ASAN 1
#endif
#endif
#ifdef READER_TESTS_UNDER_ASAN
// The skip macro of the framework returns from the enclosing function, so this has to be written
// directly in the test body and before any of the deep work. Inside a lambda or a helper it would
// only leave that function, and the test would go on.
#define SKIP_DEEP_STACK_UNDER_ASAN() GTEST_SKIP() << "deep recursion on a large stack is not usable under ASan"
#else
// The empty variant is still an expression, so the call is written with a semicolon in both
// builds.
#define SKIP_DEEP_STACK_UNDER_ASAN() (void)0
#endif

// Two levels of "f(" around "a" give "f(f(a)) .". The blank before the dot keeps it a token of its
// own whatever the inner text ends with. The reserved size counts the two final characters as
// well, which for 100,000 pairs of parentheses comes to 200,003 bytes.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, size_t depth) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size() + 2);
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s + " .";
}

/// A positioned error whose span is one token of line 1 inside `source`.
void expect_clear_depth_error(const SourceError& e, size_t length) {
  // The message is only required not to be empty, because its wording may depend on which limit is
  // reached first, the stack or the parser's own bound. The position is held to being usable: one
  // line, a span that is not empty, and inside the source. The end is exclusive, so it may be one
  // more than the length.
  EXPECT_FALSE(e.message.empty());
  EXPECT_EQ(*e.pos.file(), "test.plz");
  EXPECT_EQ(e.pos.start().line, 1);
  EXPECT_EQ(e.pos.end().line, 1);
  EXPECT_GE(e.pos.start().column, 1);
  EXPECT_LE(static_cast<size_t>(e.pos.end().column), length + 1);
  EXPECT_GT(e.pos.end().column, e.pos.start().column);
}

class DeepTerms : public ReaderFixture<> {};

TEST_F(DeepTerms, HundredThousandParenthesesGiveAPositionedError) {
  // This runs on the stack the test itself has, which need not be large enough for 100,000 levels.
  // The reader has to notice that in time and answer with an ordinary positioned error; a crash
  // would take the whole test program down with it.
  std::string source = nested("(", "a", ")", 100000);
  SourceError e = expect_positioned_error([&] { parse_with(default_table(), source); });
  expect_clear_depth_error(e, source.size());
}

TEST_F(DeepTerms, HundredThousandParenthesesOnTheDriversStack) {
  SKIP_DEEP_STACK_UNDER_ASAN();
  // With a stack as large as the driver's the parser's own nesting bound
  // answers: the term inside the 100,000th parenthesis is one level too deep.
  std::string source = nested("(", "a", ")", 100000);
  // The error is raised inside the call on the large stack and expected outside of it, so the
  // exception must get through that helper with its type, message and position. The 100,000
  // parentheses fill as many columns, which puts the inner atom at 100001, the token that is
  // reported.
  SourceError e = expect_positioned_error([&] { on_large_stack([&] { parse_with(default_table(), source); }); });
  EXPECT_EQ(e.message, "term nested too deeply");
  EXPECT_EQ(pos_text(e.pos), "1.100001-100002");
}

TEST_F(DeepTerms, NinetyNineThousandParenthesesAreReadOnTheDriversStack) {
  SKIP_DEEP_STACK_UNDER_ASAN();
  // One level fewer than in the test above marks the other side of the bound: 99,999 parentheses
  // are accepted. They leave no nodes, so the result is the bare atom at column 100000, and
  // rendering it afterwards needs no deep recursion.
  std::string source = nested("(", "a", ")", 99999);
  SyntaxTerm t = nullptr;
  on_large_stack([&] { t = parse_with(default_table(), source); });
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(render(t, true), "a@1.100000-100001");
}

TEST_F(DeepTerms, HundredThousandNestedListsAndArguments) {
  // Lists, arguments and subscripts reach nested terms by other paths than parentheses do, so each
  // of them has to have the depth check. A path without it would show up here as a stack overflow.
  // The position is not fixed to a column, since the level at which the stack runs short may
  // differ between the three.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"f(", ")"}, std::pair{"A[", "]"}}) {
    std::string source = nested(open, "a", close, 100000);
    SourceError e = expect_positioned_error([&] { parse_with(default_table(), source); });
    expect_clear_depth_error(e, source.size());
  }
}

TEST_F(DeepTerms, DeepNestingThroughTheDriverIsOneMessage) {
  SKIP_DEEP_STACK_UNDER_ASAN();
  // The template must be a writable array, since mkdtemp replaces the six trailing letters in
  // place.
  char dir_template[] = "/tmp/brimsel-reader-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string file = std::string(dir_template) + "/deep.plz";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The directive's ":- " shifts everything by three columns. With 100,000 parentheses behind
    // it, "true" starts at column 100004 and ends before 100008, which is the span expected in the
    // message below.
    std::string source = cat(":- ", nested("(", "true", ")", 100000), "\n");
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
  }
  std::string out = std::string(dir_template) + "/deep.mzn";
  ::testing::internal::CaptureStderr();
  // The start value is neither success nor the expected status 1, so the test cannot pass if the
  // driver was never run. Standard error is captured around the call alone, and the files are
  // removed before the expectations are checked. The output file may not have been written, in
  // which case its removal simply has no effect.
  int status = -1;
  on_large_stack([&] { status = run({"brimsel", "-o", out, file}); });
  std::string err = ::testing::internal::GetCapturedStderr();
  std::remove(file.c_str());
  std::remove(out.c_str());
  rmdir(dir_template);
  EXPECT_EQ(status, 1);
  // The whole text is compared, not searched, so a second message, a repeated line or another
  // prefix would fail the test. The file is named by the path given on the command line.
  EXPECT_EQ(err, file + ":1.100004-100008: term nested too deeply\n");
}

TEST_F(DeepTerms, LongPrefixAndInfixChainsAreRead) {
  // Chains of operators have to be read without using up a nesting level for each link, unlike
  // parentheses of the same depth, which are refused. The results are then 100,000 levels deep
  // themselves, so they are walked with loops: the rendering helper calls itself for every level
  // and could exhaust the stack.
  const size_t n = 100000;
  std::string prefix;
  for (size_t i = 0; i < n; ++i) prefix += "- ";
  SyntaxTerm t = parse_with(default_table(), prefix + "1 .");
  size_t depth = 0;
  // The check for a single argument keeps to the prefix form of the minus; a subtraction with two
  // arguments would end the walk and make the count wrong. Each "- " takes two columns, so after
  // 100,000 of them the number stands at column 200001, which the rendering of the last node
  // confirms.
  while (t->kind == SyntaxNode::Kind::Compound && t->name == sym::minus && t->args.size() == 1) {
    ++depth;
    t = t->args[0];
  }
  EXPECT_EQ(depth, n);
  EXPECT_EQ(render(t, true), cat("1@1.", 2 * n + 1, "-", 2 * n + 2));

  std::string conj = "a";
  for (size_t i = 1; i < n; ++i) conj += ", a";
  t = parse_with(default_table(), conj + " .");
  depth = 0;
  // The comma nests to the right, so the walk follows the second argument. The sum below nests to
  // the left and is followed through the first. In both, n operands need n - 1 operators, that is
  // 99,999 levels. Following the wrong side would stop after one step, so the counts also prove
  // the direction of the nesting.
  while (t->kind == SyntaxNode::Kind::Compound && t->name == sym::comma) {
    ++depth;
    t = t->args[1];
  }
  EXPECT_EQ(depth, n - 1);

  std::string sum = "1";
  for (size_t i = 1; i < n; ++i) sum += " + 1";
  t = parse_with(default_table(), sum + " .");
  depth = 0;
  while (t->kind == SyntaxNode::Kind::Compound && t->name == sym::plus) {
    ++depth;
    t = t->args[0];
  }
  EXPECT_EQ(depth, n - 1);
}

TEST_F(DeepTerms, MillionElementListIsRead) {
  const int n = 1000000;
  std::string source = "[";
  // Eight bytes for each element are enough: the longest number, 999999, takes six digits and its
  // comma one more.
  source.reserve(8 * n);
  for (int i = 0; i < n; ++i) {
    if (i) source += ",";
    source += std::to_string(i);
  }
  source += "] .";
  // The source ends in "]", a blank and the dot. Columns count from 1, so the dot is at the column
  // equal to the size and the bracket two before it. All cells and the closing "[]" must carry
  // this position, although most elements were read long before the bracket was seen.
  const int close_column = static_cast<int>(source.size()) - 2;
  SyntaxTerm t = parse_with(default_table(), source);
  int count = 0;
  // The results are gathered in two flags and checked once after the loop. An expectation on each
  // element would print up to a million messages when something is off. The walk ends at the first
  // node that is not a cell with two arguments, and the lines below make sure that this is the
  // empty list and not a break in the chain.
  bool values_ok = true;
  bool positions_ok = true;
  while (t->kind == SyntaxNode::Kind::Compound && t->name == sym::dot && t->args.size() == 2) {
    const SyntaxNode* head = t->args[0];
    if (head->kind != SyntaxNode::Kind::Int || head->value != count) values_ok = false;
    if (t->pos.start().column != close_column || t->pos.end().column != close_column + 1) positions_ok = false;
    ++count;
    t = t->args[1];
  }
  EXPECT_EQ(count, n);
  EXPECT_TRUE(values_ok);
  EXPECT_TRUE(positions_ok);
  EXPECT_EQ(render(t), "[]");
  EXPECT_EQ(t->pos.start().column, close_column);
}

TEST_F(DeepTerms, MillionArgumentsAndSubscripts) {
  const int n = 1000000;
  std::string args = "f(";
  std::string subs = "A[";
  for (int i = 0; i < n; ++i) {
    args += i ? ",x" : "x";
    subs += i ? ",1" : "1";
  }
  SyntaxTerm f = parse_with(default_table(), args + ") .");
  EXPECT_EQ(symbol_name(f->name), "f");
  EXPECT_EQ(f->args.size(), static_cast<size_t>(n));
  SyntaxTerm a = parse_with(default_table(), subs + "] .");
  EXPECT_EQ(symbol_name(a->name), "[]");
  // The subscripted term itself is stored as the first argument, in front of the indices, so the
  // count is one higher than for the compound with the same number of arguments. Both sources are
  // wide and not deep, so a million elements must not run into the nesting bound.
  EXPECT_EQ(a->args.size(), static_cast<size_t>(n) + 1);
}

}  // namespace
}  // namespace brimsel
