// Clause bodies against known head values: the leading comparison decided
// ahead, and known integer arithmetic computed where goals evaluate their
// arguments anyway.
#include "evaluator/bodies.h"

#include <optional>

#include "term_fixture.h"

namespace brimsel {
namespace {

// Head variables I = 3 and V (bound to 4 through the substitution), the
// constant n = 5, a model array x.
class Bodies : public TermFixture<> {
 protected:
  Bodies() {
    ctx.constants.add(intern("n"), 5);
    ctx.declarations.add(intern("x"), Domain::range(0, 9));
    term("f(I, V)");
    bind("I", "3");
    bind("V", "4");
  }

  SyntaxTerm body(std::string_view text) {
    LexerState lexer(std::string(text) + " .", test_file());
    ParsedTerm parsed = parse_term(parse_table(), lexer);
    check_dot(parsed.lookahead);
    return parsed.term;
  }

  EvaluatorCaches caches;
};

struct TestCase {
  const char* body;
  std::optional<bool> outcome;
};

TEST_F(Bodies, LeadingComparisonsOfKnownNumbers) {
  const TestCase cases[] = {
      {"I > n", false},
      {"I <= n, foo", true},
      {"I * 2 - 1 >= n", true},
      {"- I < max(V, 0) - rem(I, 2) * V", true},
      {"V div 2 > I", false},
      // Unknown, or not without an effect or an error: left to evaluation.
      {"J > 0", std::nullopt},
      {"I > _", std::nullopt},
      {"I > a", std::nullopt},
      {"I > 3 / 2", std::nullopt},
      {"I div 0 > 1", std::nullopt},
      {"I * 1000000000 * 1000000000 * 1000000000 > 0", std::nullopt},
      {"x[I] > 0", std::nullopt},
      {"min(x) > 0", std::nullopt},
      {"I == 3", std::nullopt},
      {"foo, I > 0", std::nullopt},
  };
  for (const TestCase& c : cases) EXPECT_EQ(leading_test(ctx, s, vars, body(c.body)), c.outcome) << c.body;
}

TEST_F(Bodies, WhatFollowsTheLeadingGoal) {
  EXPECT_EQ(after_leading_goal(body("I > n")), nullptr);
  SyntaxTerm rest = after_leading_goal(body("I > n, p(I), q"));
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(print(Value::eval(ctx, vars, rest)), "p(3), q");
}

TEST_F(Bodies, KnownArithmeticInEvaluatedArguments) {
  const TextCase cases[] = {
      {"p(I + 1, n, - I, V * I, J + I, [I + 1], g(I + 1))", "p(4, 5, -3, 12, _3 + 3, [3 + 1], g(3 + 1))"},
      {"(q(I * 2) ; \\+ r(I - 1)), x[I] != I + n", "(q(6) ; \\+ r(2)), x[3] != 8"},
      {"I > n - 1, print(I + 1), Y = I + 1", "3 > 4, print(3 + 1), _4 = 3 + 1"},
      // What cannot be computed without an error stays for evaluation to report.
      {"p(I * 1000000000 * 1000000000 * 1000000000, I div 0)", "p(3000000000000000000 * 1000000000, 3 div 0)"},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(print(instantiate_body(ctx, caches, s, vars, body(c.source))), c.expected) << c;
}

// A compound argument whose variables keep their values comes out as the
// same closed term again (a loop over pairs makes q[I] + I once per I); a
// new value, in the table or through the substitution, makes it anew.
TEST_F(Bodies, ArgumentsAreMadeAgainOnlyWhenTheirValuesChange) {
  vars.add(intern("K"), Term::make_int(2, empty_position()));
  SyntaxTerm b = body("c(x[K] + (V + 1), x[K], f(V))");
  Term first = instantiate_body(ctx, caches, s, vars, b);
  EXPECT_EQ(print(first), "c(x[2] + 5, x[2], f(4))");
  Term again = instantiate_body(ctx, caches, s, vars, b);
  EXPECT_TRUE(again.arg(0).same(first.arg(0)));
  EXPECT_TRUE(again.arg(1).same(first.arg(1)));

  Substitution other = Substitution().bind(var("V").var_id(), Term::make_int(6, empty_position()));
  EXPECT_EQ(to_string(other, instantiate_body(ctx, caches, other, vars, b)), "c(x[2] + 7, x[2], f(6))");
  VariableTable moved;
  moved.add(intern("K"), Term::make_int(3, empty_position()));
  moved.add(intern("V"), var("V"));
  EXPECT_EQ(print(instantiate_body(ctx, caches, s, moved, b)), "c(x[3] + 5, x[3], f(4))");
  EXPECT_EQ(print(instantiate_body(ctx, caches, s, vars, b)), "c(x[2] + 5, x[2], f(4))");

  // Instances are kept for several values at once. A number equal in value
  // and position to an earlier one finds that instance, though it is
  // another node (a loop computes its index anew at every step); the same
  // number read elsewhere makes the term anew, with its own position.
  VariableTable back;
  back.add(intern("K"), Term::make_int(2, empty_position()));
  back.add(intern("V"), var("V"));
  EXPECT_TRUE(instantiate_body(ctx, caches, s, back, b).arg(1).same(first.arg(1)));
  SourcePosition elsewhere(uint32_t{0}, Point{7, 3}, Point{7, 4});
  VariableTable read_elsewhere;
  read_elsewhere.add(intern("K"), Term::make_int(2, elsewhere));
  read_elsewhere.add(intern("V"), var("V"));
  Term fresh = instantiate_body(ctx, caches, s, read_elsewhere, b).arg(1);
  EXPECT_FALSE(fresh.same(first.arg(1)));
  EXPECT_EQ(fresh.arg(1).pos().start().line, 7);
}

// The table of instances grows while instances are found again in it; a
// run of values that never repeat keeps it at its first size.
TEST_F(Bodies, InstancesAreKeptWhileTheyAreFoundAgain) {
  SyntaxTerm b = body("c(x[K])");
  auto sweep = [&](int rounds) {
    std::vector<Term> made;
    for (int64_t k = 1; k <= 3000; ++k) {
      VariableTable table;
      table.add(intern("K"), Term::make_int(k, empty_position()));
      for (int r = 0; r < rounds; ++r) made.push_back(instantiate_body(ctx, caches, s, table, b).arg(0));
    }
    return made;
  };
  auto found_again = [&](const std::vector<Term>& made, int rounds) {
    std::vector<Term> again = sweep(1);
    size_t found = 0;
    for (size_t k = 0; k < again.size(); ++k) found += again[k].same(made[k * rounds]);
    return found;
  };

  VariableTable first;
  first.add(intern("K"), Term::make_int(0, empty_position()));
  instantiate_body(ctx, caches, s, first, b);
  size_t first_size = caches.part_instances.size();
  std::vector<Term> once = sweep(1);
  EXPECT_EQ(caches.part_instances.size(), first_size);
  EXPECT_LE(found_again(once, 1), caches.part_instances.size());

  caches.part_instances.clear();
  std::vector<Term> thrice = sweep(3);
  EXPECT_GE(found_again(thrice, 3), size_t{2500});
}

// An argument none of whose instances is found again for as many values
// in a row as the largest table holds is no longer looked up or stored;
// one that is found again now and then keeps its instances however long
// the run.
TEST_F(Bodies, AnArgumentWhoseValuesNeverRepeatGoesWithoutTheTable) {
  auto instance = [&](SyntaxTerm b, int64_t k) {
    VariableTable table;
    table.add(intern("K"), Term::make_int(k, empty_position()));
    return instantiate_body(ctx, caches, s, table, b).arg(0);
  };
  SyntaxTerm once = body("c(x[K])");
  Term last;
  for (int64_t k = 1; k <= 40000; ++k) last = instance(once, k);
  size_t stores = caches.part_instance_stores;
  EXPECT_LT(stores, size_t{40000});
  for (int64_t k = 40001; k <= 50000; ++k) instance(once, k);
  EXPECT_EQ(caches.part_instance_stores, stores);
  EXPECT_FALSE(instance(once, 40000).same(last));

  SyntaxTerm twice = body("d(y[K])");
  size_t found = 0;
  for (int64_t k = 1; k <= 40000; ++k) found += instance(twice, k).same(instance(twice, k));
  EXPECT_EQ(found, size_t{40000});
}

}  // namespace
}  // namespace brimsel
