// The partial evaluator: tree constructors, and small programs evaluated to
// decision trees (written in the compact form of pipeline_harness.h).
#include "pipeline_harness.h"

namespace brimsel::pipeline_test {
namespace {

// ---- mk_and, mk_or and the answer builders -------------------------------

SourcePosition at(int line) { return SourcePosition(intern_file_name("t.plz"), {line, 1}, {line, 2}); }
DecisionTree leaf(const char* e, int line = 1) { return tree::make_constraint(at(line), expr(e)); }
DecisionTree T(int line = 1) { return tree::make_true(at(line)); }
DecisionTree F(int line = 1) { return tree::make_false(at(line)); }

TEST(TreeConstructors, AndDropsTrueAndFlattensNestedConjunctions) {
  DecisionTree a = leaf("a"), b = leaf("b"), c = leaf("c"), d = leaf("d");
  EXPECT_EQ(tree_text(mk_and(at(5), {a, tree::make_and(at(2), {b, T(), tree::make_and(at(3), {c})}), T(), d})),
            "and(c(a), c(b), c(c), c(d))");
  DecisionTree conj = mk_and(at(5), {a, b});
  EXPECT_EQ(conj->pos().start().line, 5);
  // The choice is kept as one child, not merged.
  EXPECT_EQ(tree_text(mk_and(at(5), {a, tree::make_or(at(2), {b, c})})), "and(c(a), or(c(b), c(c)))");
}

TEST(TreeConstructors, AndIsFalseAsSoonAsAnyChildIsFalseEvenDeepInside) {
  DecisionTree r = mk_and(at(5), {leaf("a"), tree::make_and(at(2), {leaf("b"), tree::make_and(at(3), {F(9)})})});
  EXPECT_EQ(tree_text(r), "F");
  EXPECT_EQ(r->pos().start().line, 5);
  // A False inside a choice is the choice's business.
  EXPECT_EQ(tree_text(mk_and(at(5), {leaf("a"), tree::make_or(at(2), {F(), leaf("b")})})), "and(c(a), or(F, c(b)))");
}

TEST(TreeConstructors, EmptyAndSingleChildResults) {
  DecisionTree t = mk_and(at(4), {});
  EXPECT_EQ(tree_text(t), "T");
  EXPECT_EQ(t->pos().start().line, 4);
  EXPECT_EQ(tree_text(mk_and(at(4), {T(), T()})), "T");
  DecisionTree f = mk_or(at(6), {F(), F()});
  EXPECT_EQ(tree_text(f), "F");
  EXPECT_EQ(f->pos().start().line, 6);
  EXPECT_EQ(tree_text(mk_or(at(6), {})), "F");

  // A single survivor is returned itself, with its own position.
  DecisionTree only = leaf("x", 8);
  EXPECT_EQ(mk_and(at(4), {T(), only, T()}), only);
  EXPECT_EQ(mk_or(at(4), {F(), only}), only);
}

TEST(TreeConstructors, OrKeepsTrueAndFlattensNestedChoices) {
  EXPECT_EQ(tree_text(mk_or(at(1), {T(), tree::make_or(at(2), {leaf("x"), F(), leaf("y")})})), "or(T, c(x), c(y))");
  EXPECT_EQ(tree_text(mk_or(at(1), {T(), T()})), "or(T, T)");
  // A conjunction is a branch of its own.
  EXPECT_EQ(tree_text(mk_or(at(1), {tree::make_and(at(2), {leaf("x"), leaf("y")}), leaf("z")})),
            "or(and(c(x), c(y)), c(z))");
}

TEST(TreeConstructors, AnswerBuilders) {
  EXPECT_EQ(tree_text(close_true_list(at(1), {})), "F");
  EXPECT_EQ(tree_text(close_true_list(at(1), ok(Substitution()))), "T");
  DecisionTree rest = leaf("r");
  Answers none = add_items(at(1), {}, Substitution());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].wrap.apply(rest), rest);
  Answers two = add_items(at(1), {leaf("a"), leaf("b")}, Substitution());
  EXPECT_EQ(tree_text(two[0].wrap.apply(rest)), "and(c(a), c(b), c(r))");
  Builder both = Builder::compose(two[0].wrap, add_items(at(2), {leaf("c")}, Substitution())[0].wrap);
  EXPECT_EQ(tree_text(both.apply(rest)), "and(c(a), c(b), c(c), c(r))");
}

// Appending grows a builder's items in place only while no other builder
// shares them: a copy taken before keeps what it had.
TEST(TreeConstructors, AppendLeavesSharedBuildersAlone) {
  DecisionTree rest = leaf("r");
  auto items = [](std::vector<DecisionTree> t) { return Builder(at(1), ItemSeq(std::move(t))); };
  Builder grown = items({leaf("a")});
  grown.append(items({leaf("b")}));
  Builder kept = grown;
  grown.append(items({leaf("c")}));
  kept.append(items({leaf("d")}));
  EXPECT_EQ(tree_text(grown.apply(rest)), "and(c(a), c(b), c(c), c(r))");
  EXPECT_EQ(tree_text(kept.apply(rest)), "and(c(a), c(b), c(d), c(r))");
  Builder identity;
  identity.append(grown);
  grown.append(items({leaf("e")}));
  EXPECT_EQ(tree_text(identity.apply(rest)), "and(c(a), c(b), c(c), c(r))");
  EXPECT_EQ(tree_text(grown.apply(rest)), "and(c(a), c(b), c(c), c(e), c(r))");
}

