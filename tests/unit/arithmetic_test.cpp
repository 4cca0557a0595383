// Compile-time arithmetic: numbers computed, everything else rebuilt, and
// the indexicals min, max, card and dom_nth turned into model variables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "term_fixture.h"
#include "terms/arithmetic.h"

namespace brimsel {
namespace {

// Supplies one context of declared domains and named constants to all the suites below, and
// evaluates terms in it. A test parses a term, may bind its variables in the substitution `s`, and
// calls evaluate, which returns the value together with the side items that go with it. New model
// variables, their declarations and the auxiliary definitions are left in `ctx` instead, so they
// pile up over the evaluations of one test and later expectations depend on earlier calls. Base is
// a parameter so that plain and parameterized suites share the same declarations.
template <class Base = ::testing::Test>
class ArithmeticFixture : public TermFixture<Base> {
 protected:
  // The order of these additions is part of what is tested: declaration_order() expects "x y a m b
  // bs g huge" ahead of the variables made by evaluation. A new domain belongs in those expected
  // strings too.
  ArithmeticFixture() {
    DeclarationTable& d = this->ctx.declarations;
    d.add(intern("x"), Domain::range(1, 10));
    d.add(intern("y"), Domain::range(3, 7));
    d.add(intern("a"), Domain::array(1, 5, Domain::range(0, 4)));
    // An array whose elements are arrays, in contrast to `g` below, which has two dimensions of
    // its own. The query min(m[1]) with one subscript is accepted here, while min(g[1]) is an
    // error.
    d.add(intern("m"), Domain::array(1, 2, Domain::array(1, 3, Domain::range(2, 6))));
    d.add(intern("b"), Domain::boolean());
    d.add(intern("bs"), Domain::array(1, 3, Domain::boolean()));
    d.add(intern("g"), Domain::array({{1, 2}, {1, 3}}, Domain::range(1, 9)));
    // Holds 2^64 values, one more than an unsigned 64-bit count can express, so card(huge) has to
    // fail with "integer overflow".
    d.add(intern("huge"), Domain::range(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    ConstantTable& c = this->ctx.constants;
    // These names are replaced by their numbers during evaluation, unlike the declared variables
    // above, which stay as atoms. `big` and `small` are the ends of the 64-bit range, so a single
    // step past either one overflows.
    c.add(intern("n"), 10);
    c.add(intern("big"), std::numeric_limits<int64_t>::max());
    c.add(intern("small"), std::numeric_limits<int64_t>::min());
  }

  // Reads `s` at the time of the call, so bindings made after the term was parsed take effect.
  Arithmetic evaluate(const Term& t) { return eval_arithmetic(this->ctx, this->s, t); }
  Arithmetic evaluate(std::string_view text) { return evaluate(this->term(text)); }
  std::string value_of(std::string_view text) { return this->print(evaluate(text).value); }

  // Prints under an empty substitution on purpose: a variable bound only in `s` would show up as
  // unbound. The expected texts therefore also prove that bindings were already worked into the
  // items.
  static std::string texts(const std::vector<ModelExpr>& items) {
    std::string out;
    for (const ModelExpr& e : items) out += (out.empty() ? "" : "; ") + to_string(Substitution(), e);
    return out;
  }
  // Gives a text for a missing name as well, so that a variable evaluation failed to declare shows
  // up as a mismatch and not as a null dereference.
  std::string declared(std::string_view name) {
    const Domain* d = this->ctx.declarations.find(intern(name));
    if (!d) return "undeclared";
    Output out;
    output(out, *d);
    return out.text();
  }
  /// The names of all declared variables, in declaration order.
  std::string declaration_order() {
    // A space follows each name, the last one included, which is why the expected strings end in a
    // space.
    std::string out;
    this->ctx.declarations.for_each([&](Symbol n, const Domain&) { out += symbol_name(n) + " "; });
    return out;
  }
};

// ---------------------------------------------------------------- values

class ArithmeticValue : public ArithmeticFixture<::testing::TestWithParam<TextCase>> {};

// Besides the value, each case checks that plain arithmetic leaves no trace: no side items and no
// model variable drawn. Every case runs on a new fixture, so its unbound variables print from _1
// on.
TEST_P(ArithmeticValue, EvaluatesTo) {
  const TextCase& c = GetParam();
  Arithmetic a = evaluate(c.source);
  EXPECT_EQ(print(a.value), c.expected) << "source: " << c.source;
  EXPECT_TRUE(a.side_items.empty());
  EXPECT_EQ(ctx.model_variable_counter, 0u);
}

// Division truncates toward zero and rem takes the sign of the dividend, so the two agree: -7 div
// 2 is -3, rem(-7, 2) is -1, and -3 * 2 + -1 gives -7 again. rem(small, -1) must be 0 although the
// matching quotient does not fit in 64 bits; in C++ the bare % on these operands is undefined. The
// last two cases go to the edge of the range and back without crossing it, since operators group
// to the left.
INSTANTIATE_TEST_SUITE_P(Integers, ArithmeticValue,
                         ::testing::Values(TextCase{"3 + 4 * 2", "11"}, TextCase{"10 - 4 - 3", "3"},
                                           TextCase{"7 div 2", "3"}, TextCase{"-7 div 2", "-3"},
                                           TextCase{"7 div -2", "-3"}, TextCase{"-7 div -2", "3"},
                                           TextCase{"rem(7, 2)", "1"}, TextCase{"rem(-7, 2)", "-1"},
                                           TextCase{"rem(7, -2)", "1"}, TextCase{"rem(-7, -2)", "-1"},
                                           TextCase{"rem(small, -1)", "0"}, TextCase{"min(3, 2)", "2"},
                                           TextCase{"max(3, 2)", "3"}, TextCase{"max(-(3), -(5))", "-3"},
                                           TextCase{"-(3)", "-3"}, TextCase{"-(-(3))", "3"}, TextCase{"-(2 + 3)", "-5"},
                                           TextCase{"n", "10"}, TextCase{"n * n + 1", "101"}, TextCase{"f(n)", "f(10)"},
                                           TextCase{"other", "other"}, TextCase{"big - 1 + 1", "9223372036854775807"},
                                           TextCase{"small + 1 - 1", "-9223372036854775808"}));

// Any float operand makes the result a float; "/" and log always do.
INSTANTIATE_TEST_SUITE_P(
    Floats, ArithmeticValue,
    ::testing::Values(TextCase{"7 / 2", "3.500000"}, TextCase{"6 / 3", "2.000000"}, TextCase{"2 * (3 / 2)", "3.000000"},
                      TextCase{"7 / 2 + 1", "4.500000"}, TextCase{"1 + 7 / 2", "4.500000"},
                      TextCase{"7 / 2 - 1 / 2", "3.000000"}, TextCase{"14 / 2 div 2", "3.500000"},
                      TextCase{"7 div (4 / 2)", "3.500000"}, TextCase{"rem(15 / 2, 2)", "1.500000"},
                      TextCase{"rem(-15 / 2, 2)", "-1.500000"}, TextCase{"rem(7, 4 / 2)", "1.000000"},
                      TextCase{"min(3, 7 / 2)", "3.000000"}, TextCase{"min(4, 7 / 2)", "3.500000"},
                      TextCase{"max(3, 7 / 2)", "3.500000"}, TextCase{"max(2, 4 / 2)", "2.000000"},
                      // On a tie the first operand wins: 0.0 and -0.0 are equal.
                      TextCase{"min(0 / 1, -(0 / 1))", "0.000000"}, TextCase{"min(-(0 / 1), 0 / 1)", "-0.000000"},
                      TextCase{"max(0 / 1, -(0 / 1))", "0.000000"}, TextCase{"max(-(0 / 1), 0 / 1)", "-0.000000"},
                      TextCase{"-(7 / 2)", "-3.500000"}, TextCase{"log(2, 8)", "3.000000"},
                      TextCase{"log(4, 2)", "0.500000"}, TextCase{"log(2, 1)", "0.000000"},
                      TextCase{"floor(7 / 2)", "3"}, TextCase{"ceil(7 / 2)", "4"}, TextCase{"floor(-5 / 2)", "-3"},
                      TextCase{"ceil(-5 / 2)", "-2"}, TextCase{"floor(5)", "5"}, TextCase{"ceil(4 / 2)", "2"},
                      TextCase{"floor(7 / 2) + 1", "4"}));

// Integers and floats compare by numeric value: 3 < 5 / 2 is 3 < 2.5, hence false, and 2 = 4 / 2
// holds. A comparison with an unbound variable or a declared name on one side cannot be decided
// and is rebuilt with its other side computed, so x = 2 + 2 becomes x = 4.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, ArithmeticValue,
    ::testing::Values(TextCase{"3 < 4", "true"}, TextCase{"3 < 5 / 2", "false"}, TextCase{"5 / 2 < 3", "true"},
                      TextCase{"2 = 4 / 2", "true"}, TextCase{"3 = 4", "false"}, TextCase{"1 + 1 = 2", "true"},
                      TextCase{"3 >= 3", "true"}, TextCase{"2 >= 3", "false"}, TextCase{"3 > 3", "false"},
                      TextCase{"4 > 7 / 2", "true"}, TextCase{"3 <= 3", "true"}, TextCase{"2 <= 1", "false"},
                      TextCase{"small < big", "true"}, TextCase{"X < 4", "_1 < 4"}, TextCase{"x = 2 + 2", "x = 4"}));

// A true operand on either side decides the result, and a false one drops out and leaves the other
// operand itself, not a disjunction around it. In X \/ 1 > 2 the comparison is computed first,
// gives false, and X remains. Only two undecided operands keep the operator.
INSTANTIATE_TEST_SUITE_P(Disjunction, ArithmeticValue,
                         ::testing::Values(TextCase{"true \\/ false", "true"}, TextCase{"false \\/ false", "false"},
                                           TextCase{"true \\/ X", "true"}, TextCase{"X \\/ true", "true"},
                                           TextCase{"false \\/ X", "_1"}, TextCase{"X \\/ false", "_1"},
                                           TextCase{"1 < 2 \\/ X", "true"}, TextCase{"X \\/ 1 > 2", "_1"},
                                           TextCase{"X \\/ Y", "_1 \\/ _2"}, TextCase{"x \\/ 1 < 0", "x"}));

// Whatever is not known stays symbolic, with its known parts computed.
INSTANTIATE_TEST_SUITE_P(
    Symbolic, ArithmeticValue,
    ::testing::Values(TextCase{"X + 1", "_1 + 1"}, TextCase{"x + 2 * 3", "x + 6"},
                      TextCase{"2 * x + 3 * 4", "2 * x + 12"}, TextCase{"\"s\" + 1", "\"s\" + 1"},
                      TextCase{"7 / X", "7 / _1"}, TextCase{"log(2, X)", "log(2, _1)"},
                      TextCase{"floor(X)", "floor(_1)"}, TextCase{"ceil(x + 1)", "ceil(x + 1)"},
                      TextCase{"-(X)", "(-_1)"}, TextCase{"-(x + 0)", "(-(x + 0))"},
                      TextCase{"f(1 + 1, g(2 * 3))", "f(2, g(6))"}, TextCase{"[1 + 1, [2 * 2] | T]", "[2, [4] | _1]"},
                      TextCase{"[x, 1 + 1, y, 2 * 3, z]", "[x, 2, y, 6, z]"}, TextCase{"7 mod 2", "7 mod 2"},
                      TextCase{"abs(0 - 3)", "abs(-3)"}, TextCase{"+ (1 + 2)", "+ 3"},
                      TextCase{"-(1 + 1, 2, 3)", "-(2, 2, 3)"}, TextCase{"min(1 + 1, 2, 3)", "min(2, 2, 3)"},
                      TextCase{"(1 + 2) .. (2 * 5)", "3..10"}, TextCase{"f(7 / 2)", "f(3.500000)"},
                      TextCase{"x[1 + 1, n]", "x[2, 10]"}, TextCase{"min(x, 1 + 2)", "min(x, 3)"}));

class Evaluation : public ArithmeticFixture<> {};

// A list is rebuilt only up to its last head that changes: the rest is
// the original's, and a list that does not change comes back as it is.
TEST_F(Evaluation, ListKeepsTheCellsAfterItsLastChange) {
  Term t = term("[x, 1 + 1, y, z]");
  Term v = evaluate(t).value;
  EXPECT_EQ(print(v), "[x, 2, y, z]");
  EXPECT_FALSE(v.same(t));
  // The second argument of a list cell is its tail, so this compares the cells from `y` on. They
  // must be the same nodes, not equal copies.
  EXPECT_TRUE(v.arg(1).arg(1).same(t.arg(1).arg(1)));
  Term data = term("[x, y, z]");
  EXPECT_TRUE(evaluate(data).value.same(data));
}

// The terms are parsed before their variables are bound, so evaluation has to look through the
// substitution, and what it finds there is evaluated in turn.
TEST_F(Evaluation, BoundVariablesAreEvaluatedThrough) {
  Term t = term("X + 1");
  bind("X", "4");
  EXPECT_EQ(print(evaluate(t).value), "5");
  Term u = term("Y * 2");
  // Builds a chain of two bindings, Y to Z and Z to 2 + 3. Both links must be followed and the sum
  // computed before doubling: 5 * 2 is 10. Binding returns a new substitution, so the result has
  // to be stored back in `s`.
  s = s.bind(var("Y").var_id(), term("Z"));
  bind("Z", "2 + 3");
  EXPECT_EQ(print(evaluate(u).value), "10");
  Term w = term("W \\/ V");
  bind("W", "false");
  bind("V", "3 > 2");
  EXPECT_EQ(print(evaluate(w).value), "true");
}

TEST_F(Evaluation, ResultsCarryThePositionOfTheCompound) {
  Term sum = term("3 + 4");
  Arithmetic a = evaluate(sum);
  EXPECT_TRUE(same_position(a.value.pos(), sum.pos())) << describe(a.value.pos());

  Term cmp = term("1 < 2");
  EXPECT_TRUE(same_position(evaluate(cmp).value.pos(), cmp.pos()));

  Term constant = term("  n");
  // The number takes the place where the name is used. With two leading blanks `n` stands in
  // column 3, and the end column is exclusive.
  EXPECT_TRUE(same_position(evaluate(constant).value.pos(), columns(3, 4)));
  Term atom = term("   plain");
  Term same = evaluate(atom).value;
  EXPECT_TRUE(same.is_atom(intern("plain")));
  EXPECT_TRUE(same_position(same.pos(), atom.pos()));

  // floor and ceil take the position of their evaluated operand.
  Term fl = term("floor(7 / 2)");
  Term v = evaluate(fl).value;
  EXPECT_TRUE(same_position(v.pos(), fl.arg(0).pos())) << describe(v.pos());
  // Makes sure the two positions really differ, since the check above would otherwise prove
  // nothing.
  EXPECT_FALSE(same_position(v.pos(), fl.pos()));
}

// An operand that is a float turns even div and rem into float operations, so a zero divisor
// yields an infinity or nan here and not the error that integers give. In 10 / 2 div 0 the left
// side is already 5.0, and the result is +inf. The first argument of log is the base, so log(2, 0)
// is -inf.
TEST_F(Evaluation, FloatDivisionByZeroFollowsThePlatform) {
  struct Case {
    const char* source;
    int expect;  // 1: +inf, -1: -inf, 0: nan
  };
  for (const Case& c : std::vector<Case>{{"5 / 0", 1},
                                         {"-(5) / 0", -1},
                                         {"10 / 2 div 0", 1},
                                         {"rem(10 / 2, 0)", 0},
                                         {"log(2, 0)", -1},
                                         {"log(2, -(1))", 0}}) {
    Term v = evaluate(c.source).value;
    // Stops the test on any other kind of term, because float_value() is read next.
    ASSERT_TRUE(v.is_float()) << c.source;
    if (c.expect == 0) {
      EXPECT_TRUE(std::isnan(v.float_value())) << c.source;
    } else {
      EXPECT_TRUE(std::isinf(v.float_value())) << c.source;
      EXPECT_EQ(v.float_value() > 0, c.expect > 0) << c.source;
    }
  }
}

// The divisor is tested after it has been computed, as 2 - 2 shows, and the error also comes out
// of a nested argument or through a bound variable.
TEST_F(Evaluation, IntegerDivisionByZeroFails) {
  for (const char* source : {"5 div 0", "rem(5, 0)", "0 div 0", "rem(n, 2 - 2)", "f(1 + (3 div 0))"})
    EXPECT_EQ(failure_message([&] { evaluate(source); }), "division by zero") << source;
  Term t = term("Q div 0");
  bind("Q", "5");
  EXPECT_EQ(failure_message([&] { evaluate(t); }), "division by zero");
}

// 64-bit overflow is a positioned error at the operation that overflowed.
TEST_F(Evaluation, IntegerOverflowIsAPositionedError) {
  // In each source it is the outermost operation that overflows, which is why the position of the
  // whole term is expected. For example, big div 2 + 1 is 4611686018427387904 and still fits,
  // while twice that is one more than the maximum. Likewise the first product of the three factors
  // fits and the second does not. Negating `small` in any of the three ways gives 2^63, which is
  // out of range.
  for (const char* source : {"big + 1", "small - 1", "big * 2", "small * -1", "-(small)", "small div -1",
                             "2 * (big div 2 + 1)", "1073741823 * 1073741823 * 1073741823"}) {
    Term t = term(source);
    SourceError e = positioned_error([&] { evaluate(t); });
    EXPECT_EQ(e.message, "integer overflow") << source;
    EXPECT_TRUE(same_position(e.pos, t.pos())) << source << " at " << describe(e.pos);
  }
  // Inside a rebuilt compound, at the inner operation.
  Term t = term("f(1, big + n)");
  // Here big + 10 fails inside f, so the error must point at the second argument and not at f.
  SourceError e = positioned_error([&] { evaluate(t); });
  EXPECT_EQ(e.message, "integer overflow");
  EXPECT_TRUE(same_position(e.pos, t.arg(1).pos())) << describe(e.pos);
}

// ---------------------------------------------------------------- indexicals

class Indexicals : public ArithmeticFixture<> {};

// All evaluations in this test draw from the same counter in `ctx`, so the numbers run on from X1
// to X7. Inserting or moving a query renumbers every expectation after it.
TEST_F(Indexicals, MinMaxCardBecomeNewModelVariables) {
  Term t = term("min(x) + 1");
  Arithmetic a = evaluate(t);
  EXPECT_EQ(print(a.value), "X1 + 1");
  EXPECT_EQ(texts(a.side_items), "indexical_min(X1, x)");
  EXPECT_EQ(declared("X1"), "var 1..10");
  // The new atom and the side item are placed at the query.
  EXPECT_TRUE(same_position(a.value.arg(0).pos(), t.arg(0).pos()));
  EXPECT_TRUE(same_position(a.side_items[0].pos(), t.arg(0).pos()));

  a = evaluate("max(y) - min(y)");
  EXPECT_EQ(print(a.value), "X2 - X3");
  EXPECT_EQ(texts(a.side_items), "indexical_max(X2, y); indexical_min(X3, y)");
  // The result of min or max is declared with the bounds of the queried variable, as its value may
  // be any of them until the solver decides.
  EXPECT_EQ(declared("X2"), "var 3..7");
  EXPECT_EQ(declared("X3"), "var 3..7");

  a = evaluate("card(y)");
  EXPECT_EQ(print(a.value), "X4");
  EXPECT_EQ(texts(a.side_items), "indexical_card(X4, y)");
  // The domain 3..7 has five values, so its cardinality can be at most 5, and it starts at 1
  // because a domain is never counted as empty.
  EXPECT_EQ(declared("X4"), "var 1..5");

  // Arrays: the element bounds count, also nested.
  a = evaluate("card(a[2])");
  EXPECT_EQ(texts(a.side_items), "indexical_card(X5, a[2])");
  EXPECT_EQ(declared("X5"), "var 1..5");
  a = evaluate("min(m[1])");
  EXPECT_EQ(texts(a.side_items), "indexical_min(X6, m[1])");
  EXPECT_EQ(declared("X6"), "var 2..6");
  a = evaluate("max(g[2, 3])");
  EXPECT_EQ(texts(a.side_items), "indexical_max(X7, g[2, 3])");
  EXPECT_EQ(declared("X7"), "var 1..9");
}

// The same term evaluated twice must give two variables and two side items. A result that contains
// a query can therefore not be remembered and handed out again.
TEST_F(Indexicals, EveryEvaluationDrawsAFreshVariable) {
  Term t = term("min(x)");
  Arithmetic first = evaluate(t);
  Arithmetic second = evaluate(t);
  EXPECT_EQ(print(first.value), "X1");
  EXPECT_EQ(print(second.value), "X2");
  EXPECT_EQ(texts(second.side_items), "indexical_min(X2, x)");
  // Both operands of a disjunction are evaluated, even after "true".
  Arithmetic d = evaluate("true \\/ min(x) > 2");
  // The second operand cannot change the outcome, yet its query has already drawn X3, and the side
  // item that goes with X3 is still returned.
  EXPECT_EQ(print(d.value), "true");
  EXPECT_EQ(texts(d.side_items), "indexical_min(X3, x)");
}

TEST_F(Indexicals, ModelVariableThroughABinding) {
  Term t = term("max(V)");
  bind("V", "a[J]");
  bind("J", "4 - 1");
  Arithmetic a = evaluate(t);
  // Both bindings appear in the side item, V replaced by a[J] and J by 4 - 1, but the subscript is
  // not reduced to 3. The domain 0..4 is that of the array's elements.
  EXPECT_EQ(texts(a.side_items), "indexical_max(X1, a[4 - 1])");
  EXPECT_EQ(declared("X1"), "var 0..4");
}

TEST_F(Indexicals, ListsAndUnboundVariablesAreLeftToTheSolver) {
  // The extra blanks before [1, 2] keep the position of the list apart from that of the max query,
  // which the position check further down relies on.
  Term t = term("min(L) + max(  [1, 2]) + card(K) + dom_nth(L, I + 1)");
  bind("I", "2");
  Arithmetic a = evaluate(t);
  EXPECT_EQ(print(a.value), "min(_1) + max([1, 2]) + card(_2) + dom_nth(_1, 2 + 1)");
  EXPECT_TRUE(a.side_items.empty());
  EXPECT_EQ(ctx.model_variable_counter, 0u);
  // The index argument stays as written.
  Term dom_nth = a.value.arg(1);
  // The sum groups to the left, so its right argument is the last query, dom_nth, and max is
  // reached by going left twice and then right.
  ASSERT_TRUE(dom_nth.is_compound(sym::dom_nth, 2));
  EXPECT_TRUE(Value::deref(s, dom_nth.arg(1)).is_compound(sym::plus, 2));
  // The query sits at the position of its first argument.
  Term max = a.value.arg(0).arg(0).arg(1);
  ASSERT_TRUE(max.is_compound(sym::max, 1));
  EXPECT_TRUE(same_position(max.pos(), t.arg(0).arg(0).arg(1).arg(0).pos())) << describe(max.pos());

  // A variable bound to a list is treated like a list written in place: the query stays and no
  // model variable is drawn.
  Term bound_list = term("min(M)");
  bind("M", "[3, 4]");
  a = evaluate(bound_list);
  EXPECT_EQ(print(a.value), "min([3, 4])");
  EXPECT_TRUE(a.side_items.empty());
}

TEST_F(Indexicals, DomNthWithAKnownIndexPassesItDirectly) {
  Term t = term("dom_nth(y, I + 1)");
  bind("I", "2");
  Arithmetic a = evaluate(t);
  EXPECT_EQ(print(a.value), "X1");
  EXPECT_EQ(texts(a.side_items), "indexical_dom_nth(X1, y, 3)");
  EXPECT_EQ(declared("X1"), "var 3..7");
  EXPECT_TRUE(ctx.auxiliary_definitions.empty());

  // A plain name, a float and a constant all count as known indices. None is checked against the
  // domain: 2.5 is passed on, and so is 10, although 3..7 has only five positions.
  a = evaluate("dom_nth(y, k) + dom_nth(y, 5 / 2) + dom_nth(y, n)");
  EXPECT_EQ(texts(a.side_items),
            "indexical_dom_nth(X2, y, k); indexical_dom_nth(X3, y, 2.500000); indexical_dom_nth(X4, y, 10)");
  EXPECT_TRUE(ctx.auxiliary_definitions.empty());
  // One variable for each of the four queries in this test, and none for an index.
  EXPECT_EQ(ctx.model_variable_counter, 4u);
}

// A computed index becomes an auxiliary variable W, drawn after the result
// variable V and declared over the positions of the domain.
TEST_F(Indexicals, DomNthWithAnExpressionIndexIntroducesAnAuxiliaryVariable) {
  Term t = term("dom_nth(y, x + 1)");
  Arithmetic a = evaluate(t);
  EXPECT_EQ(print(a.value), "X1");
  EXPECT_EQ(texts(a.side_items), "indexical_dom_nth(X1, y, X2)");
  EXPECT_EQ(declared("X1"), "var 3..7");
  // The index ranges over positions and not over values: 3..7 has five values, so X2 gets 1..5.
  EXPECT_EQ(declared("X2"), "var 1..5");
  EXPECT_EQ(texts(ctx.auxiliary_definitions), "X2 = x + 1");
  EXPECT_TRUE(same_position(ctx.auxiliary_definitions[0].pos(), t.pos()));
  EXPECT_TRUE(same_position(ctx.auxiliary_definitions[0].arg(0).pos(), t.pos()));
  // Numbers and declarations go in opposite order: the result X1 is drawn first, but the index
  // variable X2 is declared before it.
  EXPECT_EQ(declaration_order(), "x y a m b bs g huge X2 X1 ");

  // Strings count as computed; definitions accumulate in creation order.
  a = evaluate("dom_nth(x, \"s\")");
  EXPECT_EQ(texts(a.side_items), "indexical_dom_nth(X3, x, X4)");
  EXPECT_EQ(declared("X4"), "var 1..10");
  // The definitions gather in `ctx` over both evaluations, whereas side_items holds only those of
  // the latest one.
  EXPECT_EQ(texts(ctx.auxiliary_definitions), "X2 = x + 1; X4 = \"s\"");
}

// The outer query draws its number before its index is evaluated, but its side item and
// declaration come after those of the index. The index min(x) turns into the plain name X2 and is
// passed directly. In the second query max(y) + 1 becomes X4 + 1, which is still an expression, so
// it gets the auxiliary variable X5, with 1..10 for the ten positions of x.
TEST_F(Indexicals, NestedQueriesNumberTheOuterVariableFirst) {
  Arithmetic a = evaluate("dom_nth(y, min(x)) + dom_nth(x, max(y) + 1)");
  EXPECT_EQ(print(a.value), "X1 + X3");
  EXPECT_EQ(texts(a.side_items),
            "indexical_min(X2, x); indexical_dom_nth(X1, y, X2); "
            "indexical_max(X4, y); indexical_dom_nth(X3, x, X5)");
  EXPECT_EQ(texts(ctx.auxiliary_definitions), "X5 = X4 + 1");
  EXPECT_EQ(declared("X5"), "var 1..10");
  EXPECT_EQ(declaration_order(), "x y a m b bs g huge X2 X1 X4 X5 X3 ");
}

TEST_F(Indexicals, Errors) {
  struct Case {
    const char* source;
    const char* message;
    int from, to;  // columns of the reported position
  };
  // An array has to be subscripted in all its own dimensions, so `g` fails with none, one or three
  // subscripts. An unbound variable inside the operand is reported ahead of its wrong shape: f(Y)
  // gives "free variable unallowed", while f(x) gives "model variable expected". Each source fails
  // on its first query, so one error per row is enough.
  for (const Case& c : std::vector<Case>{
           {"min(5)", "model variable expected", 5, 6},
           {"max(\"s\")", "model variable expected", 0, 0},
           {"card(f(x))", "model variable expected", 0, 0},
           {"min(a[1, 2])", "model variable expected", 0, 0},
           {"min(g[1])", "model variable expected", 0, 0},
           {"min(g)", "model variable expected", 0, 0},
           {"card(g[1, 2, 3])", "model variable expected", 0, 0},
           {"min(x + 1)", "model variable expected", 0, 0},
           {"dom_nth(7, 1)", "model variable expected", 9, 10},
           {"min(b)", "integer domain expected", 5, 6},
           {"card(bs[1])", "integer domain expected", 0, 0},
           {"min(z)", "unknown domain variable `z'", 5, 6},
           {"max(zz[2])", "unknown domain variable `zz'", 0, 0},
           {"min(f(Y))", "free variable unallowed", 7, 8},
           {"min(a[I])", "free variable unallowed", 7, 8},
           {"dom_nth(x, J)", "free variable unallowed", 12, 13},
           {"dom_nth(x, J + 1)", "free variable unallowed", 12, 13},
           {"card(huge)", "integer overflow", -1, 0},
       }) {
    Term t = term(c.source);
    SourceError e = positioned_error([&] { evaluate(t); });
    EXPECT_EQ(e.message, c.message) << c.source;
    // Without columns: the position of the query's operand; -1: of the query.
    SourcePosition expected = c.from > 0 ? columns(c.from, c.to) : c.from < 0 ? t.pos() : t.arg(0).pos();
    EXPECT_TRUE(same_position(e.pos, expected)) << c.source << " at " << describe(e.pos);
    // Forgets the variable names of this source, so that a name used again in a later row, such as
    // J, stands for a new variable.
    vars.clear();
  }
}

// The bound texts start with blanks so that the value's column differs from the variable's: the 5
// stands in column 3 and X in column 5. An error reported at the variable would fail the check.
TEST_F(Indexicals, ErrorsThroughABindingPointAtTheValue) {
  Term t = term("min(X)");
  Term five = bind("X", "  5");
  SourceError e = positioned_error([&] { evaluate(t); });
  EXPECT_EQ(e.message, "model variable expected");
  EXPECT_TRUE(same_position(e.pos, five.pos())) << describe(e.pos);

  Term u = term("card(Y)");
  Term b = bind("Y", "   b");
  e = positioned_error([&] { evaluate(u); });
  EXPECT_EQ(e.message, "integer domain expected");
  EXPECT_TRUE(same_position(e.pos, b.pos())) << describe(e.pos);
}

// ---------------------------------------------------------------- terms marked as evaluated

// A term is marked only when evaluation would give it back as it is, so
// that a later evaluation may stop at it.
struct InertCase {
  const char* source;
  // Whether note_if_inert is expected to mark the term.
  bool marked;
};

class NoteIfInert : public ArithmeticFixture<::testing::TestWithParam<InertCase>> {};

TEST_P(NoteIfInert, MarksOnlyWhatEvaluationKeeps) {
  const InertCase& c = GetParam();
  Term t = term(c.source);
  // A name counts as a value once evaluation has met it (it may be a constant).
  for (const Term& a : t.args())
    if (a.is_atom()) evaluate(a);
  // Has to come after the loop above, which reaches direct arguments only; a name deeper down,
  // such as the x in f(g(x)), is not evaluated beforehand.
  note_if_inert(t);
  EXPECT_EQ(t.inert(), c.marked) << c.source;
  // The check runs one way only. A marked term must come back as the very same node, but an
  // unmarked one may also evaluate to itself, so leaving a term unmarked is allowed.
  if (t.inert()) {
    EXPECT_TRUE(evaluate(t).value.same(t)) << c.source;
  }
}

// A compound argument that is not marked itself keeps the whole term unmarked: a[3] alone is
// marked, but f(x, 2, a[1]) is not. By the same rule [x, 1] fails because its tail is another
// cell, while [x] and [x | 2] pass. Terms that evaluation would change or reject must stay
// unmarked, such as 2 + 3, n + x, where n is 10, and big + 1, which overflows.
INSTANTIATE_TEST_SUITE_P(Terms, NoteIfInert,
                         ::testing::Values(InertCase{"a[3]", true}, InertCase{"x + 1", true},
                                           InertCase{"f(x, 2, a[1])", false}, InertCase{"f(x, 2)", true},
                                           InertCase{"min(x, y)", true}, InertCase{"2 + 3", false},
                                           InertCase{"big + 1", false}, InertCase{"n + x", false},
                                           InertCase{"x < 3", false}, InertCase{"-(x)", false},
                                           InertCase{"f(g(x))", false}, InertCase{"[x, 1]", false},
                                           InertCase{"[x]", true}, InertCase{"[x | 2]", true}, InertCase{"f(X)", false},
                                           InertCase{"x", false}));

}  // namespace
}  // namespace brimsel
