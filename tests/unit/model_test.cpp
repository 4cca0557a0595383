// Model generation: negation, equivalence recognition, decision tree to
// constraints, simplification to a fixed point, and whole goals through the
// model writer.
#include "pipeline_harness.h"

#include <thread>

#include "support/parallel_write.h"

namespace brimsel::pipeline_test {
namespace {

// Positions run from column 1 to column 2 of line n in m.plz. Error texts begin with line and
// column, so a test that passes 4 here can expect a message starting with 4.1.
SourcePosition line(int n) { return SourcePosition(intern_file_name("m.plz"), {n, 1}, {n, 2}); }
DecisionTree C(const char* e) { return tree::make_constraint(line(1), expr(e)); }
// Sets the equivalence flag by hand, which recognize_equiv otherwise sets on a test whose negation
// it removes. The generator tests can so reach flagged constraints without running recognition
// first. In tree_text a flagged constraint prints as c*(...), a plain one as c(...).
DecisionTree Ceq(const char* e) { return tree::make_constraint(line(1), expr(e), true); }
DecisionTree A(const char* e, int at = 1) { return tree::make_annotation(line(at), expr(e)); }
DecisionTree And(std::vector<DecisionTree> c) { return tree::make_and(line(1), std::move(c)); }
DecisionTree Or(std::vector<DecisionTree> c) { return tree::make_or(line(1), std::move(c)); }
DecisionTree True() { return tree::make_true(line(1)); }

// The generated names in the table, with their domains, in table order.
std::string generated_declarations(const DeclarationTable& decls) {
  std::string s;
  decls.for_each([&](Symbol name, const Domain& d) {
    const std::string& n = symbol_name(name);
    // A leading X is the sole mark of a generated name here. Variables that play the user's part
    // in these tests must therefore start with a lower-case letter, or they would show up in the
    // expected declarations.
    if (n.empty() || n[0] != 'X') return;
    // A new Output for each entry keeps text() down to this one domain, giving pieces such as "var
    // 0..2: X1" once the name is added.
    Output o;
    output(o, d);
    s += (s.empty() ? "" : "; ") + o.text() + ": " + n;
  });
  return s;
}

// ---- negate_constraint --------------------------------------------------------

struct TextPair {
  // Both sides are source text: the input is parsed inside the test, and the result is printed and
  // compared with the expected text. The simplify_expression cases use the same pair.
  const char* input;
  const char* expected;
};

// googletest prints a parameter with this operator, so a failing case is reported by its input
// expression.
std::ostream& operator<<(std::ostream& os, const TextPair& c) { return os << c.input; }

class Negate : public ::testing::TestWithParam<TextPair> {};

TEST_P(Negate, Expression) { EXPECT_EQ(expr_text(negate_constraint(expr(GetParam().input))), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Operators, Negate,
                         ::testing::Values(TextPair{"x = 1", "x != 1"}, TextPair{"x != 1", "x = 1"},
                                           TextPair{"x < y", "x >= y"}, TextPair{"x <= y", "x > y"},
                                           TextPair{"x > y", "x <= y"}, TextPair{"x >= y", "x < y"},
                                           TextPair{"x < 1 /\\ y = 2", "x >= 1 \\/ y != 2"},
                                           TextPair{"x < 1 \\/ y = 2", "x >= 1 /\\ y != 2"},
                                           TextPair{"a /\\ (b \\/ c)", "not a \\/ not b /\\ not c"},
                                           TextPair{"not(not(a))", "not a"}, TextPair{"not(x = 1)", "x = 1"},
                                           TextPair{"true", "false"}, TextPair{"false", "true"},
                                           TextPair{"a -> b", "not (a -> b)"}, TextPair{"a <-> b", "not (a <-> b)"},
                                           TextPair{"true(1)", "not true(1)"}, TextPair{"neq(a, b)", "not neq(a, b)"},
                                           TextPair{"3", "not 3"}));

TEST(Negate, KeepsOperandsAndPosition) {
  // The + 0 is there because simplify_expression would drop it. Finding the very same operand node
  // in the result shows that negation neither rebuilds nor simplifies what it negates.
  ModelExpr e = expr("x < y + 0");
  ModelExpr n = negate_constraint(e);
  EXPECT_TRUE(n.arg(0).same(e.arg(0)));
  EXPECT_TRUE(n.arg(1).same(e.arg(1)));  // not simplified
  EXPECT_EQ(n.pos().start().column, e.pos().start().column);
  ModelExpr inner = expr("x = 1");
  ModelExpr notted = Term::make_compound(sym::not_, {inner}, line(7));
  EXPECT_TRUE(negate_constraint(notted).same(inner));
}

// ---- recognize_equiv --------------------------------------------------------------

struct EquivCase {
  const char* name;
  // A function and not a finished tree: the table is built before any test has started, while
  // names and term nodes belong to the run of the test that uses them. Calling it also gives each
  // round of the test a tree of its own.
  std::function<DecisionTree()> tree;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const EquivCase& c) { return os << c.name; }

class RecognizeEquiv : public ::testing::TestWithParam<EquivCase> {};

// Both forms: reading the tree, and using it up; and both ways through a
// choice of constraints, with and without copies of its branches.
TEST_P(RecognizeEquiv, Tree) {
  // The setting may change how the work is done but not the outcome, so both values are held to
  // one expected text. The tree is built anew for each value, as the second call below uses it up.
  for (bool flat_choices : {true, false}) {
    DecisionTree t = GetParam().tree();
    // Passing t as an lvalue must leave it unchanged. The next call checks that too, since it
    // starts from the same t and expects the same text; for that reason the moving call has to
    // come last.
    EXPECT_EQ(tree_text(recognize_equiv(t, flat_choices)), GetParam().expected) << flat_choices;
    EXPECT_EQ(tree_text(recognize_equiv(std::move(t), flat_choices)), GetParam().expected) << flat_choices;
  }
}

// Using up a conjunction lets go of its own children only: a choice that
// another tree shares is left as it was.
TEST(RecognizeEquivOnce, SharedChoiceLeftAlone) {
  DecisionTree shared = Or({C("x < y"), C("x >= y")});
  // The choice on p belongs to this conjunction alone, while the one on x and y is also held by
  // the variable shared. Both are recognized in the result, but only the first may be altered in
  // place; the other has to be copied before it is flagged.
  DecisionTree conj = And({C("a"), Or({C("p = 1"), C("p != 1")}), C("b"), shared, C("z")});
  EXPECT_EQ(tree_text(recognize_equiv(std::move(conj))), "and(c(a), or(c*(p = 1), T), c(b), or(c*(x < y), T), c(z))");
  EXPECT_EQ(tree_text(shared), "or(c(x < y), c(x >= y))");
}

const EquivCase equiv_cases[] = {
    {"test_and_its_negation",
     [] {
       return Or({And({C("x < y"), C("a")}), And({C("x >= y"), C("b")})});
     },
     "or(and(c*(x < y), c(a)), c(b))"},
    {"negation_in_every_other_branch",
     [] {
       // The test is flagged only because both other branches hold x >= y. Each of them then loses
       // it, since X1 = 0 <-> x < y already implies x >= y for the remaining values of the choice
       // variable.
       return Or({And({C("x < y"), C("a")}), And({C("x >= y"), C("b")}), And({C("x >= y"), C("c")})});
     },
     "or(and(c*(x < y), c(a)), c(b), c(c))"},
    {"all_or_nothing",
     [] {
       // The branch with d has no x >= y. Flagging x < y would then force the first branch
       // whenever x < y holds and shut out d, so nothing is flagged and nothing removed.
       return Or({And({C("x < y"), C("a")}), And({C("x >= y"), C("b")}), C("d")});
     },
     "or(and(c(x < y), c(a)), and(c(x >= y), c(b)), c(d))"},
    // The negation is looked for before and after the current branch.
    {"processed_and_pending_branches",
     [] {
       // The first branch fails as a starting point, because its negation x < y is missing from
       // the third. Starting from the second works: x >= y is found in the branch before it and in
       // the one after it, and is removed from both.
       return Or({And({C("x >= y"), C("p")}), And({C("x < y"), C("q")}), And({C("x >= y"), C("r")})});
     },
     "or(c(p), and(c*(x < y), c(q)), c(r))"},
    {"branch_left_empty_is_true",
     [] {
       // Each branch is a bare constraint, so removing the second leaves nothing. It must stay as
       // T and not disappear, or the choice would have one branch too few.
       return Or({C("x < y"), C("x >= y")});
     },
     "or(c*(x < y), T)"},
    {"structural_match_only",
     [] {
       return Or({C("x < y"), C("y > x")});
     },
     "or(c(x < y), c(y > x))"},
    {"flagged_constraint_matches",
     [] {
       return Or({C("x < y"), Ceq("x >= y")});
     },
     "or(c*(x < y), T)"},
    {"first_occurrence_only",
     [] {
       // Only one x != 1 is taken out of the second branch, so its other copy stays. That copy
       // cannot be flagged in its turn: its negation x = 1 is in the first branch, but the third
       // is already T.
       return Or({C("x = 1"), And({C("x != 1"), C("x != 1")}), C("x != 1")});
     },
     "or(c*(x = 1), c(x != 1), T)"},
    // A constraint flagged by an earlier branch is matched by a later one.
    {"flagged_by_earlier_branch_removed_later",
     [] {
       // The first branch flags x = 1 and removes one x != 1 from the second. The x != 1 that is
       // left then finds x = 1 in the first branch, flag or no flag, and removes it. The first
       // branch ends as T and the flag ends up on the second.
       return Or({C("x = 1"), And({C("x != 1"), C("x != 1")})});
     },
     "or(T, c*(x != 1))"},
    {"compound_negation",
     [] {
       // Negating the first branch gives exactly the second, operand by operand, so the match
       // works for whole formulas as it does for single comparisons.
       return Or({C("x < 1 /\\ y = 2"), C("x >= 1 \\/ y != 2")});
     },
     "or(c*(x < 1 /\\ y = 2), T)"},
    {"annotations_untouched",
     [] {
       return Or({And({A("satisfy"), C("x = 1")}), C("x != 1")});
     },
     "or(and(a(satisfy), c*(x = 1)), T)"},
    // Inner choices first. A branch that becomes a choice merges into this
    // one, unless the inner choice holds a flagged constraint: that one is
    // equivalent to its branch of the inner choice only, and the choice
    // stays whole, also when the choice around it merges.
    {"inner_choice_first",
     [] {
       return Or({Or({C("x < y"), C("x >= y")}), C("w")});
     },
     "or(or(c*(x < y), T), c(w))"},
    {"inner_choice_without_flags_merges",
     [] {
       return Or({Or({C("a"), C("b")}), C("w")});
     },
     "or(c(a), c(b), c(w))"},
    {"flagged_choice_stays_whole_through_merges",
     [] {
       return Or({Or({Or({C("x < y"), C("x >= y")}), C("v")}), C("w")});
     },
     "or(or(c*(x < y), T), c(v), c(w))"},
    {"negation_removed_leaves_flagged_choice",
     [] {
       // Taking a != 1 out of the second branch leaves a choice as that whole branch. It holds a
       // flagged b = 1, so it stays nested: merged into the outer choice, b = 1 would be tied to
       // the wrong choice variable.
       return Or({C("a = 1"), And({C("a != 1"), Or({C("b = 1"), C("b != 1")})})});
     },
     "or(c*(a = 1), or(c*(b = 1), T))"},
    {"conjunction_kept_as_is",
     [] {
       return And({True(), Or({C("b = 1"), C("b != 1")}), C("z")});
     },
     "and(T, or(c*(b = 1), T), c(z))"},
    {"leaf_unchanged", [] { return C("x = 1"); }, "c(x = 1)"},
};
// The case name becomes part of the test's name. googletest needs these to be unique within the
// instantiation, so a new case must not reuse a name from the table.
INSTANTIATE_TEST_SUITE_P(Branches, RecognizeEquiv, ::testing::ValuesIn(equiv_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- generate_csp ---------------------------------------------------------------------

struct Generated {
  std::string constraints, annotations, declarations;
};

// Generation fills ctx.declarations as it goes, so the declarations are read after generate_csp
// has returned. The model is kept as text joined with "; ", and each test compares whole strings,
// order included.
Generated generate(Context& ctx, const DecisionTree& t) {
  GeneratedModel m = generate_csp(ctx, t);
  return {join(m.constraints), join(m.annotations), generated_declarations(ctx.declarations)};
}

// The search generated for the first choice variable. Tests that have more choices append the
// searches for X2 and later names to it.
const char* const search1 = "int_search([X1], input_order, indomain_min, complete)";

TEST(Generate, TreeWithoutChoices) {
  Context ctx;
  // With no choice there is no condition to meet, so each constraint is guarded by plain true. The
  // True() node yields no constraint, and neither a variable nor a search is made.
  Generated g = generate(ctx, And({C("x > 0"), True(), C("y < 3")}));
  EXPECT_EQ(g.constraints, "true -> x > 0; true -> y < 3");
  EXPECT_EQ(g.annotations, "");
  EXPECT_EQ(g.declarations, "");
}

// The writer's variant leaves constraints outside every choice unguarded,
// extends the condition of the enclosing choice and leaves out the bounds
// and reject constraints that simplify away; after simplification both
// variants give the same model.
TEST(Generate, ForSimplificationTopLevelConstraintsAreBare) {
  Context ctx;
  // X1 and X3 belong to choices outside every other choice, so their bounds are left out. X2 < 2
  // is kept under X1 = 1, because a nested choice variable may be shared by branches with
  // different numbers of alternatives. X2 also keeps its reject constraint, which sets it to 0
  // when X1 is not 1. The second choice is named X3, as the first one went down to X2.
  GeneratedModel bare =
      generate_csp_to_simplify(ctx, And({C("x > 0"), Or({C("a"), And({C("b"), Or({C("c"), C("y < 3")})})}),
                                         Or({Ceq("w < 1"), True()}), C("z != 1")}));
  EXPECT_EQ(join(bare.constraints),
            "x > 0; X1 = 0 -> a; X1 = 1 -> b; X1 = 1 -> X2 < 2; X1 = 1 /\\ X2 = 0 -> c; "
            "X1 = 1 /\\ X2 = 1 -> y < 3; X3 = 0 <-> w < 1; z != 1; true /\\ not (X1 = 1) -> X2 = 0");
}

TEST(Generate, ForSimplificationSimplifiesToTheSameModel) {
  // Functions again, because each tree is built twice, once for each variant, and each time next
  // to a Context of its own.
  const std::function<DecisionTree()> trees[] = {
      [] {
        return And({C("x > 0"), Or({C("a"), And({C("b"), C("y < 3")})}), C("z != 1")});
      },
      [] {
        return And({Or({C("x < 1"), C("x >= 1")}), Or({And({C("p"), Or({C("y < 1"), C("y >= 1")})}), C("q")})});
      },
      // Nested choices, and exclusive branches sharing levels.
      [] {
        return Or({And({C("p"), Or({C("a"), And({C("b"), Or({C("c"), C("d"), C("e")})})})}),
                   And({C("q"), Or({C("f"), Or({C("g"), C("h")})})})});
      },
      // Equations that fix choice variables, so later passes rewrite the
      // shared conditions and their negations.
      [] {
        return And({Or({And({C("a"), Or({C("b"), And({C("c"), Or({C("d"), C("e")})})})}), C("f")}), C("X1 = 1"),
                    C("X3 = X2")});
      },
      [] {
        return Or({Or({Or({C("x < 1"), C("x >= 1")}), C("u")}), And({C("v"), Or({C("w"), C("t")})})});
      },
  };
  // Each model is made in a run of its own; what is compared is its text.
  struct Texts {
    std::string annotations, constraints, simplified_annotations, declarations;
  };
  auto texts = [&](size_t i, bool guarded) {
    Context ctx;
    // Recognition comes before generation, so trees with a test and its negation also send flagged
    // constraints through both variants.
    DecisionTree tree = recognize_equiv(trees[i]());
    GeneratedModel m = guarded ? generate_csp(ctx, tree) : generate_csp_to_simplify(ctx, tree);
    Texts t;
    // The raw annotations have to be turned into text here, since the next statement moves them
    // out of m.
    t.annotations = join(m.annotations);
    SimplifiedModel s = simplify_constraints(ctx.declarations, std::move(m.constraints), std::move(m.annotations));
    t.constraints = join(s.constraints);
    t.simplified_annotations = join(s.annotations);
    // Read after simplification, which takes replaced variables out of the table; a difference
    // between the variants in what was replaced would show up here.
    t.declarations = generated_declarations(ctx.declarations);
    return t;
  };
  for (size_t i = 0; i < std::size(trees); ++i) {
    SCOPED_TRACE(i);
    Texts guarded = texts(i, true);
    Texts bare = texts(i, false);
    // The raw annotations must already agree. The raw constraints are not compared, as the two
    // variants write their conditions differently; those have to agree once simplified.
    EXPECT_EQ(bare.annotations, guarded.annotations);
    EXPECT_EQ(bare.constraints, guarded.constraints);
    EXPECT_EQ(bare.simplified_annotations, guarded.simplified_annotations);
    EXPECT_EQ(bare.declarations, guarded.declarations);
  }
}

// Choices nested n deep give conditions of length 1..n: the simplified
// model must hold them, and the negations in the reject constraints, as
// shared prefixes (linear size), not as n copies (quadratic size).
TEST(Generate, NestedConditionsStaySharedThroughSimplification) {
  Context ctx;
  DecisionTree t = C("z");
  // Each round wraps the tree so far in one more choice, so after four rounds z lies below X1 to
  // X4, all with value 0. The p written for X3 = 0 has the first three of these equations as its
  // condition.
  for (int i = 0; i < 4; ++i) t = Or({And({C("p"), t}), C("q")});
  GeneratedModel m = generate_csp_to_simplify(ctx, t);
  SimplifiedModel s = simplify_constraints(ctx.declarations, std::move(m.constraints), std::move(m.annotations));
  // Finds a constraint by its printed text but returns the node, since the test is about shared
  // nodes and equal text would not prove sharing. On a miss it records a failure and returns an
  // empty expression; an ASSERT cannot be used in a lambda that returns a value.
  auto find = [&](const char* text) {
    for (const ModelExpr& c : s.constraints)
      if (expr_text(c) == text) return c;
    ADD_FAILURE() << "no constraint " << text << " in " << join(s.constraints);
    return ModelExpr();
  };
  ModelExpr inner = find("X1 = 0 /\\ X2 = 0 /\\ X3 = 0 /\\ X4 = 0 -> z");
  ModelExpr outer = find("X1 = 0 /\\ X2 = 0 /\\ X3 = 0 -> p");
  // X4 is in use only when X1, X2 and X3 are all 0. Negating that gives X1 != 0 and so on, and
  // because each domain is 0..1 this becomes X1 = 1. The reject constraint then reads as a
  // disjunction that leads to X4 = 0.
  ModelExpr reject = find("X1 = 1 \\/ X2 = 1 \\/ X3 = 1 -> X4 = 0");
  ModelExpr reject_outer = find("X1 = 1 \\/ X2 = 1 -> X3 = 0");
  // An empty expression has no arguments to look at, so the test stops here after a miss that was
  // already reported.
  if (!inner || !outer || !reject || !reject_outer) return;
  // Argument 0 of an implication is its condition, and argument 0 of that left-nested condition is
  // all of it but the last equation. So the first three equations above z must be the very node
  // that guards the outer p, and the disjunctions of the two reject constraints must be shared in
  // the same way.
  EXPECT_TRUE(inner.arg(0).arg(0).same(outer.arg(0)));
  EXPECT_TRUE(reject.arg(0).arg(0).same(reject_outer.arg(0)));
}

TEST(Generate, ThreeBranchesAtTheRoot) {
  Context ctx;
  Generated g = generate(ctx, Or({C("a"), C("b"), C("c")}));
  EXPECT_EQ(g.constraints,
            "true -> X1 < 3; X1 = 0 /\\ true -> a; X1 = 1 /\\ true -> b; X1 = 2 /\\ true -> c; "
            "true /\\ not true -> X1 = 0");
  EXPECT_EQ(g.annotations, search1);
  EXPECT_EQ(g.declarations, "var 0..2: X1");
}

TEST(Generate, ChoicesInExclusiveBranchesShareALevel) {
  Context ctx;
  // The inner choices can never both be active, so both use X2. Its domain 0..3 comes from the
  // larger one, and each branch narrows it with its own bound, 2 under X1 = 0 and 4 under X1 = 1.
  // The reject constraint for X2 collects the negations of both conditions, the later one first.
  Generated g =
      generate(ctx, Or({And({C("p"), Or({C("a"), C("b")})}), And({C("q"), Or({C("d"), C("e"), C("f"), C("g")})})}));
  EXPECT_EQ(g.constraints,
            "true -> X1 < 2; "
            "X1 = 0 /\\ true -> p; X1 = 0 /\\ true -> X2 < 2; X1 = 0 /\\ X2 = 0 /\\ true -> a; "
            "X1 = 0 /\\ X2 = 1 /\\ true -> b; "
            "X1 = 1 /\\ true -> q; X1 = 1 /\\ true -> X2 < 4; X1 = 1 /\\ X2 = 0 /\\ true -> d; "
            "X1 = 1 /\\ X2 = 1 /\\ true -> e; X1 = 1 /\\ X2 = 2 /\\ true -> f; "
            "X1 = 1 /\\ X2 = 3 /\\ true -> g; "
            "true /\\ not true -> X1 = 0; "
            "true /\\ not (X1 = 1 /\\ true) /\\ not (X1 = 0 /\\ true) -> X2 = 0");
  EXPECT_EQ(g.annotations, std::string(search1) + "; int_search([X2], input_order, indomain_min, complete)");
  EXPECT_EQ(g.declarations, "var 0..1: X1; var 0..3: X2");
}

TEST(Generate, ChoicesInSequenceUseNewLevels) {
  Context ctx;
  // The second choice starts below the deepest level the first one used.
  Generated g = generate(ctx, And({Or({Or({C("a"), C("b")}), C("c")}), Or({C("d"), C("e")})}));
  // Choices in sequence are active together, so they cannot share a variable as exclusive branches
  // do. The nested pair takes X1 and X2, which leaves X3 for the choice after it.
  EXPECT_EQ(g.declarations, "var 0..1: X1; var 0..1: X2; var 0..1: X3");
  EXPECT_NE(g.constraints.find("true -> X3 < 2; X3 = 0 /\\ true -> d"), std::string::npos) << g.constraints;
  Context ctx2;
  Generated two = generate(ctx2, And({Or({C("a"), C("b")}), Or({C("d"), C("e")})}));
  EXPECT_EQ(two.declarations, "var 0..1: X1; var 0..1: X2");
}

TEST(Generate, EquivalenceFlag) {
  Context ctx;
  // A flagged constraint is not guarded by its own branch. It becomes an equivalence with the
  // branch's equation, under the condition of the choice around it: true for x < y, and X1 = 1 for
  // z = 1. This covers the other value as well, so X1 = 1 means that x < y is false.
  Generated g = generate(ctx, Or({Ceq("x < y"), And({C("w"), Or({Ceq("z = 1"), True()})})}));
  EXPECT_EQ(g.constraints,
            "true -> X1 < 2; true -> (X1 = 0 <-> x < y); X1 = 1 /\\ true -> w; X1 = 1 /\\ true -> X2 < 2; "
            "X1 = 1 /\\ true -> (X2 = 0 <-> z = 1); "
            "true /\\ not true -> X1 = 0; true /\\ not (X1 = 1 /\\ true) -> X2 = 0");
  Context root;
  // Outside every choice there is no equation to be equivalent to, so a flag at the root is an
  // error and is not read as a plain constraint.
  EXPECT_EQ(error_of([&] { generate_csp(root, Ceq("x < y")); }), "equiv");
}

TEST(Generate, StoreFlagsFollowThePath) {
  Context ctx;
  // Each store gets a new boolean that is true exactly when its path is taken, and that flag
  // becomes the first argument of the written store. At the root this is X1 <-> true, and in the
  // second branch X3 <-> X2 = 1. Flags and choice variables take their names from one sequence,
  // but the table lists both flags before X2.
  Generated g = generate(ctx, And({A("store(k, x)"), Or({True(), A("store(j, y)")})}));
  EXPECT_EQ(g.constraints, "X1 <-> true; true -> X2 < 2; X3 <-> X2 = 1 /\\ true; true /\\ not true -> X2 = 0");
  EXPECT_EQ(g.annotations, "store(X1, k, x); int_search([X2], input_order, indomain_min, complete); store(X3, j, y)");
  EXPECT_EQ(g.declarations, "var bool: X1; var bool: X3; var 0..1: X2");
}

TEST(Generate, AnnotationsBelowChoices) {
  Context ctx;
  // Domain queries and retrieve pass through unchanged from inside a branch, without a guard, and
  // keep the order of the tree after the choice's own search.
  Generated g =
      generate(ctx, Or({A("indexical_min(x, X9)"), And({A("indexical_max(x, X8)"), A("indexical_card(x, X7)")}),
                        And({A("retrieve(k, y)"), A("indexical_dom_nth(x, X6, 2)")})}));
  EXPECT_EQ(g.annotations, std::string(search1) +
                               "; indexical_min(x, X9); indexical_max(x, X8); indexical_card(x, X7); retrieve(k, y); "
                               "indexical_dom_nth(x, X6, 2)");
  // An annotation is accepted by name and number of arguments together: indexical_min(x) has one
  // argument too few and is refused although indexical_min(x, X9) is not. store_it shows that a
  // name which merely begins like a known one does not count.
  for (const char* refused : {"minimize(x)", "satisfy", "int_search([x], input_order, indomain_min, complete)",
                              "indexical_min(x)", "store_it(k)"}) {
    Context c;
    EXPECT_EQ(error_of([&] {
                generate_csp(c, Or({True(), A(refused, 4)}));
              }),
              "4.1: search annotation unallowed below choice-points")
        << refused;
  }
}

TEST(Generate, Objectives) {
  Context ctx;
  Generated g = generate(ctx, And({A("minimize(x + y)"), A("int_search([x], input_order, indomain_min, complete)")}));
  // The objective goes to the Context and not into the annotations. That is how later goals in the
  // same Context can see that one has been set, and satisfy counts as an objective here too.
  ASSERT_TRUE(ctx.objective.has_value());
  EXPECT_EQ(expr_text(*ctx.objective), "minimize(x + y)");
  EXPECT_EQ(g.annotations, "int_search([x], input_order, indomain_min, complete)");
  EXPECT_EQ(g.constraints, "");
  // A second objective, in this goal or a later one, is refused.
  EXPECT_EQ(error_of([&] { generate_csp(ctx, A("maximize(x)", 3)); }), "3.1: only one objective allowed");
  EXPECT_EQ(error_of([&] { generate_csp(ctx, A("satisfy", 5)); }), "5.1: only one objective allowed");
  Context two;
  EXPECT_EQ(error_of([&] {
              generate_csp(two, And({A("satisfy"), A("maximize(x)", 2)}));
            }),
            "2.1: only one objective allowed");
}

TEST(Generate, FalseInTree) {
  Context ctx;
  EXPECT_EQ(error_of([&] {
              generate_csp(ctx, And({C("a"), Or({C("b"), tree::make_false(line(6))})}));
            }),
            "6.1: false in decision tree");
  Program p(":- 1 = 2.\n");
  EXPECT_EQ(error_of([&] { p.model(); }), "0.0: false in decision tree");
}

// ---- simplify_expression ------------------------------------------------------------------

class SimplifyExpression : public ::testing::TestWithParam<TextPair> {
 protected:
  // The table covers the kinds of domain that the rules tell apart: four values, just two values,
  // negative values, boolean, and arrays of both sorts. Names not listed, such as w, x and y, have
  // no known bounds, so no rule that needs a domain may apply to them.
  static DeclarationTable declarations() {
    DeclarationTable d;
    d.add(intern("X3"), Domain::range(0, 3));
    d.add(intern("X5"), Domain::range(0, 1));
    d.add(intern("u"), Domain::range(-2, 2));
    d.add(intern("b"), Domain::boolean());
    d.add(intern("arr"), Domain::array(1, 3, Domain::range(0, 7)));
    d.add(intern("barr"), Domain::array(1, 3, Domain::boolean()));
    return d;
  }
};

TEST_P(SimplifyExpression, Rule) {
  DeclarationTable d = declarations();
  const TextPair& c = GetParam();
  EXPECT_EQ(expr_text(simplify_expression(d, expr(c.input))), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Boolean, SimplifyExpression,
    ::testing::Values(TextPair{"not(x = 1)", "x != 1"}, TextPair{"not(a)", "not a"}, TextPair{"not(not(a))", "a"},
                      TextPair{"not(true)", "false"}, TextPair{"not(x < 1 /\\ true)", "x >= 1"},
                      TextPair{"not(X5 = 0 \\/ y > 2)", "X5 = 1 /\\ y <= 2"}, TextPair{"a /\\ true", "a"},
                      TextPair{"true /\\ a", "a"}, TextPair{"false /\\ c", "false /\\ c"},
                      TextPair{"c /\\ false", "c /\\ false"}, TextPair{"a \\/ true", "true"},
                      TextPair{"true \\/ a", "true"}, TextPair{"false \\/ c", "c"}, TextPair{"c \\/ false", "c"},
                      TextPair{"a \\/ b", "a \\/ b"}, TextPair{"c -> true", "true"}, TextPair{"false -> c", "true"},
                      TextPair{"true -> c", "c"}, TextPair{"x = 1 -> false", "x != 1"},
                      TextPair{"x = 1 /\\ y < 2 -> false", "x != 1 \\/ y >= 2"}, TextPair{"a -> b", "a -> b"},
                      TextPair{"a <-> true", "a"}, TextPair{"true <-> a", "a"}, TextPair{"false <-> a", "false <-> a"},
                      TextPair{"a <-> false", "a <-> false"}, TextPair{"true -> (x + 0 = x)", "true"},
                      TextPair{"(true /\\ not true) -> X1 = 0", "true"},
                      TextPair{"X1 = 0 /\\ true -> x < 5", "X1 = 0 -> x < 5"}));

// X3 != 7 is true because 7 is outside 0..3, and X5 != 0 turns into X5 = 1 because only two values
// exist. For <, a bound above the whole domain gives true: X3 < 4 goes, but X3 < 3 stays. Array
// elements count for <, so arr < 8 is true, while arr != 9 is kept. 3 < X3 stays as written, since
// the rule looks for the variable on the left.
INSTANTIATE_TEST_SUITE_P(
    Comparison, SimplifyExpression,
    ::testing::Values(TextPair{"1 = 1", "true"}, TextPair{"1 = 2", "false"}, TextPair{"x + 1 = x + 1", "true"},
                      TextPair{"x = y", "x = y"}, TextPair{"X3 != 7", "true"}, TextPair{"X3 != 1", "X3 != 1"},
                      TextPair{"X5 != 0", "X5 = 1"}, TextPair{"0 != X5", "X5 = 1"}, TextPair{"X5 != 1", "X5 = 0"},
                      TextPair{"X5 != 2", "true"}, TextPair{"w != 1", "w != 1"}, TextPair{"u != 5", "true"},
                      TextPair{"arr != 9", "arr != 9"}, TextPair{"X5 != y", "X5 != y"}, TextPair{"X3 < 4", "true"},
                      TextPair{"X3 < 3", "X3 < 3"}, TextPair{"u < 3", "true"}, TextPair{"arr < 8", "true"},
                      TextPair{"arr < 7", "arr < 7"}, TextPair{"w < 100", "w < 100"}, TextPair{"3 < X3", "3 < X3"},
                      TextPair{"X3 <= 9", "X3 <= 9"}));

// Only neutral and absorbing operands are removed; constants are not added up, so 1 + 2 stays. In
// (x * 1 + 0) * (0 + 1) = x the left factor becomes x and the right one 1, their product is x, and
// x = x is true. Arguments of other terms and list elements are simplified as well.
INSTANTIATE_TEST_SUITE_P(Arithmetic, SimplifyExpression,
                         ::testing::Values(TextPair{"0 + a", "a"}, TextPair{"a + 0", "a"}, TextPair{"0 * a", "0"},
                                           TextPair{"1 * a", "a"}, TextPair{"a * 0", "0"}, TextPair{"a * 1", "a"},
                                           TextPair{"a * b", "a * b"}, TextPair{"a div 1", "a"},
                                           TextPair{"1 div a", "1 div a"}, TextPair{"0 div a", "0 div a"},
                                           TextPair{"1 + 2", "1 + 2"}, TextPair{"x - 0", "x - 0"},
                                           TextPair{"(x * 1 + 0) * (0 + 1) = x", "true"},
                                           TextPair{"f(x * 1, [0 + y])", "f(x, [y])"}));

TEST(SimplifyExpressionErrors, BooleanDomainInComparison) {
  DeclarationTable d;
  d.add(intern("b"), Domain::boolean());
  d.add(intern("barr"), Domain::array(1, 3, Domain::boolean()));
  // The error is placed at the comparison operator: column 3 in b < 1 and column 6 in barr < 1. An
  // array is judged by the domain of its elements.
  EXPECT_EQ(error_of([&] { simplify_expression(d, expr("b < 1")); }), "1.3: integer domain expected");
  EXPECT_EQ(error_of([&] { simplify_expression(d, expr("barr < 1")); }), "1.6: integer domain expected");
}

// ---- simplify_constraints -----------------------------------------------------------------

struct Declared {
  // The name stays text until the test interns it in its own run; the domain is held as a finished
  // value.
  const char* name;
  Domain domain;
};

struct SimplifyCase {
  const char* name;
  std::vector<Declared> declared;
  std::vector<std::string> constraints;
  std::vector<std::string> annotations;
  const char* expected_constraints;
  const char* expected_annotations;
  const char* expected_declarations;  // generated names left, in table order
};

std::ostream& operator<<(std::ostream& os, const SimplifyCase& c) { return os << c.name; }

class SimplifyConstraints : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyConstraints, Model) {
  const SimplifyCase& c = GetParam();
  DeclarationTable d;
  for (const Declared& x : c.declared) d.add(intern(x.name), x.domain);
  // The table is changed in place: a variable that is replaced loses its entry. The declarations
  // are therefore read from d after this call, and they show which generated names are left.
  SimplifiedModel m = simplify_constraints(d, exprs(c.constraints), annotations(c.annotations));
  EXPECT_EQ(join(m.constraints), c.expected_constraints);
  EXPECT_EQ(join(m.annotations), c.expected_annotations);
  EXPECT_EQ(generated_declarations(d), c.expected_declarations);
}

Domain R(int64_t lo, int64_t hi) { return Domain::range(lo, hi); }

// Equations that define a generated variable are used up, and the value goes into the constraints,
// the annotations and the later definitions. In fixed_point, X1 = 3 turns the second constraint
// into 3 = 3 -> X2 = 4, which simplifies to X2 = 4, and that makes x != X2 into x != 4. Sums equal
// to 0 count as definitions too, if every part is a generated variable with lower bound 0 or the
// constant 0.
const SimplifyCase simplify_cases[] = {
    {"guards_and_truths", {}, {"true -> c", "c -> true", "x = 1 -> false", "1 = 1"}, {}, "c; x != 1", "", ""},
    {"constant_substituted_everywhere",
     {{"x", R(0, 9)}, {"X5", R(0, 9)}},
     {"X5 = 3", "x != X5", "x < X5 + 0"},
     {},
     "x != 3; x < 3",
     "",
     ""},
    {"constant_on_the_right", {{"X5", R(0, 9)}}, {"3 = X5", "y = X5"}, {}, "y = 3", "", ""},
    {"user_variable_replaces_generated", {{"x", R(0, 9)}, {"X4", R(0, 9)}}, {"x = X4", "X4 > 2"}, {}, "x > 2", "", ""},
    {"user_variables_stay", {{"x", R(0, 9)}, {"y", R(0, 9)}}, {"x = 3", "y = x"}, {}, "x = 3; y = x", "", ""},
    {"occurs_check", {{"X4", R(0, 9)}}, {"X4 = X4 + 1"}, {}, "X4 = X4 + 1", "", "var 0..9: X4"},
    {"bound_once_per_pass",
     {{"X2", R(0, 9)}, {"a", R(0, 9)}, {"b", R(0, 9)}},
     {"X2 = a", "X2 = b"},
     {},
     "a = b",
     "",
     ""},
    {"sum_forced_to_zero",
     {{"X1", R(0, 5)}, {"X2", R(0, 5)}, {"X3", R(0, 5)}},
     {"0 = X1 + (X2 + X3)", "y = X1 + X2 + X3 + 4"},
     {},
     "y = 4",
     "",
     ""},
    {"sum_zero_on_the_right", {{"X1", R(0, 5)}, {"X2", R(0, 5)}}, {"X1 + X2 = 0", "y < X2"}, {}, "y < 0", "", ""},
    {"sum_with_positive_lower_bound",
     {{"X1", R(0, 5)}, {"X2", R(1, 5)}},
     {"0 = X1 + X2"},
     {},
     "0 = X1 + X2",
     "",
     "var 0..5: X1; var 1..5: X2"},
    {"sum_with_user_variable", {{"X1", R(0, 5)}, {"y", R(0, 5)}}, {"0 = X1 + y"}, {}, "0 = X1 + y", "", "var 0..5: X1"},
    {"sum_with_constant", {{"X1", R(0, 5)}}, {"0 = X1 + 0"}, {}, "", "", ""},
    {"sum_with_nonzero_constant", {{"X1", R(0, 5)}}, {"0 = X1 + 2"}, {}, "0 = X1 + 2", "", "var 0..5: X1"},
    {"bool_sum_is_no_sum", {{"X1", Domain::boolean()}}, {"0 = X1 + X1"}, {}, "0 = X1 + X1", "", "var bool: X1"},
    // Each pass can expose a new definition: here three passes.
    {"fixed_point",
     {{"X1", R(0, 9)}, {"X2", R(0, 9)}, {"x", R(0, 9)}},
     {"X1 = 3", "X1 = 3 -> X2 = 4", "x != X2"},
     {},
     "x != 4",
     "",
     ""},
    {"chain_in_one_pass",
     {{"X1", R(0, 9)}, {"X2", R(0, 9)}, {"x", R(0, 9)}},
     {"X1 = X2", "X2 = 3", "x = X1"},
     {},
     "x = 3",
     "",
     ""},
    {"false_constraint_stays", {{"X5", R(0, 9)}}, {"X5 = 3", "X5 = 4"}, {}, "false", "", ""},
    {"search_list_loses_constants",
     {},
     {},
     {"int_search([1, X2, 3], input_order, indomain_min, complete)",
      "int_search([1, 2], input_order, indomain_min, complete)", "other(1)"},
     "",
     "int_search([X2], input_order, indomain_min, complete); other(1)",
     ""},
    {"search_list_after_substitution",
     {{"X1", R(0, 9)}, {"X2", R(0, 9)}},
     {"X1 = 3"},
     {"int_search([X1, X2], input_order, indomain_min, complete)"},
     "",
     "int_search([X2], input_order, indomain_min, complete)",
     "var 0..9: X2"},
    {"indexical_answers_fix_variables",
     {{"X6", R(0, 9)}, {"X7", R(0, 9)}, {"X8", R(0, 9)}, {"X9", R(0, 9)}, {"X10", R(0, 9)}},
     {"y = X7 + X8", "z = X9 * X10", "w = X6"},
     {"indexical_min(X7, 4)", "indexical_max(X8, 2)", "indexical_card(X9, 5)", "indexical_dom_nth(X10, 6, 2)",
      "indexical_min(X6, y)"},
     "y = 4 + 2; z = 6; w = X6",
     "indexical_min(X6, y)",
     "var 0..9: X6"},
    {"annotations_rewritten", {{"X1", R(0, 9)}}, {"X1 = 2"}, {"store(X1, k, X1 + 0)"}, "", "store(2, k, 2)", ""},
    // A cycle of definitions must end, keeping one variable. X1 = X2 + 1
    // fits X1's domain and removes it; X1 then has no known bounds, so X2
    // stays with its own domain.
    {"cyclic_pair",
     {{"X1", R(1, 10)}, {"X2", R(0, 9)}},
     {"X1 = X2 + 1", "X2 = X1 - 1"},
     {},
     "X2 = X2 + 1 - 1",
     "",
     "var 0..9: X2"},
    {"cyclic_pair_undeclared", {}, {"X1 = X2 + 1", "X2 = X1 - 1"}, {}, "X1 = X1 - 1 + 1", "", ""},
    {"cyclic_triple",
     {{"X1", R(0, 9)}, {"X2", R(0, 9)}, {"X3", R(0, 9)}, {"y", R(0, 9)}},
     {"X1 = X2", "X2 = X3", "X3 = X1", "y < X3"},
     {},
     "y < X3",
     "",
     "var 0..9: X3"},
};
INSTANTIATE_TEST_SUITE_P(Rules, SimplifyConstraints, ::testing::ValuesIn(simplify_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// A generated variable is replaced only by a value known to stay in its domain.
const SimplifyCase domain_cases[] = {
    {"value_outside_range",
     {{"X1", R(0, 3)}, {"y", R(0, 9)}},
     {"X1 = 5", "y = X1"},
     {},
     "X1 = 5; y = X1",
     "",
     "var 0..3: X1"},
    {"user_variable_with_wider_domain",
     {{"x", R(0, 9)}, {"X1", R(2, 4)}},
     {"x = X1"},
     {},
     "x = X1",
     "",
     "var 2..4: X1"},
    {"user_variable_with_narrower_domain",
     {{"x", R(2, 4)}, {"X1", R(0, 9)}},
     {"x = X1", "X1 > 3"},
     {},
     "x > 3",
     "",
     ""},
    {"undeclared_user_variable", {{"X1", R(0, 9)}}, {"X1 = w"}, {}, "X1 = w", "", "var 0..9: X1"},
    {"undeclared_generated_variable", {}, {"X1 = w", "X1 > 3"}, {}, "w > 3", "", ""},
    {"sum_within", {{"x", R(0, 4)}, {"y", R(1, 5)}, {"X1", R(1, 9)}}, {"X1 = x + y"}, {}, "", "", ""},
    {"sum_beyond",
     {{"x", R(0, 5)}, {"y", R(0, 5)}, {"X1", R(0, 9)}},
     {"X1 = x + y"},
     {},
     "X1 = x + y",
     "",
     "var 0..9: X1"},
    {"difference", {{"x", R(0, 5)}, {"y", R(0, 5)}, {"X1", R(-5, 5)}}, {"X1 = x - y"}, {}, "", "", ""},
    {"product", {{"x", R(-2, 3)}, {"X1", R(-6, 9)}}, {"X1 = x * 3"}, {}, "", "", ""},
    {"product_beyond", {{"x", R(-2, 3)}, {"X1", R(-5, 9)}}, {"X1 = x * 3"}, {}, "X1 = x * 3", "", "var -5..9: X1"},
    {"unary_minus", {{"x", R(0, 5)}, {"X1", R(-5, 0)}}, {"X1 = -x"}, {}, "", "", ""},
    {"unary_minus_beyond", {{"x", R(0, 5)}, {"X1", R(-4, 0)}}, {"X1 = -x"}, {}, "X1 = (-x)", "", "var -4..0: X1"},
    {"division_unknown", {{"x", R(0, 5)}, {"X1", R(0, 9)}}, {"X1 = x div 2"}, {}, "X1 = x div 2", "", "var 0..9: X1"},
    {"array_element",
     {{"arr", Domain::array(1, 3, R(0, 7))}, {"X1", R(0, 7)}, {"X2", R(0, 5)}},
     {"X1 = arr[2]", "X2 = arr[3]"},
     {},
     "X2 = arr[3]",
     "",
     "var 0..5: X2"},
    {"bool_constants_and_atoms",
     {{"b", Domain::boolean()}, {"X1", Domain::boolean()}, {"X2", Domain::boolean()}, {"z", Domain::boolean()}},
     {"X1 = true", "X2 = b", "z <-> X1 /\\ X2"},
     {},
     "z <-> b",
     "",
     ""},
    {"bool_refuses_integers",
     {{"y", R(0, 1)}, {"X1", Domain::boolean()}, {"X2", Domain::boolean()}},
     {"X1 = y", "X2 = (y < 1)"},
     {},
     "X1 = y; X2 = (y < 1)",
     "",
     "var bool: X1; var bool: X2"},
    {"range_refuses_bool", {{"b", Domain::boolean()}, {"X1", R(0, 1)}}, {"X1 = b"}, {}, "X1 = b", "", "var 0..1: X1"},
    {"zero_sum_inside_domain", {{"X1", R(0, 5)}, {"X2", R(0, 5)}}, {"0 = X1 + X2"}, {}, "", "", ""},
};
// The bounds of the value must lie within the variable's domain. With x in 0..4 and y in 1..5, x +
// y lies in 1..9 and fits X1 exactly; with both in 0..5 it reaches 10 and X1 = x + y is kept. For
// x in -2..3, x * 3 lies in -6..9, so a domain starting at -5 refuses it. An operation without
// known bounds, such as div, is refused as well.
INSTANTIATE_TEST_SUITE_P(Domains, SimplifyConstraints, ::testing::ValuesIn(domain_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// A domain query answered by a value outside the answer variable's domain:
// the variable cannot be replaced, so the query must not vanish either.
TEST(SimplifyConstraintsDomains, UnsubstitutedIndexicalAnswerKeepsItsQuery) {
  DeclarationTable d;
  d.add(intern("X7"), Domain::range(0, 3));
  // The answer 4 is outside 0..3, so X7 has to keep its entry in the table along with the query.
  SimplifiedModel m = simplify_constraints(d, {}, annotations({"indexical_min(X7, 4)"}));
  EXPECT_EQ(join(m.annotations), "indexical_min(X7, 4)");
  EXPECT_EQ(generated_declarations(d), "var 0..3: X7");
}

// A choice variable's search is held as the variable: it follows what the
// variable is replaced with, and goes when the variable is fixed, as the
// search term itself would.
TEST(SimplifyConstraintsSearch, ChoiceSearchesFollowTheirVariables) {
  DeclarationTable d;
  for (const char* x : {"X1", "X2", "X3"}) d.add(intern(x), Domain::range(0, 1));
  std::vector<Annotation> searches = annotations({"int_search([X1, X2], input_order, indomain_min, complete)"});
  // The true marks an annotation that holds just the variable and is printed as a full int_search
  // over it. One written-out search goes in first, so both forms meet the same replacements.
  for (const char* x : {"X1", "X2", "X3"}) searches.push_back(Annotation{expr(x), true});
  SimplifiedModel m = simplify_constraints(d, exprs({"X1 = 0", "X2 = X3", "X3 < x"}), std::move(searches));
  EXPECT_EQ(join(m.constraints), "X3 < x");
  // X1 = 0 removes X1 from the written list and drops its own search. X2 = X3 renames X2 in the
  // list and in its search, and X3 keeps its own. That leaves three equal searches, as repeats are
  // not merged.
  EXPECT_EQ(join(m.annotations),
            "int_search([X3], input_order, indomain_min, complete); "
            "int_search([X3], input_order, indomain_min, complete); "
            "int_search([X3], input_order, indomain_min, complete)");
}

TEST(SimplifyConstraintsErrors, ImproperSearchList) {
  DeclarationTable d;
  EXPECT_NE(error_of([&] {
              // The list ends in the atom foo and not in the empty list, so its elements cannot be
              // filtered. Only part of the message is checked, whatever position comes before it.
              simplify_constraints(d, {}, annotations({"int_search([X1|foo], input_order, indomain_min, complete)"}));
            }).find("list expected"),
            std::string::npos);
}

// ---- Whole goals through the model writer --------------------------------------------------

struct ModelCase {
  const char* name;
  // The program is complete source text and the model is the complete expected output, so line
  // breaks and the order of declarations are checked too.
  const char* program;
  const char* model;
};

std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.name; }

class WholeModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WholeModel, Text) {
  Program p(GetParam().program);
  EXPECT_EQ(p.model(), GetParam().model);
}

// A variable is declared only if simplification left it: V in 2..4 stays when x may be anything in
// 0..9, but gives way to an x in 3..4. The clauses X < 5 and X >= 5 exclude each other and become
// one equivalence; X < 5 and X > 7 leave a gap, so each keeps its own implication. Without an
// objective the model ends in solve satisfy.
const ModelCase model_cases[] = {
    {"domain_kept_when_value_may_leave_it", "var 0..9: x;\n:- domain(V, 2, 4), x = V.\n",
     "var 0..9: x;\nvar 2..4: X1;\nconstraint x = X1;\nsolve satisfy;\n"},
    {"domain_dropped_when_value_fits", "var 3..4: x;\n:- domain(V, 2, 4), x = V, V > 3.\n",
     "var 3..4: x;\nconstraint x > 3;\nsolve satisfy;\n"},
    {"choice_by_test_and_negation", "var 0..9: x;\np(X) :- X < 5.\np(X) :- X >= 5.\n:- p(x).\n",
     "var 0..9: x;\nvar 0..1: X1;\nconstraint X1 = 0 <-> x < 5;\n"
     "solve :: seq_search([\n    int_search([X1], input_order, indomain_min, complete)\n  ]) satisfy;\n"},
    {"choice_without_equivalence", "var 0..9: x;\np(X) :- X < 5.\np(X) :- X > 7.\n:- p(x).\n",
     "var 0..9: x;\nvar 0..1: X1;\nconstraint X1 = 0 -> x < 5;\nconstraint X1 = 1 -> x > 7;\n"
     "solve :: seq_search([\n    int_search([X1], input_order, indomain_min, complete)\n  ]) satisfy;\n"},
    {"unused_cyclic_binding", ":- X = f(X).\n", "solve satisfy;\n"},
    {"objective", "var 0..9: x;\n:- x > 2, minimize(x).\n", "var 0..9: x;\nconstraint x > 2;\nsolve minimize(x);\n"},
    {"three_declarations_to_a_line",
     ":- domain(A, 0, 9), domain(B, 0, 9), domain(C, 0, 9), domain(D, 0, 9), q(A, B, C, D).\n",
     "var 0..9: X1;  var 0..9: X2;  var 0..9: X3;\nvar 0..9: X4;\nconstraint q(X1, X2, X3, X4);\nsolve satisfy;\n"},
};
INSTANTIATE_TEST_SUITE_P(Goals, WholeModel, ::testing::ValuesIn(model_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// What a directive built is let go when the next one starts, not once the
// next one is written: two large directives are never held at once.
TEST(WholeModel, DirectiveLetsGoOfThePreviousOneFirst) {
  Program p("var 0..9: x;\n:- x > 2.\n:- minimize(x), maximize(x).\n");
  ASSERT_EQ(p.items.size(), 3u);
  Output out;
  // The items are run one by one, and not through p.model(), so that the test can look at the
  // state between two directives.
  interpret(p.evaluator, false, out, p.items[0]);
  interpret(p.evaluator, false, out, p.items[1]);
  // A weak pointer watches what the first directive built without keeping it alive. The check
  // after it makes sure that something was still held at this point; without it, the final check
  // could pass for no reason.
  std::weak_ptr<const void> first = p.ctx.last_directive;
  ASSERT_FALSE(first.expired());
  // The third item fails on its second objective, before it could be written. If the earlier
  // directive were released only after a successful write, it would still be alive here.
  EXPECT_NE(error_of([&] { interpret(p.evaluator, false, out, p.items[2]); }), "no error");
  EXPECT_TRUE(first.expired());
}

TEST(WholeModelErrors, OneObjectivePerRun) {
  Program p("var 0..9: x;\n:- minimize(x).\n:- maximize(x).\n");
  EXPECT_EQ(error_of([&] { p.model(); }), "3.14: only one objective allowed");
}

TEST(WholeModelErrors, SearchAnnotationBelowChoice) {
  Program p("var 0..9: x;\np(X) :- X < 5, minimize(X).\np(X) :- X > 6.\n:- p(x).\n");
  EXPECT_EQ(error_of([&] { p.model(); }), "2.26: search annotation unallowed below choice-points");
}

// ---- write_in_parallel ------------------------------------------------------

// Many constraints of the shapes a model holds, sharing their subterms the
// way constraints do: lists, subscripts, a matrix, operators.
std::vector<ModelExpr> many_constraints(size_t n) {
  // Each shape must be a compound with at least one argument, because the loop below takes arg(0)
  // of whichever shape comes up.
  std::vector<ModelExpr> shapes = exprs({"a[1] < a[2]", "alldifferent([x, y, z | t])", "m = matrix([[1, 2], [3, 4]])",
                                         "-(x + y) * 3 >= 2.5", "b -> (c -> d)", "p(\"text\", [])"});
  std::vector<ModelExpr> out;
  for (size_t i = 0; i < n; ++i) {
    const ModelExpr& shape = shapes[i % shapes.size()];
    // Every seventh constraint is a new comparison that reuses the shape's first argument and
    // holds its own index, so for i = 7 it is [x, y, z | t] < 7. With these numbers in the text, a
    // lost, repeated or swapped slice changes the output. The rest are the same few nodes over and
    // over, read by several threads at once.
    out.push_back(i % 7 == 0 ? Term::make_compound(
                                   sym::lt, {shape.arg(0), Term::make_int(static_cast<int64_t>(i), line(1))}, line(1))
                             : shape);
  }
  return out;
}

// What the model writer does with them, on one thread and in parallel.
void write_constraints(Output& o, const std::vector<ModelExpr>& list, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    o.put("constraint ");
    output(o, list[i]);
    o.put(";\n");
  }
}

// A slice writer that runs in the test's run on whichever thread calls it,
// as the model writer's does.
template <class Write>
auto for_this_run(const Write& write) {
  // The run's address is taken when the lambda is made, on the test's own thread. The scope then
  // makes that run current on the thread that does the writing, for the length of one slice. The
  // writer is copied in, but what it refers to must outlive the parallel call.
  return [write, run = &run_state()](Output& o, size_t begin, size_t end) {
    RunScope scope(run);
    write(o, begin, end);
  };
}

TEST(ParallelWrite, SameTextAsOneThread) {
  for (size_t n : {0, 1, 3072, 3073, 4096, 50001}) {
    std::vector<ModelExpr> list = many_constraints(n);
    // One output is filled by a plain loop and is the reference; the other must match it character
    // for character, including for an empty list.
    Output one, many;
    write_constraints(one, list, 0, n);
    write_in_parallel(many, n, for_this_run([&](Output& o, size_t b, size_t e) { write_constraints(o, list, b, e); }));
    EXPECT_EQ(many.text(), one.text()) << n << " constraints";
  }
}

// An error stops the text where one thread stops it, with the same message.
TEST(ParallelWrite, ErrorStopsWhereOneThreadStops) {
  std::vector<ModelExpr> list = many_constraints(30000);
  // This builds the list [1], whose one element is not itself a list and so cannot be a row of a
  // matrix. The term can be made without trouble; the error comes only when it is written.
  Term bad_rows =
      Term::make_compound(sym::dot, {Term::make_int(1, line(7)), Term::make_atom(sym::nil, line(7))}, line(7));
  // The bad constraint sits well inside the list, so there is text both before it that must appear
  // and after it that must not.
  list[20000] = Term::make_compound(sym::matrix, {bad_rows}, line(7));
  Output one, many;
  std::string one_error = error_of([&] { write_constraints(one, list, 0, list.size()); });
  std::string many_error = error_of([&] {
    write_in_parallel(many, list.size(),
                      for_this_run([&](Output& o, size_t b, size_t e) { write_constraints(o, list, b, e); }));
  });
  EXPECT_EQ(one_error, "7.1: Ill-formed matrix");
  EXPECT_EQ(many_error, one_error);
  // The text before the error counts as well, up to the word "constraint " that is put out before
  // the bad term throws. Slices behind the failing one may already have been written on other
  // threads, but none of their text may reach the output.
  EXPECT_EQ(many.text(), one.text());
}

// A slice that fails on a worker alone (its stack is smaller than the
// calling thread's) is printed again by the calling thread.
TEST(ParallelWrite, SliceFailingOnAWorkerIsWrittenByTheCaller) {
  std::vector<ModelExpr> list = many_constraints(40000);
  // Taken before the parallel call, so the writer can tell the calling thread from the workers.
  std::thread::id caller = std::this_thread::get_id();
  Output one, many;
  write_constraints(one, list, 0, list.size());
  write_in_parallel(many, list.size(), for_this_run([&](Output& o, size_t b, size_t e) {
                      for (size_t i = b; i < e; ++i) {
                        // Indexes 17, 5017 and so on up to 35017 fail on a worker, which spreads
                        // the failures over the list. The calling thread gets past them, so
                        // writing the slice again there succeeds.
                        if (i % 5000 == 17 && std::this_thread::get_id() != caller) throw std::bad_alloc();
                        // Constraints are written singly so that a failure comes in the middle of
                        // a slice, after part of its text. That part has to be thrown away before
                        // the slice is written again, or the final comparison would find it twice.
                        write_constraints(o, list, i, i + 1);
                      }
                    }));
  EXPECT_EQ(many.text(), one.text());
}

}  // namespace
}  // namespace brimsel::pipeline_test