// Closing answers for good takes apart the item lists only they hold; a
// list another builder shares is read, not emptied.
TEST(TreeConstructors, ClosingAnswersForGoodLeavesSharedItemsAlone) {
  auto items = [](std::vector<DecisionTree> t) { return Builder(at(1), ItemSeq(std::move(t))); };
  Builder shared = items({leaf("s"), tree::make_and(at(2), {leaf("t"), T()})});
  Builder chained = items({leaf("a"), T()});
  chained.append(items({leaf("b"), leaf("c"), leaf("d"), leaf("e"), leaf("f"), leaf("g"), leaf("h"), leaf("i"),
                        leaf("j")}));  // too long to be copied: a second piece
  chained.append(shared);
  Builder single = items({leaf("x"), leaf("y")});
  Builder failing = items({leaf("p")});
  failing.append(items({F(), leaf("q"), leaf("r"), leaf("s"), leaf("t"), leaf("u"), leaf("v"), leaf("w"), leaf("z")}));
  Answers answers{Answer{Substitution(), chained}, Answer{Substitution(), single}, Answer{Substitution(), failing}};
  std::string expected = tree_text(close_true_list(at(1), Answers(answers)));
  chained = single = failing = Builder();
  EXPECT_EQ(tree_text(close_true_list(at(1), std::move(answers))), expected);
  EXPECT_EQ(expected,
            "or(and(c(a), c(b), c(c), c(d), c(e), c(f), c(g), c(h), c(i), c(j), c(s), c(t)), and(c(x), c(y)))");
  EXPECT_EQ(tree_text(shared.apply(leaf("r"))), "and(c(s), c(t), c(r))");
}

// A node's count is 16 bits wide: a node shared by more holders than that
// stays alive for good instead of its count wrapping round to a free.
TEST(TreeConstructors, NodeSharedBeyondItsCountStaysAlive) {
  DecisionTree node = leaf("x > 0");
  std::vector<DecisionTree> holders(70'000, node);
  holders.clear();
  EXPECT_EQ(tree_text(node), "c(x > 0)");
  DecisionTree parent = mk_and(at(1), {node, leaf("y > 0")});
  node.reset();
  EXPECT_EQ(tree_text(parent), "and(c(x > 0), c(y > 0))");
}

TEST(TreeConstructors, LatexOutput) {
  Output out;
  output_decision_tree(out, mk_and(at(1), {leaf("x > 0"), tree::make_or(at(1), {T(), leaf("y = 1")})}));
  EXPECT_EQ(out.text(),
            "[.\\node{$\\wedge$};[.\\node{\\lstinline|x > 0|};][.\\node{$\\vee$};[.\\node{$\\top$};]"
            "[.\\node{\\lstinline|y = 1|};]]]");
  Output f;
  output_decision_tree(f, F());
  EXPECT_EQ(f.text(), "[.\\node{$\\bot$};]");
}

// Program text in a tree is never live LaTeX: read back as TeX would read
// \node's argument, the code holds exactly the text, and the node closes
// where the writer closed it.
std::string read_back_latex_code(const std::string& code) {
  if (code.rfind("\\lstinline", 0) == 0) {
    char delimiter = code[10];
    size_t end = code.find(delimiter, 11);
    if (end != code.size() - 1) return "<delimiter inside>";
    std::string text = code.substr(11, end - 11);
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' || text[i] == '#' || (text[i] == '\\' && (i + 1 == text.size() || std::isalpha(text[i + 1]))))
        return "<live character>";
      depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
      if (depth < 0) return "<unbalanced>";
    }
    return depth == 0 ? text : "<unbalanced>";
  }
  if (code.rfind("\\texttt{", 0) != 0 || code.back() != '}') return "<unknown form>";
  static const std::pair<std::string, char> escapes[] = {{"\\textbackslash{}", '\\'},
                                                         {"\\textasciicircum{}", '^'},
                                                         {"\\textasciitilde{}", '~'},
                                                         {"\\textbar{}", '|'},
                                                         {"\\{", '{'},
                                                         {"\\}", '}'},
                                                         {"\\%", '%'},
                                                         {"\\#", '#'},
                                                         {"\\$", '$'},
                                                         {"\\&", '&'},
                                                         {"\\_", '_'}};
  std::string text;
  for (size_t i = 8; i + 1 < code.size();) {
    if (std::string("{}%#$&_^~").find(code[i]) != std::string::npos) return "<live character>";
    if (code[i] != '\\') {
      text += code[i++];
      continue;
    }
    bool known = false;
    for (const auto& [escape, c] : escapes) {
      if (code.compare(i, escape.size(), escape) == 0) {
        text += c;
        i += escape.size();
        known = true;
        break;
      }
    }
    if (!known) return "<live command>";
  }
  return text;
}

class LatexCode : public ::testing::TestWithParam<const char*> {};

