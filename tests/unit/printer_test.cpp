// The term printer: operator syntax with minimal parentheses, lists,
// subscripts, matrix literals, unary minus and number formats.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "term_fixture.h"

namespace brimsel {
namespace {

// Checks the text the term printer produces. Table cases parse a source text, print it and compare
// the result with the expected text, mostly to pin where parentheses must stay or may go. The
// remaining tests build a term first and bind its variables afterwards, so printing has to follow
// bindings made after the term existed. They also cover number formats, the position reported for
// a bad matrix, and terms a million levels long or deep, where a printer using one stack frame per
// level would exhaust the stack.
class PrintSource : public TermFixture<::testing::TestWithParam<TextCase>> {};

TEST_P(PrintSource, WritesTheTerm) {
  const TextCase& c = GetParam();
  EXPECT_EQ(print(c.source), c.expected) << "source: " << c.source;
}

// Equal-priority operands: yfx takes its left, xfy its right, yfy both and
// xfx neither without parentheses.
INSTANTIATE_TEST_SUITE_P(
    OperatorPriorities, PrintSource,
    ::testing::Values(TextCase{"a + b * c", "a + b * c"}, TextCase{"(a + b) * c", "(a + b) * c"},
                      TextCase{"a * (b + c)", "a * (b + c)"}, TextCase{"a - (b - c)", "a - (b - c)"},
                      TextCase{"(a - b) - c", "a - b - c"}, TextCase{"a * (b * c)", "a * (b * c)"},
                      TextCase{"a + (b + c)", "a + b + c"}, TextCase{"(a + b) + (c + (d + e))", "a + b + c + d + e"},
                      TextCase{"((a - b) - (c - d)) - e", "a - b - (c - d) - e"},
                      TextCase{"a + (b - c + (d + e))", "a + b - c + d + e"}, TextCase{"(a + b) + c", "a + b + c"},
                      TextCase{"a /\\ (b /\\ c)", "a /\\ b /\\ c"}, TextCase{"(a \\/ b) /\\ c", "(a \\/ b) /\\ c"},
                      TextCase{"a \\/ b /\\ c", "a \\/ b /\\ c"}, TextCase{"(a ; b) ; c", "(a ; b) ; c"},
                      TextCase{"a ; (b ; c)", "a ; b ; c"}, TextCase{"a <-> (b <-> c)", "a <-> b <-> c"},
                      TextCase{"(a = b) = c", "(a = b) = c"}, TextCase{"a = (b = c)", "a = (b = c)"},
                      TextCase{"(a < b) = c", "(a < b) = c"}, TextCase{"(a :- b) :- c", "(a :- b) :- c"},
                      TextCase{"a = b, c", "a = b, c"}, TextCase{"(a, b) = c", "(a, b) = c"},
                      TextCase{"(a, b), c", "(a, b), c"}, TextCase{"a, (b, c)", "a, b, c"}, TextCase{"1..10", "1..10"},
                      TextCase{"x : int", "x: int"}, TextCase{"a of b of c", "a of b of c"},
                      TextCase{"a mod b", "a mod b"}, TextCase{"a div (b div c)", "a div (b div c)"},
                      TextCase{"a == b", "a == b"}));

// Prefix operators and unary minus, which is parenthesised at every bound
// the default table produces.
INSTANTIATE_TEST_SUITE_P(PrefixOperators, PrintSource,
                         ::testing::Values(TextCase{"var x", "var x"}, TextCase{"not a", "not a"},
                                           TextCase{"not not a", "not not a"}, TextCase{"not (a = b)", "not (a = b)"},
                                           TextCase{"(not a) = b", "not a = b"}, TextCase{"\\+ a", "\\+ a"},
                                           TextCase{"+ a", "+ a"}, TextCase{":- (:- a)", ":- (:- a)"},
                                           TextCase{"not(a, b)", "not(a, b)"}, TextCase{"-(a)", "(-a)"},
                                           TextCase{"-(3)", "(-3)"}, TextCase{"-(a + b)", "(-(a + b))"},
                                           TextCase{"a + -(b)", "a + (-b)"}, TextCase{"-(a) * b", "(-a) * b"},
                                           TextCase{"f(-(a))", "f((-a))"}, TextCase{"[-(a)]", "[(-a)]"}));

// Lists, arguments and subscripts: the first list element and every
// argument get the top bound, later elements and later indices 999.
INSTANTIATE_TEST_SUITE_P(ListsAndArguments, PrintSource,
                         ::testing::Values(TextCase{"[]", "[]"}, TextCase{"[1, 2, 3]", "[1, 2, 3]"},
                                           TextCase{"[1 | x]", "[1 | x]"}, TextCase{"[[a], [b, c]]", "[[a], [b, c]]"},
                                           TextCase{"[(a, b), (c, d)]", "[a, b, (c, d)]"},
                                           TextCase{"[(a :- b), (c :- d)]", "[a :- b, (c :- d)]"},
                                           TextCase{"[a | (b, c)]", "[a | b, c]"}, TextCase{"f((a, b))", "f(a, b)"},
                                           TextCase{"f((a :- b), (c ; d))", "f(a :- b, c ; d)"},
                                           TextCase{"rem(7, 2)", "rem(7, 2)"}, TextCase{"min(a, b)", "min(a, b)"},
                                           TextCase{"-(1, 2, 3)", "-(1, 2, 3)"}, TextCase{"x[1, 2]", "x[1, 2]"},
                                           TextCase{"x[i + 1]", "x[i + 1]"}, TextCase{"x[a, (b, c)]", "x[a, (b, c)]"},
                                           TextCase{"f(x[1])[2]", "f(x[1])[2]"}, TextCase{"\"abc\"", "\"abc\""},
                                           TextCase{"matrix([[1, 2], [3, 4]])", "[| 1, 2 | 3, 4 |]"},
                                           TextCase{"matrix([[a + b]])", "[| a + b |]"}, TextCase{"matrix([])", "[|]"},
                                           TextCase{"matrix(a, b)", "matrix(a, b)"}));

// MiniZinc groups a chain of implications from the left, so an operand of
// "->" that is itself "->" is always parenthesised.
INSTANTIATE_TEST_SUITE_P(
    Implication, PrintSource,
    ::testing::Values(TextCase{"a -> (b -> c)", "a -> (b -> c)"}, TextCase{"(a -> b) -> c", "(a -> b) -> c"},
                      TextCase{"(a -> b) -> (c -> d)", "(a -> b) -> (c -> d)"}, TextCase{"a -> b ; c", "a -> b ; c"},
                      TextCase{"(a ; b) -> c", "(a ; b) -> c"}, TextCase{"a -> (b, c)", "a -> b, c"},
                      TextCase{"(a <-> b) -> c", "(a <-> b) -> c"},
                      TextCase{"a -> b /\\ (c -> d)", "a -> b /\\ (c -> d)"}, TextCase{"f(a -> b)", "f(a -> b)"}));

// Names are shared by all the texts read within one test: a variable named in bind is the same one
// that an earlier term call created. That is why each test builds its term before binding.
class Printer : public TermFixture<> {};

// At the time of printing the operand is still a variable cell, so the check for a nested "->"
// must look at what the variable is bound to. Both sides are tried, X on the right and Y on the
// left.
TEST_F(Printer, ImplicationOperandIsSeenThroughBindings) {
  Term t = term("a -> X");
  bind("X", "b -> c");
  EXPECT_EQ(print(t), "a -> (b -> c)");
  Term u = term("Y -> d");
  bind("Y", "e -> f");
  EXPECT_EQ(print(u), "(e -> f) -> d");
}

// A free variable prints as an underscore and its identifier. The fixture numbers variables from 1
// in order of first appearance, hence _1, _2 and _3 for X, Y and Z.
TEST_F(Printer, VariablesAreWrittenByIdentifierOrThroughTheirBindings) {
  EXPECT_EQ(print(Term::make_var(12, empty_position())), "_12");
  Term t = term("f(X, Y, Z)");
  EXPECT_EQ(print(t), "f(_1, _2, _3)");
  // X is bound while Y is still free, then Y gets a value. Printing X therefore has to follow two
  // links, X to Y to g(Z), and the Z inside is the same _3 as the third argument.
  bind("X", "Y");
  bind("Y", "g(Z)");
  EXPECT_EQ(print(t), "f(g(_3), g(_3), _3)");
}

// Parentheses depend on the bound value, not on the variable. If X counted as a plain operand, the
// product would print as "a + b * c", which reads back as a different term.
TEST_F(Printer, OperatorPrioritiesApplyToBoundOperands) {
  Term t = term("X * c");
  bind("X", "a + b");
  EXPECT_EQ(print(t), "(a + b) * c");
  Term u = term("-(Y)");
  bind("Y", "3");
  EXPECT_EQ(print(u), "(-3)");
}

// The tail is followed for as long as it leads to another list cell. An unbound tail or a tail
// that is no list goes after the bar, and a tail that ends in [] leaves no bar at all.
TEST_F(Printer, PartialListsAndBoundTails) {
  Term t = term("[1, 2 | T]");
  EXPECT_EQ(print(t), "[1, 2 | _1]");
  bind("T", "[3 | U]");
  // U is the second variable this test creates, so the open tail changes from _1 to _2 once T is
  // bound.
  EXPECT_EQ(print(t), "[1, 2, 3 | _2]");
  bind("U", "[]");
  EXPECT_EQ(print(t), "[1, 2, 3]");
  Term v = term("[a | V]");
  bind("V", "b + c");
  EXPECT_EQ(print(v), "[a | b + c]");
}

// The comma term bound to J binds looser than the 999 allowed for a later index. Without its
// parentheses the text would read as three indices instead of two.
TEST_F(Printer, SubscriptIndicesAreDereferenced) {
  Term t = term("x[I, J]");
  bind("I", "1");
  bind("J", "(a, b)");
  EXPECT_EQ(print(t), "x[1, (a, b)]");
}

TEST_F(Printer, NumbersAndStrings) {
  struct FloatCase {
    double value;
    const char* text;
  };
  // Six digits follow the point and the last one is rounded: 1e-7 drops to zero, while 0.0000006
  // rounds up to 0.000001. Large values are written out in full, never with an exponent.
  for (const FloatCase& c : std::vector<FloatCase>{{2.5, "2.500000"},
                                                   {0.5, "0.500000"},
                                                   {3.0, "3.000000"},
                                                   {-3.25, "-3.250000"},
                                                   {1e-7, "0.000000"},
                                                   {0.0000006, "0.000001"},
                                                   {1e20, "100000000000000000000.000000"}})
    EXPECT_EQ(print(Term::make_float(c.value, empty_position())), c.text) << c.value;
  // The widest "%f" text is written whole.
  std::string widest = print(Term::make_float(-DBL_MAX, empty_position()));
  // One character for the sign, 309 digits before the point and 7 for ".000000". A short fixed
  // buffer would cut this text off.
  EXPECT_EQ(widest.size(), 1 + 309 + 7u);
  EXPECT_EQ(widest.substr(0, 4), "-179");
  EXPECT_EQ(widest.substr(widest.size() - 7), ".000000");

  EXPECT_EQ(print(Term::make_int(-3, empty_position())), "-3");
  // The smallest 64-bit value has no positive counterpart, so a printer that negates first and
  // then writes the digits would overflow here.
  EXPECT_EQ(print(Term::make_int(INT64_MIN, empty_position())), "-9223372036854775808");
  // The string's text goes out unchanged: no quotes are added around it, and the inner quotes and
  // the newline are not escaped.
  EXPECT_EQ(print(Term::make_string("say \"hi\"\n", empty_position())), "say \"hi\"\n");
}

TEST_F(Printer, OperatorWithNegativeNumberOperand) {
  // A negative Int is a number, not the unary-minus compound.
  Term t = Term::make_compound(sym::minus, {Term::make_int(1, empty_position()), Term::make_int(-2, empty_position())},
                               empty_position());
  // Only the unary-minus compound gets parentheses, as in "a + (-b)". Here the second minus
  // belongs to the number itself, so the operand stands bare.
  EXPECT_EQ(print(t), "1 - -2");
}

// Bindings are followed inside a row, both for an element (X) and for the rest of the row (R), so
// the second row [3 | R] becomes 3, 4.
TEST_F(Printer, MatrixRowsDereferenceTheirElements) {
  Term t = term("matrix([[X, 2], [3 | R]])");
  bind("X", "1");
  bind("R", "[4]");
  EXPECT_EQ(print(t), "[| 1, 2 | 3, 4 |]");
}

// An empty row is an error, although a matrix with no rows at all prints as "[|]". Each case also
// pins the position, so that the message points at the faulty part rather than at the whole
// matrix.
TEST_F(Printer, IllFormedMatrixIsReportedAtTheOffendingCell) {
  {
    Term t = term("matrix([[1, 2], []])");
    // arg(0) is the outer list and its arg(1) is the second list cell, whose head is the empty
    // row. The error carries the position of that cell, not of the row inside it.
    Term bad_cell = t.arg(0).arg(1);  // the cell holding the empty row
    SourceError e = positioned_error([&] { print(t); });
    EXPECT_EQ(e.message, "Ill-formed matrix");
    EXPECT_TRUE(same_position(e.pos, bad_cell.pos())) << describe(e.pos);
  }
  {
    Term t = term("matrix([[1], a])");
    SourceError e = positioned_error([&] { print(t); });
    EXPECT_EQ(e.message, "Ill-formed matrix");
    EXPECT_TRUE(same_position(e.pos, t.arg(0).arg(1).pos())) << describe(e.pos);
  }
  {
    // An open rest of rows is the bad rest itself.
    Term t = term("matrix([[1] | Rows])");
    SourceError e = positioned_error([&] { print(t); });
    EXPECT_EQ(e.message, "Ill-formed matrix");
    EXPECT_TRUE(same_position(e.pos, var("Rows").pos())) << describe(e.pos);
  }
  {
    // The rows are taken as they stand: a bound variable is not followed.
    Term t = term("matrix(M)");
    // M now holds a well-formed matrix, yet printing still fails, and at the position of the
    // variable. Elements and row tails are dereferenced, but the list of rows is not.
    bind("M", "[[1]]");
    SourceError e = positioned_error([&] { print(t); });
    EXPECT_EQ(e.message, "Ill-formed matrix");
    EXPECT_TRUE(same_position(e.pos, var("M").pos())) << describe(e.pos);
  }
  // An argument that is no list, and a first row that is no list, give the same message.
  EXPECT_EQ(positioned_error([&] { print("matrix(5)"); }).message, "Ill-formed matrix");
  EXPECT_EQ(positioned_error([&] { print("matrix([a])"); }).message, "Ill-formed matrix");
}

TEST_F(Printer, ModelExpressionsAndDomains) {
  Output out;
  output(out, term("1..5"));
  out.put(' ');
  output(out, Value::of_list(empty_position(), {term("1"), term("2"), term("3")}));
  EXPECT_EQ(out.text(), "1..5 [1, 2, 3]");
}

// A million-element list is printed and released without deep recursion;
// the test runs on the main thread's ordinary stack.
TEST_F(Printer, MillionElementListNeedsNoDeepStack) {
  constexpr int n = 1'000'000;
  std::string text;
  {
    SourcePosition p = empty_position();
    Term list = Term::make_atom(sym::nil, p);
    // Built from the last element to the first, since each cell needs its finished tail. Taking i
    // % 10 keeps every element one digit wide, which makes the exact length below computable.
    for (int i = n; i >= 1; --i) list = Term::make_compound(sym::dot, {Term::make_int(i % 10, p), list}, p);
    text = print(list);
  }
  // Two brackets, n digits and n - 1 separators of two characters: 3,000,000 in all. The list has
  // already been released at the end of the block above, so reaching this line covers its
  // destruction too.
  ASSERT_EQ(text.size(), 2 + n + 2 * (n - 1u));
  EXPECT_EQ(text.substr(0, 10), "[1, 2, 3, ");
  EXPECT_EQ(text.substr(text.size() - 5), "9, 0]");
}

// Long chains of one operator, nested on the side that takes no
// parentheses (a sum built as a recursion returns), are written without a
// frame per operand, on the main thread's ordinary stack; an operand of
// another operator inside keeps its parentheses.
TEST_F(Printer, LongOperatorChainsNeedNoDeepStack) {
  constexpr int n = 1'000'000;
  SourcePosition p = empty_position();
  Term x = Term::make_atom(intern("x"), p);
  Term right = Term::make_int(0, p);
  Term left = Term::make_int(0, p);
  // The sum nests to the right and the difference to the left, the sides on which + and - need no
  // parentheses. The outermost sum operand is 999,999 % 10, so that text starts with 9 and counts
  // down to 0, while the difference starts at 0 and ends in 9.
  for (int i = 1; i < n; ++i) {
    right = Term::make_compound(sym::plus, {Term::make_int(i % 10, p), right}, p);
    // Halfway along, one right operand is x - x instead of a digit. As a right operand of minus it
    // must keep its parentheses, even in the middle of a chain written without recursion.
    left = Term::make_compound(
        sym::minus, {left, i == n / 2 ? Term::make_compound(sym::minus, {x, x}, p) : Term::make_int(i % 10, p)}, p);
  }
  std::string sum = print(right);
  ASSERT_EQ(sum.size(), n + 3 * (n - 1u));
  EXPECT_EQ(sum.substr(0, 12), "9 + 8 + 7 + ");
  EXPECT_EQ(sum.substr(sum.size() - 5), "1 + 0");
  std::string difference = print(left);
  EXPECT_EQ(difference.substr(0, 12), "0 - 1 - 2 - ");
  EXPECT_NE(difference.find(" - (x - x) - "), std::string::npos);
  EXPECT_EQ(difference.substr(difference.size() - 5), "8 - 9");
}

// Nested arguments, unlike list tails and operator chains, may hit a depth limit. The printer must
// then raise a SourceError, because a real stack overflow would end the whole test process instead
// of failing this one test.
TEST_F(Printer, OverlyDeepNestingIsAnErrorNotACrash) {
  constexpr int depth = 1'000'000;
  SourcePosition p = empty_position();
  Term t = Term::make_atom(intern("a"), p);
  for (int i = 0; i < depth; ++i) t = Term::make_compound(intern("f"), {t}, p);
  EXPECT_THROW(print(t), SourceError);
}

}  // namespace
}  // namespace brimsel