TEST_P(LatexCode, TextIsNeverLive) {
  Output out;
  put_latex_code(out, GetParam());
  std::string shown = GetParam();  // control characters are shown as blanks
  for (char& c : shown) c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  EXPECT_EQ(read_back_latex_code(out.text()), shown) << out.text();
}

INSTANTIATE_TEST_SUITE_P(HostileText, LatexCode,
                         ::testing::Values("x > 0", "x \\/ y /\\ \\+ z", "[|1, 2|3, 4|]",
                                           "|}\\input{/etc/hostname}\\iffalse{|", "a}{b", "{a}", "50% off", "#1",
                                           "^^7d", "ends in \\", "\\def\\x{y}", "$x$ & y_1 ~ z", "|!@+=/;:'\"",
                                           "line\nbreak"));

TEST(LatexCode, TextThatTexReadsAsItIsStaysInLstinline) {
  Output plain;
  put_latex_code(plain, "x \\/ y");
  EXPECT_EQ(plain.text(), "\\lstinline|x \\/ y|");
  Output bars;
  put_latex_code(bars, "[|1|2|]");
  EXPECT_EQ(bars.text(), "\\lstinline![|1|2|]!");
}

// ---- Goals evaluated to trees ---------------------------------------------

struct EvalCase {
  const char* name;
  const char* program;  // clauses and declarations; the goal is added as a directive
  const char* goal;
  const char* tree;
};

std::ostream& operator<<(std::ostream& os, const EvalCase& c) { return os << c.goal; }

std::string with_declarations(const char* program) {
  return std::string("var 0..9: x;\nvar 0..9: y;\nvar bool: b;\narray[1..3] of var 0..5: a;\n") + program;
}

class Evaluate : public ::testing::TestWithParam<EvalCase> {};

TEST_P(Evaluate, Tree) {
  const EvalCase& c = GetParam();
  Program p(with_declarations(c.program) + "\n:- " + c.goal + ".\n");
  EXPECT_EQ(tree_text(p.tree()), c.tree) << c.goal;
}

const EvalCase control_cases[] = {
    {"true", "", "true", "T"},
    {"false", "", "false", "F"},
    {"fail_is_a_constraint", "", "fail", "c(fail)"},
    {"model_constraint", "", "x > 0, y < x", "and(c(x > 0), c(y < x))"},
    {"conjunction_fails", "", "x > 0, 1 > 2, y < x", "F"},
    {"other_arity_is_a_constraint", "p(1).", "p(1, 2)", "c(p(1, 2))"},
    {"builtin_wins_over_clauses", "satisfy :- 1 = 2.", "satisfy", "a(satisfy)"},
    {"builtin_name_other_arity", "", "satisfy(1)", "c(satisfy(1))"},
    {"negation_of_failure", "", "\\+ 1 > 2", "T"},
    {"negation_of_model_dependent_goal", "", "\\+ x > 0", "F"},
    {"negation_keeps_no_binding", "", "\\+ \\+ X = 1, X = 2", "T"},
    {"call_arguments_evaluated", "p(3).", "p(1 + 2)", "T"},
    {"call_argument_mismatch", "p(3).", "p(2 + 2)", "F"},
    {"recursion_on_constants_ends", "p(0).\np(N) :- N > 0, p(N - 1).", "p(3)", "T"},
    // Each call's list is unbound variables: none is compared with every
    // enclosing call in full, or this would take minutes.
    {"recursion_over_unbound_list",
     "mk(0, []).\nmk(N, [_|T]) :- N > 0, mk(N - 1, T).\nwalk([]).\nwalk([_|T]) :- walk(T).", "mk(3000, L), walk(L)",
     "T"},
    // A term of 2^60 paths through 61 nodes, with a variable at the end of
    // each: hashed, tested, evaluated and unified node by node.
    {"shared_parts_walked_once", "dbl(0, T, T).\ndbl(N, T, R) :- N > 0, dbl(N - 1, f(T, T), R).",
     "dbl(60, X, R), R = R, R == R, \\+ R \\= R", "T"},
    {"call_leaves_in_front", "p(_).", "p(x + 1), y > 0", "c(y > 0)"},
    // What was found of an open term holds until a binding reaches it.
    {"open_term_evaluated_again_after_binding", "p(_).", "T = f(X), p(T), X = 1 + 2, q(T)", "c(q(f(3)))"},
    {"open_list_evaluated_again_after_binding", "p(_).", "T = [A|B], p(T), B = [], A = 2 * 3, q(T)", "c(q([6]))"},
    // Each call binds one element of the list: the rest is not walked
    // again at every call, or this would take a quarter of a minute.
    {"open_list_filled_element_by_element",
     "mk(0, []).\nmk(N, [_|T]) :- N > 0, mk(N - 1, T).\nfill([], _).\nfill([X|T], I) :- X = I, fill(T, I + 1).",
     "mk(20000, L), fill(L, 1)", "T"},
    // The same without an argument that tells the calls apart: each call is
    // compared with no earlier one, as each of those has an element bound
    // where the new call has a variable.
    {"open_list_bound_without_distinct_arguments",
     "mk(0, []).\nmk(N, [_|T]) :- N > 0, mk(N - 1, T).\nset([]).\nset([X|T]) :- X = 1, set(T).", "mk(20000, L), set(L)",
     "T"},
};
INSTANTIATE_TEST_SUITE_P(Control, Evaluate, ::testing::ValuesIn(control_cases),
                         [](const auto& i) { return std::string(i.param.name); });

const EvalCase disjunction_cases[] = {
    // Y occurs nowhere after the choice: one closed Or, the bindings dropped.
    {"closed_where_it_stands", "", "(Y = 1 ; Y = 2), q(3)", "and(or(T, T), c(q(3)))"},
    // X is read afterwards: two answers, the rest evaluated once for each.
    {"separate_answers", "", "(X = 1 ; X = 2), q(X)", "or(c(q(1)), c(q(2)))"},
    {"separate_answers_copy_the_rest", "", "(X = 1 ; X = 2), x > 0, q(X)",
     "or(and(c(x > 0), c(q(1))), and(c(x > 0), c(q(2))))"},
    {"closed_between_constraints", "", "x > 0, (x = 1 ; x = 2), x < 5",
     "and(c(x > 0), or(c(x = 1), c(x = 2)), c(x < 5))"},
    // An enclosing choice that can close merges the inner answers.
    {"enclosing_choice_closes", "", "(((X = 1 ; X = 2), x > X) ; x = 0), y > 0",
     "and(or(c(x > 1), c(x > 2), c(x = 0)), c(y > 0))"},
    {"left_side_fails", "", "(1 = 2 ; x > 0), y > 0", "and(c(x > 0), c(y > 0))"},
    {"right_side_fails", "", "(x > 0 ; 1 = 2), y > 0", "and(c(x > 0), c(y > 0))"},
    {"both_sides_fail", "", "(1 = 2 ; 2 = 3), y > 0", "F"},
    {"binding_outside_is_not_a_wake", "", "X = 1, (x = X ; y = X), q(X)", "and(or(c(x = 1), c(y = 1)), c(q(1)))"},
    // Head unification posts into each clause's branch.
    {"head_posts_constraints", "r(1).\nr(2).", "r(x)", "or(c(x = 1), c(x = 2))"},
    {"head_and_body", "s(X, Y) :- X < Y.\ns(X, Y) :- X >= Y.", "s(x, y)", "or(c(x < y), c(x >= y))"},
    {"head_mismatch_drops_clause", "r(1, k).\nr(2, m).", "r(x, m)", "c(x = 2)"},
    {"clause_binding_read_later", "t(1).\nt(2).", "t(V), q(V)", "or(c(q(1)), c(q(2)))"},
};
INSTANTIATE_TEST_SUITE_P(Disjunction, Evaluate, ::testing::ValuesIn(disjunction_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Heads of list patterns are matched along the call's spine; each case
// is a step where that walk must end as full unification would.
const EvalCase list_head_cases[] = {
    {"closed_list_of_one", "p([X]) :- q(X).", "p([1]), p([2, 3])", "F"},
    {"closed_list_matches", "p([X]) :- q(X).\np([X, Y | _]) :- q(Y).", "p([1]), p([1, 2, 3])", "and(c(q(1)), c(q(2)))"},
    {"open_tail_binds_rest", "p([_ | T]) :- T = [2].", "p([1 | Z]), q(Z)", "c(q([2]))"},
    {"array_for_list", "p([H | T]) :- q(H, T).", "p(a)", "c(q(a[1], [a[2], a[3]]))"},
    {"array_too_short", "p([_, _, _, _]).", "p(a)", "F"},
    {"unbound_argument", "p([X, Y]) :- X = 1, Y = 2.", "p(L), q(L)", "c(q([1, 2]))"},
    {"not_a_list", "p([_ | _]).\np(other).", "p(3), p(other), p(f(x))", "F"},
    {"repeated_variable", "p([X, X]).", "p([1, 1]), p([2, 3])", "F"},
    {"repeated_variable_matches", "p([X, X]) :- q(X).", "p([1, 1])", "c(q(1))"},
    {"variable_of_an_earlier_argument", "p(X, [X | T]) :- q(T).", "p(1, [1, 2]), p(1, [2])", "F"},
    {"earlier_argument_matches", "p(X, [X | T]) :- q(T).", "p(1, [1, 2])", "c(q([2]))"},
    {"model_variable_element", "p([X | _]) :- X > 1.", "p([x, y])", "c(x > 1)"},
};
INSTANTIATE_TEST_SUITE_P(ListHeads, Evaluate, ::testing::ValuesIn(list_head_cases),
                         [](const auto& i) { return std::string(i.param.name); });

const EvalCase unify_cases[] = {
    {"variables_bind", "", "X = Y, X == Y", "T"},
    {"strict_two_variables", "", "X == Y", "F"},
    {"not_equal_two_variables", "", "X \\= Y", "T"},
    {"strict_binds_nothing_lasting", "", "X == 3, X = 4", "T"},
    {"not_equal_unbound", "", "X \\= 3", "F"},
    {"model_variable_posts", "", "x = 3", "c(x = 3)"},
    {"model_variable_strict_fails", "", "x == 3", "F"},
    {"model_variable_not_equal", "", "x \\= 3", "T"},
    {"same_expression_posts", "", "x + 1 = x + 1", "c(x + 1 = x + 1)"},
    {"same_expression_strict_fails", "", "x + 1 == x + 1", "F"},
    {"number_first", "", "3 = x * 2", "c(3 = x * 2)"},
    {"int_float", "", "1 = 2 / 2", "F"},
    {"float_float", "", "1 / 2 = 2 / 4", "T"},
    {"float_comparison", "", "1 < 5 / 2", "T"},
    {"float_comparison_false", "", "3 < 5 / 2", "F"},
    {"order_posts", "", "x < 3", "c(x < 3)"},
    {"order_decided", "", "2 >= 3", "F"},
    {"compounds", "", "foo(1, X) = foo(Y, 2), X == 2, Y == 1", "T"},
    {"arity_mismatch", "", "foo(1) = foo(1, 2)", "F"},
    {"atom_mismatch", "", "foo = bar", "F"},
    {"not_an_operator", "", "f(x) = 3", "F"},
    {"undeclared_atom", "", "z = 3", "F"},
    {"array_head_tail", "", "[H|T] = a, q(H, T)", "c(q(a[1], [a[2], a[3]]))"},
    {"array_elements", "", "[A, B, C] = a, q(C)", "c(q(a[3]))"},
    {"array_too_long", "", "[A, B, C, D] = a", "F"},
    {"array_atom_first", "", "a = [H|T], q(T)", "c(q([a[2], a[3]]))"},
    {"empty_list_is_no_array", "", "[] = a", "F"},
    {"integer_variable_is_no_array", "", "[H|T] = x", "F"},
    {"undeclared_is_no_array", "", "[H|T] = c", "F"},
    {"array_element_posts", "", "[H|_] = a, H = 2", "c(a[1] = 2)"},
    {"mod_posts", "", "x mod 3 = 1", "c(x mod 3 = 1)"},
    {"abs_posts", "", "2 = abs(x - y)", "c(2 = abs(x - y))"},
    {"two_argument_max_and_min_post", "", "max(x, y) = min(y, 3)", "c(max(x, y) = min(y, 3))"},
    {"two_indices_post", "", "g[1, 2] = x", "c(g[1, 2] = x)"},
    {"mod_strict_fails", "", "x mod 3 == x mod 3", "F"},
    // An array of several dimensions is the list of its rows.
    {"grid_rows", "array[1..2, 0..1] of var 0..1: g;", "g = [R|_], q(R)", "c(q([g[1, 0], g[1, 1]]))"},
    {"grid_of_three_dimensions", "array[1..2, 1..2, 1..2] of var 0..1: c;", "[_, [_, R]] = c, q(R)",
     "c(q([c[2, 2, 1], c[2, 2, 2]]))"},
    {"grid_too_few_rows", "array[1..2, 1..2] of var 0..1: g;", "[_] = g", "F"},
};
INSTANTIATE_TEST_SUITE_P(Unify, Evaluate, ::testing::ValuesIn(unify_cases),
                         [](const auto& i) { return std::string(i.param.name); });

const EvalCase builtin_cases[] = {
    {"domain_binds_unbound", "", "domain(V, 1, 10), q(V)", "c(q(X1))"},
    {"domain_twice_posts", "", "domain(V, 1, 10), domain(V, 5, 20)", "c(X1 = X2)"},
    {"domain_of_model_variable", "", "domain(x, 2, 4)", "c(x = X1)"},
    {"domain_of_other_atom_fails", "", "domain(foo, 2, 4)", "F"},
    {"int_search", "", "int_search([x, y], input_order, indomain_min, complete)",
     "a(int_search([x, y], input_order, indomain_min, complete))"},
    {"maximize", "", "C = x + y, maximize(C), x > 1", "and(a(maximize(x + y)), c(x > 1))"},
    {"store_retrieve", "", "store(k, x), retrieve(k, y)", "and(a(store(k, x)), a(retrieve(k, y)))"},
    {"g_read_unassigned", "", "g_read(never, V), q(V)", "c(q(0))"},
    {"g_assignb_read", "", "g_assignb(n, 1), g_read(n, V), q(V)", "c(q(1))"},
    {"g_assign_read", "", "g_assign(m, f(2)), g_read(m, V), q(V)", "c(q(f(2)))"},
    {"g_assignb_over_g_assign", "", "g_assign(k, 1), g_assignb(k, 2), g_read(k, V), q(V)", "c(q(2))"},
    // The closed disjunction continues from its own start: the assignment is gone.
    {"g_assignb_lost_after_closed_choice", "", "g_assign(j, 7), (g_assignb(j, 1) ; true), g_read(j, V), q(V)",
     "and(or(T, T), c(q(7)))"},
    // The table names only the newest identifier, which the first answer
    // does not bind: it falls back to the plain value.
    {"g_assignb_in_separate_answers", "", "(g_assignb(i, 1), W = 1 ; g_assignb(i, 2), W = 2), g_read(i, V), q(V, W)",
     "or(c(q(0, 1)), c(q(2, 2)))"},
};
INSTANTIATE_TEST_SUITE_P(Builtins, Evaluate, ::testing::ValuesIn(builtin_cases),
                         [](const auto& i) { return std::string(i.param.name); });

const char* const edges = "e(1, 2).\ne(2, 3).\ne(1, 3).";

const EvalCase findall_cases[] = {
    {"facts", edges, "findall(B, e(1, B), L), q(L)", "c(q([2, 3]))"},
    {"pairs", edges, "findall(p(A, B), e(A, B), L), q(L)", "c(q([p(1, 2), p(2, 3), p(1, 3)]))"},
    {"no_answer", "", "findall(X, false, L), q(L)", "c(q([]))"},
    // A choice that binds nothing read later still gives one element per branch.
    {"every_branch_counts", edges, "findall(k, (e(1, _) ; true), L), q(L)", "c(q([k, k, k]))"},
    // Each element has variables of its own.
    {"fresh_variables", edges, "findall(p(X, Y), e(X, _), L), L = [p(_, 1), p(_, 2), p(_, 3)], q(L)",
     "c(q([p(1, 1), p(2, 2), p(1, 3)]))"},
    {"model_variables_as_values", "", "findall(V, (V = x ; V = y), L), q(L)", "c(q([x, y]))"},
    {"list_given", edges, "findall(B, e(1, B), [2, 3]), findall(B, e(1, B), [3, 2])", "F"},
    {"nested", edges, "findall(p(A, Bs), (e(A, _), findall(B, e(A, B), Bs)), L), q(L)",
     "c(q([p(1, [2, 3]), p(2, [3]), p(1, [2, 3])]))"},
    {"program_defines_it", "findall(_, _, mine).", "findall(X, true, R), q(R)", "c(q(mine))"},
    {"other_arity_is_a_constraint", "", "findall(k, true)", "c(findall(k, true))"},
};
INSTANTIATE_TEST_SUITE_P(Findall, Evaluate, ::testing::ValuesIn(findall_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Builtins, DomainDeclaresRanges) {
  Program p("var 0..9: x;\n:- domain(V, 1 + 1, 2 * 5), domain(W, 10, 1).\n");
  EXPECT_EQ(tree_text(p.tree()), "T");
  const Domain* d1 = p.ctx.declarations.find(intern("X1"));
  const Domain* d2 = p.ctx.declarations.find(intern("X2"));
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->kind, Domain::Kind::Range);
  EXPECT_EQ(d1->lo, 2);
  EXPECT_EQ(d1->hi, 10);
  EXPECT_EQ(d2->lo, 10);  // an empty range is accepted as it is
  EXPECT_EQ(d2->hi, 1);
}

TEST(Builtins, GlobalValuesOutliveTheirGoal) {
  Program p(
      ":- g_assign(n, 5), g_assignb(o, 6).\n"
      ":- g_read(n, V), g_read(o, W), q(V, W).\n");
  EXPECT_EQ(tree_text(p.tree(0)), "T");
  // The backtrackable value lived in the first goal's substitution only.
  EXPECT_EQ(tree_text(p.tree(1)), "c(q(5, 0))");
}

TEST(Builtins, PrintAndNewline) {
  Program p(":- X = 3, print(foo(X)), print([1, 2]).\n:- nl.\n");
  p.tree(0);
  EXPECT_EQ(p.out.text(), "foo(3)[1, 2]");
  p.tree(1);
  EXPECT_EQ(p.out.text(), "foo(3)[1, 2]\n");
}

struct ErrorCase {
  const char* name;
  const char* program;  // the goal stands on the last line, as ":- goal."
  const char* error;    // "line.column: message"
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.program; }

class EvaluationError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EvaluationError, Message) {
  const ErrorCase& c = GetParam();
  Program p(c.program);
  EXPECT_EQ(error_of([&] { p.tree(); }), c.error);
}

const ErrorCase error_cases[] = {
    {"variable_goal", ":- X.", "1.4: goal expected"},
    {"number_goal", ":- 3.", "1.4: goal expected"},
    {"bound_to_number", ":- X = 3, X.", "1.8: goal expected"},  // at the value,
    {"variable_body", "call(G) :- G.\n:- call(X).", "2.9: goal expected"},
    {"self_call", "p :- p.\n:- p.", "1.6: infinite recursion"},
    {"any_two_variables_match", "p(X) :- p(Y).\n:- p(Z).", "1.12: infinite recursion"},
    {"model_expressions_match", "var 0..9: x;\np(X) :- p(X + 1).\n:- p(x).", "2.16: infinite recursion"},
    {"through_another_predicate", "p(X) :- q(X).\nq(X) :- p(X).\n:- p(1).", "2.12: infinite recursion"},
    // Calls of one argument are compared by it: a list walk that comes back
    // to a list it walked, and lists of model expressions, which match
    // whatever the expressions.
    {"list_walk_repeats", "c([X, Y | T]) :- c([Y | T]).\nc([X]) :- c([X, X]).\n:- c([1, 2]).",
     "1.27: infinite recursion"},
    {"listed_model_expressions_match", "var 0..9: x;\nw([X|T]) :- w(T).\nw([]) :- w([x]).\n:- w([x + 1]).",
     "3.15: infinite recursion"},
    // Calls with unbound variables: one nothing was bound for since, one
    // that only matches once a variable of it is bound, and one such after
    // a run of calls that bound nothing.
    {"open_call_repeats_unchanged", "w(L) :- w(L).\n:- w([A, B]).", "1.12: infinite recursion"},
    {"open_call_repeats_after_binding", "q(X, Y) :- X = f(Z), q(f(W), Y).\n:- q(A, B).", "1.31: infinite recursion"},
    {"open_call_changes_below_others", "u(L, N) :- N > 0, u(L, N - 1).\nu(L, 0) :- L = [1|_], u(L, 0).\n:- u(A, 3).",
     "2.29: infinite recursion"},
    // Bindings of variables newer than the call, then a binding in it that
    // makes it the next call's twin.
    {"open_call_repeats_after_fresh_bindings", "q(X) :- Y = 1, q(X).\n:- q(A).", "1.19: infinite recursion"},
    {"open_call_repeats_after_fresh_then_old_binding",
     "q(X, Y) :- Z = 1, r(X, Y).\nr(X, Y) :- X = Y, W = 2, q(Y, X).\n:- q(A, B).", "2.32: infinite recursion"},
    // What the first branch bound does not hide the repeat in the second.
    {"open_call_repeats_after_other_branch", "p(X) :- (X = f(_), r ; Z = 1, p(Y)).\nr.\n:- p(A).",
     "1.34: infinite recursion"},
    {"domain_bound_unbound", ":- domain(X, A, 10).", "1.14: integer value expected"},
    {"domain_bound_model_expression", "var 0..9: x;\n:- domain(X, 1, x).", "2.17: integer value expected"},
    {"g_assign_name", ":- g_assign(3, x).", "1.13: atom expected"},
    {"g_read_name", ":- g_read(f(a), V).", "1.14: atom expected"},
    {"g_assignb_name", ":- g_assignb(N, 1).", "1.14: atom expected"},
    {"objective_unbound", ":- maximize(C).", "1.13: free variable unallowed"},
    {"constraint_unbound", ":- q(X).", "1.6: free variable unallowed"},
    // Terms are converted in argument order, list heads before the tail:
    // the first unbound variable is the one reported.
    {"unbound_list_heads_and_tail", ":- foo([H, U | T]).", "1.9: free variable unallowed"},
    {"unbound_list_head_and_tail", ":- foo([H | T]).", "1.9: free variable unallowed"},
    {"unbound_list_elements", ":- foo([H, T, U]).", "1.9: free variable unallowed"},
    {"unbound_list_in_compound", ":- foo(g([H, T])).", "1.11: free variable unallowed"},
    {"unbound_after_bound_heads", ":- foo([1, H | f(T)]).", "1.12: free variable unallowed"},
    {"unbound_compound_arguments", ":- foo(f(H, T)).", "1.10: free variable unallowed"},
    // findall/3 collects only answers that hold whatever the model variables are.
    {"findall_over_model_choice", "var 0..9: x;\nt(X, 1) :- X < 5.\nt(X, 2) :- X >= 5.\n:- findall(C, t(x, C), L).",
     "4.21: findall/3: the choice between the clauses of t/2 depends on model variables"},
    {"findall_over_head_constraint", "var 0..9: x;\nr(1).\nr(2).\n:- findall(k, r(x), L).",
     "4.18: findall/3: the choice between the clauses of r/1 depends on model variables"},
    {"findall_over_constraint", "var 0..9: x;\n:- findall(X, (X = 1, x > X), L).",
     "2.25: findall/3: an answer of its goal depends on model variables through `x > 1'"},
    {"findall_over_domain_query", "var 0..9: x;\n:- findall(M, M = min(x), L).",
     "2.17: findall/3: an answer of its goal depends on model variables through `indexical_min(X1, x)'"},
};
INSTANTIATE_TEST_SUITE_P(Goals, EvaluationError, ::testing::ValuesIn(error_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// A call that grows by a compound at each level, its variable at the
// bottom: each level's tests and hashes cost no walk of the whole term, so
// the bound is reached at once rather than in minutes.
TEST(EvaluationBounds, GrowingOpenCallReachesTheDepthBound) {
  Program p("p(X) :- p(f(X)).\n:- p(A).\n");
  p.ctx.max_depth = 100000;
  EXPECT_EQ(error_of([&] { p.tree(); }),
            "1.15: evaluation deeper than 100000 nested calls (recursion without end? option -d raises the bound)");
}

// The same, binding a fresh variable at each level: the enclosing calls
// keep their shapes, so each level compares its call with none of them,
// and the bound is reached long before the step budget.
TEST(EvaluationBounds, OpenCallThatBindsOnlyFreshVariablesReachesTheDepthBound) {
  Program p("p(X) :- g_read(g, _), p(f(X)).\n:- p(A).\n");
  p.ctx.max_depth = 20000;
  p.ctx.max_steps = 1000000;
  EXPECT_EQ(error_of([&] { p.tree(); }),
            "1.29: evaluation deeper than 20000 nested calls (recursion without end? option -d raises the bound)");
}

// A recursion thousands of calls deep returns all at once: the call that
// made it is still an ancestor afterwards, and the calls it made are not.
TEST(EvaluationBounds, AncestorsAfterALongRecursionReturns) {
  const char* down = "down(0).\ndown(N) :- N > 0, down(N - 1).\n";
  Program repeat(std::string(down) + "p(X) :- down(3000), q(X).\nq(X) :- p(X).\n:- p(1).\n");
  EXPECT_EQ(error_of([&] { repeat.tree(); }), "4.12: infinite recursion");
  Program again(std::string(down) + "r :- down(3000), down(5), down(3000).\n:- r.\n");
  EXPECT_EQ(tree_text(again.tree()), "T");
}

// ---- The -g trace -----------------------------------------------------------

TEST(Trace, ExecuteAndUnifyLines) {
  Program p("p(a).\n:- p(A).\n");
  p.ctx.trace = true;
  EXPECT_EQ(tree_text(p.tree()), "T");
  std::string trace = p.err.text();
  EXPECT_EQ(trace,
            "execute p(_1)\n"
            "execute p(_1) = p(a), true\n"
            "execute p(_1) = p(a)\n"
            "try to unify p(_1) and p(a)\n"
            "try to unify _1 and a\n"
            "execute true\n");
  EXPECT_TRUE(p.out.text().empty());
}

TEST(Trace, UnificationStepsOfListsAndDisjunctions) {
  Program p(":- [X, 2] = [1, Y] ; true.\n");
  p.ctx.trace = true;
  p.tree();
  EXPECT_EQ(p.err.text(),
            "execute [_1, 2] = [1, _2] ; true\n"
            "execute [_1, 2] = [1, _2]\n"
            "try to unify [_1, 2] and [1, _2]\n"
            "try to unify _1 and 1\n"
            "try to unify [2] and [_2]\n"
            "try to unify 2 and _2\n"
            "try to unify [] and []\n"
            "execute true\n");
}

TEST(Trace, SilentWithoutTheFlag) {
  Program p("p(a).\n:- p(A).\n");
  p.tree();
  EXPECT_TRUE(p.err.text().empty());
}

// ---- Cyclic terms -------------------------------------------------------------

TEST(CyclicTerms, BindingSucceeds) {
  Program p(":- X = f(X).\n:- X = [a|X], Y = 1, q(Y).\n");
  EXPECT_EQ(tree_text(p.tree(0)), "T");
  EXPECT_EQ(tree_text(p.tree(1)), "c(q(1))");
}

struct CyclicCase {
  const char* name;
  const char* goal;
};

std::ostream& operator<<(std::ostream& os, const CyclicCase& c) { return os << c.goal; }

class CyclicUse : public ::testing::TestWithParam<CyclicCase> {};

// Using a cyclic term later must stop with a message that says so, never
// hang or overflow the stack.
TEST_P(CyclicUse, ClearError) {
  Program p(std::string("var 0..9: x;\np(f(a)).\n:- ") + GetParam().goal + ".\n");
  std::string message = error_of([&] { p.tree(); });
  EXPECT_NE(message, "no error");
  EXPECT_NE(message.find("cyclic"), std::string::npos) << message;
}

const CyclicCase cyclic_cases[] = {
    {"print_compound", "X = f(X), print(X)"},
    {"print_list", "X = [a|X], print(X)"},
    {"constraint", "X = f(X), q(X)"},
    {"model_expression", "X = x + X, X = 3"},
    {"order", "X = x + X, X < 3"},
    {"global", "X = f(X), g_assign(n, X)"},
    {"unify_two_cycles", "X = f(X), Y = f(Y), X = Y, q(X)"},
    {"call", "X = f(X), p(X)"},
    {"argument_of_later_unification", "X = [a|X], Y = g(Y, X)"},
    {"trace_of_call", "X = [1|X], p(X)"},
};
INSTANTIATE_TEST_SUITE_P(Terms, CyclicUse, ::testing::ValuesIn(cyclic_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CyclicTerms, TraceOfACyclicBindingIsAnError) {
  Program p(":- X = f(X), X = f(Y).\n");
  p.ctx.trace = true;
  std::string message = error_of([&] { p.tree(); });
  EXPECT_NE(message.find("cyclic"), std::string::npos) << message;
}

// ---- same_goal ----------------------------------------------------------------

TEST(SameGoal, ShapesThatMatch) {
  Program p("var 0..9: x;\n");
  auto same = [&](const char* a, const char* b) {
    Program q(std::string("var 0..9: x;\n:- t(") + a + ", " + b + ").\n");
    Term g = q.goal();
    return same_goal(q.ctx, q.evaluator.caches(), Substitution(), g.arg(0), g.arg(1));
  };
  EXPECT_TRUE(same("A", "B"));
  EXPECT_FALSE(same("A", "1"));
  EXPECT_TRUE(same("f(1, A)", "f(1, B)"));
  EXPECT_FALSE(same("f(1, A)", "f(2, B)"));
  EXPECT_TRUE(same("x + 1", "x * 7"));  // ground model expressions, whatever their contents
  EXPECT_FALSE(same("x + A", "x + 1"));
  SourcePosition none = empty_position();
  EXPECT_FALSE(
      same_goal(p.ctx, p.evaluator.caches(), Substitution(), Term::make_int(1, none), Term::make_float(1.0, none)));
  EXPECT_TRUE(
      same_goal(p.ctx, p.evaluator.caches(), Substitution(), Term::make_float(1.5, none), Term::make_float(1.5, none)));
  EXPECT_TRUE(same("\"s\"", "\"s\""));
  EXPECT_FALSE(same("f(A)", "g(A)"));
}

}  // namespace
}  // namespace brimsel::pipeline_test
