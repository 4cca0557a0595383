// Run-time terms: the persistent substitution, the Value operations,
// model expressions, domains and the declaration table.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "term_fixture.h"
#include "terms/arithmetic.h"
#include "terms/model_expr.h"
#include "terms/open_terms.h"
#include "terms/source_map.h"

namespace brimsel {
namespace {

Term int_term(int64_t v) { return Term::make_int(v, empty_position()); }

// ---------------------------------------------------------------- Term nodes

// A node packs its functor into one word when it can; wide compounds and
// names past 2^24 go to a table, and read back alike.
TEST(TermNodes, FunctorsThatDoNotPackReadBack) {
  Symbol f = intern("f");
  struct Case {
    Symbol name;
    size_t arity;
  } cases[] = {{f, 0}, {f, 254}, {f, 255}, {f, 300}, {Symbol{1} << 24, 2}, {(Symbol{1} << 24) - 1, 2}};
  for (const Case& c : cases) {
    std::vector<Term> args;
    for (size_t i = 0; i < c.arity; ++i) args.push_back(int_term(static_cast<int64_t>(i)));
    Term t = Term::make_compound(c.name, args, empty_position());
    Term again = Term::make_compound(c.name, args, empty_position());
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(t.arity(), c.arity);
    EXPECT_EQ(t.args().size(), c.arity);
    EXPECT_TRUE(t.is_compound(c.name, c.arity));
    EXPECT_FALSE(t.is_compound(c.name, c.arity + 1));
    EXPECT_FALSE(t.is_compound(c.name + 1, c.arity));
    EXPECT_EQ(t.is_atom(), c.arity == 0);
    EXPECT_EQ(t.node()->functor, again.node()->functor);
    if (c.arity > 0) {
      EXPECT_EQ(t.arg(c.arity - 1).int_value(), static_cast<int64_t>(c.arity - 1));
    }
  }
  std::vector<Term> wide(300, Term::make_atom(f, empty_position()));
  std::string text = to_string(Substitution(), Term::make_compound(f, wide, empty_position()));
  EXPECT_EQ(text.size(), std::string("f()").size() + 300 + 299 * 2);
}

// A count that reaches its largest value stays there: the node is kept for
// good rather than freed while handles to it remain.
TEST(TermNodes, ACountThatOverflowsSticks) {
  Term t = Term::make_compound(intern("g"), {int_term(1)}, empty_position());
  for (uint32_t i = 0; i < (uint32_t{1} << 24); ++i) Term::from_node(t.node()).leak();
  const uint32_t stuck = t.node()->refs();
  EXPECT_EQ(stuck, (uint32_t{1} << 24) - 1);
  { Term copy = t; }  // NOLINT(performance-unnecessary-copy-initialization): a count up and down
  Term kept = t;
  t = Term();
  EXPECT_EQ(kept.node()->refs(), stuck);
  EXPECT_EQ(kept.arg(0).int_value(), 1);
}

// ---------------------------------------------------------------- Substitution

TEST(Substitution, BindingLeavesOlderVersionsUnchanged) {
  Substitution s0;
  Substitution s1 = s0.bind(1, int_term(10));
  Substitution s2 = s1.bind(2, int_term(20));
  Substitution other = s1.bind(2, int_term(99));  // a second branch from s1

  EXPECT_EQ(s0.size(), 0u);
  EXPECT_EQ(s0.find(1), nullptr);
  EXPECT_EQ(s1.size(), 1u);
  EXPECT_EQ(s1.find(2), nullptr);
  ASSERT_NE(s1.find(1), nullptr);
  EXPECT_EQ(s1.find(1)->int_value(), 10);
  EXPECT_EQ(s2.find(1)->int_value(), 10);
  EXPECT_EQ(s2.find(2)->int_value(), 20);
  EXPECT_EQ(other.find(2)->int_value(), 99);
  EXPECT_EQ(s2.find(3), nullptr);
}

// Bindings made in place, in the newest block and after it has gone into
// the trie, leave every version that shares those nodes as it was.
TEST(Substitution, BindingInPlaceLeavesSharersAlone) {
  auto value = [](const Substitution& s, uint64_t id) { return s.find(id) ? s.find(id)->int_value() : -1; };
  Substitution s;
  for (uint64_t id = 1; id <= 40; ++id) s.add(id, int_term(static_cast<int64_t>(id)));
  Substitution kept = s;
  s.add(2, int_term(-2));
  s.add(41, int_term(41));
  s.add(100, int_term(100));  // a newer block
  s.add(3, int_term(-3));     // back in the block before
  Substitution kept2 = s;
  s.add(101, int_term(101));
  EXPECT_FALSE(s.same(kept2));
  s.add(4, int_term(-4));

  EXPECT_EQ(kept.size(), 40u);
  for (uint64_t id : {2, 3, 4, 41, 100, 101}) EXPECT_EQ(value(kept, id), id > 40 ? -1 : static_cast<int64_t>(id));
  EXPECT_EQ(kept2.size(), 42u);
  EXPECT_EQ(value(kept2, 2), -2);
  EXPECT_EQ(value(kept2, 3), -3);
  EXPECT_EQ(value(kept2, 4), 4);
  EXPECT_EQ(value(kept2, 100), 100);
  EXPECT_EQ(value(kept2, 101), -1);
  EXPECT_EQ(value(s, 4), -4);
  EXPECT_EQ(value(s, 101), 101);
  EXPECT_TRUE(Substitution(s).same(s));
}

TEST(Substitution, IdentifiersOfEveryMagnitude) {
  const std::vector<uint64_t> ids = {5, 1, uint64_t{1} << 40, 300, UINT64_MAX, 64, (uint64_t{1} << 63) + 9, 2};
  Substitution s;
  std::vector<Substitution> versions;
  for (size_t i = 0; i < ids.size(); ++i) {
    versions.push_back(s);
    s = s.bind(ids[i], int_term(static_cast<int64_t>(i)));
  }
  versions.push_back(s);
  for (size_t v = 0; v < versions.size(); ++v) {
    EXPECT_EQ(versions[v].size(), v);
    for (size_t i = 0; i < ids.size(); ++i) {
      const Term* t = versions[v].find(ids[i]);
      if (i < v) {
        ASSERT_NE(t, nullptr) << "version " << v << ", id " << ids[i];
        EXPECT_EQ(t->int_value(), static_cast<int64_t>(i));
      } else {
        EXPECT_EQ(t, nullptr) << "version " << v << ", id " << ids[i];
      }
    }
    EXPECT_EQ(versions[v].find(3), nullptr);
    EXPECT_EQ(versions[v].find(UINT64_MAX - 1), nullptr);
  }
}

// Every version along a long chain of bindings keeps exactly its own
// bindings. Keys arrive in increasing, decreasing and shuffled order; a
// map that degrades on sorted keys would make this quadratic and the test
// would not finish.
TEST(Substitution, ManyBindingsInEveryOrder) {
  constexpr uint64_t n = 200'000;
  std::vector<uint64_t> ascending(n);
  for (uint64_t i = 0; i < n; ++i) ascending[i] = i + 1;
  std::vector<uint64_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<uint64_t> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

  for (const std::vector<uint64_t>* keys : {&ascending, &descending, &shuffled}) {
    Substitution s;
    std::vector<std::pair<size_t, Substitution>> versions;
    for (size_t i = 0; i < n; ++i) {
      s = s.bind((*keys)[i], int_term(static_cast<int64_t>((*keys)[i]) * 3));
      if (i % 50'000 == 0) versions.emplace_back(i + 1, s);
    }
    ASSERT_EQ(s.size(), n);
    for (uint64_t k = 1; k <= n; ++k) {
      const Term* t = s.find(k);
      ASSERT_NE(t, nullptr) << k;
      ASSERT_EQ(t->int_value(), static_cast<int64_t>(k) * 3);
    }
    EXPECT_EQ(s.find(n + 1), nullptr);
    EXPECT_EQ(s.find(0), nullptr);
    for (const auto& [count, version] : versions) {
      EXPECT_EQ(version.size(), count);
      for (size_t i = 0; i < n; i += 997) {
        bool bound = version.find((*keys)[i]) != nullptr;
        ASSERT_EQ(bound, i < count) << "version of " << count << " bindings, key " << (*keys)[i];
      }
    }
  }
}

// A later version names exactly the bindings it adds to an earlier one, and
// anything else (a sibling, a changed binding, too many) is refused.
TEST(Substitution, ExtendsNamesTheAddedBindings) {
  std::vector<uint64_t> added;
  Substitution empty;
  Substitution s1 = empty.bind(3, int_term(1));
  Substitution s2 = s1.bind(100000, int_term(2)).bind(4, int_term(3));  // grows two levels on top
  ASSERT_TRUE(s2.extends(s1, 8, added));
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<uint64_t>{4, 100000}));
  ASSERT_TRUE(s2.extends(empty, 8, added));
  EXPECT_EQ(added.size(), 3u);
  ASSERT_TRUE(s2.extends(s2, 8, added));
  EXPECT_TRUE(added.empty());

  EXPECT_FALSE(s1.extends(s2, 8, added));                       // fewer bindings
  EXPECT_FALSE(s1.bind(5, int_term(0)).extends(s2, 8, added));  // a sibling
  EXPECT_FALSE(s2.bind(3, int_term(1)).extends(s2, 8, added));  // 3 bound anew, to another node
  EXPECT_FALSE(s2.extends(s1, 1, added));                       // more than the limit
}

// A mark tells what a version made since has added, after the marked
// version itself is gone and the newer one has bound in place.
TEST(Substitution, MarkOutlivesItsVersion) {
  std::vector<uint64_t> added;
  Substitution s = Substitution().bind(3, int_term(1));
  Substitution::Mark mark = s.mark();
  Substitution sibling = s.bind(9, int_term(0));
  s.add(12, int_term(2));
  s.add(5, int_term(3));
  sibling = Substitution();
  ASSERT_TRUE(s.extends(mark, 8, added));
  EXPECT_EQ(added, (std::vector<uint64_t>{5, 12}));
  EXPECT_EQ(s.find(3)->int_value(), 1);
  EXPECT_FALSE(Substitution().bind(3, int_term(1)).extends(mark, 8, added));  // same bindings, made apart
  s.add(5, int_term(4));
  EXPECT_FALSE(s.extends(mark, 8, added));  // 5 bound again
}

// ---------------------------------------------------------------- OpenTerms

// Facts of an open term outlast bindings that cannot change it, and go
// with the first that can: a variable it leads to, directly, through a
// chain of variables or through an open argument with facts of its own.
TEST(OpenTermFacts, KeptUntilABindingReachesTheTerm) {
  const SourcePosition p = empty_position();
  const Symbol f = intern("f"), g = intern("g");
  Term x = Term::make_var(1, p), y = Term::make_var(2, p), z = Term::make_var(3, p), w = Term::make_var(4, p);
  Term inner = Term::make_compound(g, {x}, p);
  Term outer = Term::make_compound(f, {inner, y}, p);
  using Fact = OpenTerms::Fact;

  OpenTerms facts;
  Substitution s0 = Substitution().bind(y.var_id(), z);  // outer's y leads on to z
  facts.set(s0, inner, Fact::ground, false);
  facts.set(s0, outer, Fact::ground, false);
  facts.set_hash(s0, outer, 42);

  Substitution s1 = s0.bind(w.var_id(), int_term(7));  // nothing of outer
  EXPECT_EQ(facts.known(s1, outer, Fact::ground), std::optional<bool>(false));
  EXPECT_EQ(facts.hash(s1, outer), std::optional<uint64_t>(42));
  EXPECT_EQ(facts.known(s1, outer, Fact::zinc_free), std::nullopt);  // never set

  Substitution s2 = s1.bind(z.var_id(), int_term(1));  // the end of y's chain
  EXPECT_EQ(facts.known(s2, outer, Fact::ground), std::nullopt);
  EXPECT_EQ(facts.known(s2, inner, Fact::ground), std::optional<bool>(false));

  facts.set(s2, outer, Fact::ground, false);
  Substitution s3 = s2.bind(x.var_id(), int_term(2));  // below inner, and so below outer
  EXPECT_EQ(facts.known(s3, inner, Fact::ground), std::nullopt);
  EXPECT_EQ(facts.known(s3, outer, Fact::ground), std::nullopt);
}

TEST(OpenTermFacts, DroppedByAnySubstitutionThatIsNoExtension) {
  const SourcePosition p = empty_position();
  const Symbol f = intern("f");
  Term x = Term::make_var(1, p);
  Term t = Term::make_compound(f, {x}, p);
  using Fact = OpenTerms::Fact;

  OpenTerms facts;
  Substitution s0 = Substitution().bind(5, int_term(1));
  facts.set(s0, t, Fact::ground, false);
  EXPECT_EQ(facts.known(Substitution().bind(6, int_term(1)), t, Fact::ground), std::nullopt);  // a sibling
  facts.set(s0, t, Fact::ground, false);
  EXPECT_EQ(facts.known(Substitution(), t, Fact::ground), std::nullopt);  // back before s0

  // Made before the facts of its open argument, a term rests on what was
  // not noted: it goes at the next binding, whatever that binds.
  Term u = Term::make_compound(f, {t}, p);
  facts.set(s0, u, Fact::ground, false);
  facts.set(s0, t, Fact::ground, false);
  Substitution s1 = s0.bind(9, int_term(1));
  EXPECT_EQ(facts.known(s1, u, Fact::ground), std::nullopt);
  EXPECT_EQ(facts.known(s1, t, Fact::ground), std::optional<bool>(false));
}

// Terms the program has let go do not pile up in the table; those it
// still holds keep their facts.
TEST(OpenTermFacts, TermsLetGoAreSwept) {
  const SourcePosition p = empty_position();
  const Symbol f = intern("f");
  using Fact = OpenTerms::Fact;
  OpenTerms facts;
  Substitution s = Substitution().bind(1, int_term(0));
  Term kept = Term::make_compound(f, {Term::make_var(2, p)}, p);
  facts.set(s, kept, Fact::ground, false);
  size_t largest = 0;
  for (uint64_t i = 0; i < 300'000; ++i) {
    facts.set(s, Term::make_compound(f, {Term::make_var(i + 3, p)}, p), Fact::ground, false);
    largest = std::max(largest, facts.size());
  }
  EXPECT_LE(largest, size_t{1} << 17);
  EXPECT_EQ(facts.known(s, kept, Fact::ground), std::optional<bool>(false));
}

// ---------------------------------------------------------------- Value

class ValueOps : public TermFixture<> {};

TEST_F(ValueOps, CountersStartAtOneAndAdvanceIndependently) {
  EXPECT_EQ(print(Value::fresh(ctx, empty_position())), "_1");
  EXPECT_EQ(symbol_name(Value::fresh_var(ctx)), "X1");
  EXPECT_EQ(symbol_name(Value::fresh_var(ctx)), "X2");
  EXPECT_EQ(Value::fresh(ctx, empty_position()).var_id(), 2u);
  EXPECT_EQ(symbol_name(Value::fresh_var(ctx)), "X3");
}

TEST_F(ValueOps, DerefFollowsChainsToTheStoredTerm) {
  Term f = term("f(a)");
  EXPECT_TRUE(Value::deref(s, f).same(f));
  Term x = term("X");
  EXPECT_TRUE(Value::deref(s, x).same(x));

  term("Y");
  s = s.bind(var("X").var_id(), var("Y"));
  Term three = bind("Y", "3");
  Term d = Value::deref(s, x);
  EXPECT_TRUE(d.same(three));
  EXPECT_TRUE(same_position(d.pos(), three.pos()));
}

TEST_F(ValueOps, Ground) {
  Term t = term("[1, 2 | T]");
  EXPECT_FALSE(Value::ground(s, t));
  bind("T", "[]");
  EXPECT_TRUE(Value::ground(s, t));

  Term u = term("f(\"s\", g(A), 3)");
  EXPECT_FALSE(Value::ground(s, u));
  bind("A", "h(B)");
  EXPECT_FALSE(Value::ground(s, u));
  bind("B", "b");
  EXPECT_TRUE(Value::ground(s, u));
}

TEST_F(ValueOps, DeepDerefKeepsUnboundVariablesIdentical) {
  Term t = term("f(X, g(Y), [X | Z])");
  WakeFlag flag = false;
  Value::mark(&flag, s, var("Y"));
  bind("X", "1");
  Term d = Value::deep_deref(s, t);
  // Printed under no bindings at all: every bound variable was replaced.
  EXPECT_EQ(to_string(Substitution(), d), "f(1, g(_2), [1 | _3])");
  const Term& y = d.arg(1).arg(0);
  EXPECT_TRUE(y.same(var("Y")));
  ASSERT_EQ(y.watchers().size(), 1u);
  EXPECT_EQ(y.watchers()[0], &flag);
  EXPECT_TRUE(d.arg(2).arg(1).same(var("Z")));
}

TEST_F(ValueOps, EvalNumbersVariablesLeftToRight) {
  Term t = term("p(X, _, X, _, q(Y, [Z]))");
  EXPECT_EQ(print(t), "p(_1, _2, _1, _3, q(_4, [_5]))");
  EXPECT_TRUE(t.arg(0).same(t.arg(2)));
  EXPECT_FALSE(t.arg(1).same(t.arg(3)));
  // The table is shared between calls: the same name is the same variable,
  // with the position of its first occurrence.
  Term again = term("  X");
  EXPECT_TRUE(again.same(t.arg(0)));
  EXPECT_TRUE(same_position(again.pos(), columns(3, 4))) << describe(again.pos());
  EXPECT_TRUE(same_position(term("_").pos(), columns(1, 2)));
  EXPECT_EQ(ctx.variable_counter, 6u);
}

// A directive's goal is read with its closed arguments and list elements
// made into terms at once, the commonest list elements (integers, atoms,
// a[1]) without the operator stacks; instantiating it must give the same
// term, node for node and position for position, and draw the same
// variables, and a bad goal must fail with the same error at the same
// place.
TEST(GoalReading, ClosedPartsBuiltAtOnceInstantiateAlike) {
  std::function<bool(const Term&, const Term&)> same = [&](const Term& a, const Term& b) {
    if (a.kind() != b.kind() || !(a.pos() == b.pos()) || a.closed() != b.closed()) return false;
    switch (a.kind()) {
      case TermKind::Var: return a.var_id() == b.var_id();
      case TermKind::Int: return a.int_value() == b.int_value();
      case TermKind::Float: return a.float_value() == b.float_value();
      case TermKind::String: return a.string_value() == b.string_value();
      case TermKind::Compound: break;
    }
    if (a.name() != b.name() || a.arity() != b.arity()) return false;
    for (size_t i = 0; i < a.arity(); ++i)
      if (!same(a.arg(i), b.arg(i))) return false;
    return true;
  };
  const char* sources[] = {
      "p([f(1), g(X), [1, 2]], h(\"s\"), k, [a | T])",
      "q(f(g(h(1))), X, f(X, 1 + 2), -(3), x[2], [[[1]], [_, 25], \"t\"])",
      "(r(f(1)), s([f(a)|Y]) ; \\+ t(g(Y, 2)))",
      "[x[1], x[2] | [3]]",
      "u([], [1, \"s\" | f(2)], [g(1) | X])",
      // Shapes next to those read without the operator stacks.
      "[x[1],x[ 2 ] , x [3], x[3 ], 7, a, =, - 3, -3, x[-1], x[1+1], x[1,2], x[], b[0] | T]",
      "[x[1] + 1, x[1][2], x[1] mod 2, 2 * x[1], x[n], x[X], X[1], \"s\", [x[1]], (x[1]), [] | x[2]]",
      "[x[1073741823], x[007], x[0]|x[12]]",
      "[x\n[1], x[\n1], x[1\n], x[1]\n, x/* c */[1], x[/* c */1], x[1/* c */], x[1]/* c */, x[1] % c\n]",
      "f(x[1], 1, a, [x[2]; x[3]])",
      "[x[1]|[a|[2]]]",
      // Closed elements, then an open element or tail.
      "[1, a, x[2], f(3), \"s\", -(4), [5], X, x[6], g(Y), 7]",
      "[x[1], \"t\", f(a), [] | T]",
      // Bad goals.
      "[x[1] x[2]]",
      "[a b]",
      "[1 2]",
      "[x[1] . y]",
      "[x[1]; 2]",
      "[x[1]](y)",
      "[x[1](y)]",
      "[x[1], x[",
      "[x[1",
      "[x[1]",
      "[x[1], 7",
      "[x[1], a, ]",
      "[x[1] @]",
      "[x[@]]",
      "[x[1 @]]",
      "[x[99999999999]]",
      "[x[1073741824]]",
      "[7 /* c",
  };
  struct Read {
    Term term;
    std::string error;
    size_t nodes = 0;
  };
  for (const char* text : sources) {
    auto read = [&](bool goal, Context& ctx) {
      SyntaxArena arena;
      SyntaxArena::Scope scope(arena);
      LexerState lexer(std::string(text) + " .", test_file());
      Read r;
      try {
        ParsedTerm parsed = goal ? parse_goal(parse_table(), lexer) : parse_term(parse_table(), lexer);
        check_dot(parsed.lookahead);
        VariableTable table;
        r.term = Value::eval(ctx, table, parsed.term);
      } catch (const SourceError& e) {
        r.error = format_error(e);
      } catch (const Failure& f) {
        r.error = f.message;
      }
      r.nodes = arena.nodes();
      return r;
    };
    Context plain_ctx, goal_ctx;
    Read plain = read(false, plain_ctx);
    Read goal = read(true, goal_ctx);
    EXPECT_EQ(plain.error, goal.error) << text;
    if (!plain.error.empty() || !goal.error.empty()) continue;
    EXPECT_TRUE(same(plain.term, goal.term)) << text;
    EXPECT_EQ(plain_ctx.variable_counter, goal_ctx.variable_counter) << text;
    EXPECT_LE(goal.nodes, plain.nodes) << text;
  }
}

TEST(GoalReading, LongClosedListKeepsNoSyntax) {
  std::string text = "p([";
  for (int i = 1; i <= 20000; ++i) text += (i > 1 ? ", f(" : "f(") + std::to_string(i) + ")";
  text += "], X) .";
  Context ctx;
  SyntaxArena arena;
  SyntaxArena::Scope scope(arena);
  LexerState lexer(text, test_file());
  ParsedTerm parsed = parse_goal(parse_table(), lexer);
  EXPECT_LT(arena.nodes(), 8u);
  VariableTable table;
  Term t = Value::eval(ctx, table, parsed.term);
  Term list = t.arg(0);
  for (int i = 1; i <= 20000; ++i, list = list.arg(1)) {
    ASSERT_TRUE(list.is_compound(sym::dot, 2));
    ASSERT_EQ(list.arg(0).arg(0).int_value(), i);
  }
  EXPECT_TRUE(list.is_atom(sym::nil));
}

TEST_F(ValueOps, ConversionsAndTheirMessages) {
  EXPECT_EQ(Value::to_atom(s, term("[]")), sym::nil);
  EXPECT_EQ(Value::to_int(s, term("42")), 42);
  EXPECT_EQ(Value::to_float(s, term("3")), 3.0);
  EXPECT_EQ(Value::to_float(s, Term::make_float(2.5, empty_position())), 2.5);

  EXPECT_FALSE(Value::to_int_conv(s, Term::make_float(3.0, empty_position())));
  EXPECT_FALSE(Value::to_atom_conv(s, term("f(a)")));
  EXPECT_FALSE(Value::to_float_conv(s, term("a")));

  struct Bad {
    const char* source;
    int kind;  // 0 atom, 1 int, 2 float
    const char* message;
  };
  for (const Bad& b : std::vector<Bad>{{"\"abc\"", 0, "atom expected"},
                                       {"f(a)", 0, "atom expected"},
                                       {"3", 0, "atom expected"},
                                       {"a", 1, "integer value expected"},
                                       {"[1]", 1, "integer value expected"},
                                       {"\"1\"", 2, "number expected"},
                                       {"f(1)", 2, "number expected"}}) {
    Term t = term(b.source);
    SourceError e = positioned_error([&] {
      if (b.kind == 0) Value::to_atom(s, t);
      if (b.kind == 1) Value::to_int(s, t);
      if (b.kind == 2) Value::to_float(s, t);
    });
    EXPECT_EQ(e.message, b.message) << b.source;
    EXPECT_TRUE(same_position(e.pos, t.pos())) << b.source << " at " << describe(e.pos);
  }
  Term f = Term::make_float(3.0, columns(5, 8));
  SourceError e = positioned_error([&] { Value::to_int(s, f); });
  EXPECT_EQ(e.message, "integer value expected");
  EXPECT_TRUE(same_position(e.pos, f.pos()));
}

// A bad value reached through a variable is reported where the variable
// stands, not where its value was written.
TEST_F(ValueOps, ConversionErrorsPointAtTheGivenTerm) {
  Term x = term("  X");
  bind("X", "7");
  for (int kind = 0; kind < 3; ++kind) {
    Term t = kind == 0 ? x : term(kind == 1 ? "    Y" : "      Z");
    if (kind == 1) bind("Y", "f(1)");
    if (kind == 2) bind("Z", "a");
    SourceError e = positioned_error([&] {
      if (kind == 0) Value::to_atom(s, t);
      if (kind == 1) Value::to_int(s, t);
      if (kind == 2) Value::to_float(s, t);
    });
    EXPECT_TRUE(same_position(e.pos, columns(3 + 2 * kind, 4 + 2 * kind))) << kind << ": " << describe(e.pos);
  }
  // An unbound variable fails as well.
  EXPECT_EQ(positioned_error([&] { Value::to_int(s, term("W")); }).message, "integer value expected");
}

TEST_F(ValueOps, MarkRegistersOnceForEachOccurrenceOfAnUnboundVariable) {
  Term t = term("f(X, g(X, Y), [Z | W], 3, \"s\")");
  bind("Z", "h(V)");
  bind("W", "[]");
  WakeFlag flag = false;
  Value::mark(&flag, s, t);
  EXPECT_EQ(var("X").watchers().size(), 2u);
  EXPECT_EQ(var("Y").watchers().size(), 1u);
  EXPECT_EQ(var("V").watchers().size(), 1u);
  // Bound variables are looked through, not marked.
  EXPECT_EQ(var("Z").watchers().size(), 0u);
  EXPECT_EQ(var("W").watchers().size(), 0u);

  WakeFlag untouched = false;
  Value::mark(&untouched, s, term("k(1, [a, b], \"t\")"));
  EXPECT_FALSE(untouched);

  Value::wake_up(var("W").watchers());  // empty: nothing happens
  EXPECT_FALSE(flag);
  Value::wake_up(var("Y").watchers());
  EXPECT_TRUE(flag);
  EXPECT_EQ(var("Y").watchers().size(), 1u);  // the list is not emptied

  // A flag only reaches the variables it was marked on.
  WakeFlag second = false;
  Value::mark(&second, s, var("X"));
  Value::wake_up(var("Y").watchers());
  EXPECT_FALSE(second);
  Value::wake_up(var("X").watchers());
  EXPECT_TRUE(second);
}

// ---------------------------------------------------------------- ModelExpr

class ModelExpressions : public TermFixture<> {};

TEST_F(ModelExpressions, OfValueReplacesBindings) {
  Term t = term("f(X, 2, [X, \"s\"])");
  bind("X", "g(Y)");
  bind("Y", "3");
  ModelExpr e = Value::of_value(s, t);
  EXPECT_TRUE(e.closed());
  EXPECT_EQ(Value::compare(e, term("f(g(3), 2, [g(3), \"s\"])")), 0);
  // Converting an expression again gives back an equal one, positions kept.
  ModelExpr again = Value::of_value(Substitution(), Value::to_value(e));
  EXPECT_EQ(Value::compare(again, e), 0);
  EXPECT_TRUE(same_position(again.arg(1).pos(), t.arg(1).pos()));
}

TEST_F(ModelExpressions, OfValueRefusesFreeVariablesAtTheirPosition) {
  Term t = term("f(1, [2, g(Y)])");
  SourceError e = positioned_error([&] { Value::of_value(s, t); });
  EXPECT_EQ(e.message, "free variable unallowed");
  EXPECT_TRUE(same_position(e.pos, columns(12, 13))) << describe(e.pos);

  // Through a binding, the unbound variable's own position counts.
  Term u = term("h(A, B)");
  s = s.bind(var("A").var_id(), var("B"));
  e = positioned_error([&] { Value::of_value(s, u); });
  EXPECT_EQ(e.message, "free variable unallowed");
  EXPECT_TRUE(same_position(e.pos, columns(6, 7))) << describe(e.pos);

  // A list with an open tail.
  Term w = term("[1, 2 | T]");
  e = positioned_error([&] { Value::of_value(s, w); });
  EXPECT_TRUE(same_position(e.pos, columns(9, 10))) << describe(e.pos);
}

struct CompareCase {
  const char* left;
  const char* right;
  int sign;
};

std::ostream& operator<<(std::ostream& os, const CompareCase& c) {
  return os << c.left << " vs " << c.right << " = " << c.sign;
}

class CompareOrder : public TermFixture<::testing::TestWithParam<CompareCase>> {
 protected:
  // "F:x" stands for the float x, "I:n" for the integer n, everything else
  // is source text.
  ModelExpr expr(const char* text) {
    std::string t = text;
    if (t.rfind("F:", 0) == 0) return Term::make_float(std::stod(t.substr(2)), empty_position());
    if (t.rfind("I:", 0) == 0) return Term::make_int(std::stoll(t.substr(2)), empty_position());
    return Value::of_value(s, term(t));
  }
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST_P(CompareOrder, IsATotalOrderIgnoringPositions) {
  const CompareCase& c = GetParam();
  ModelExpr a = expr(c.left), b = expr(c.right);
  EXPECT_EQ(sign(Value::compare(a, b)), c.sign);
  EXPECT_EQ(sign(Value::compare(b, a)), -c.sign);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareOrder,
                         ::testing::Values(CompareCase{"2", "F:2.0", -1}, CompareCase{"100", "F:-5.0", -1},
                                           CompareCase{"F:1.5", "F:2.5", -1}, CompareCase{"I:-3", "2", -1},
                                           CompareCase{"-(3)", "2", 1}, CompareCase{"3", "2", 1},
                                           CompareCase{"F:1e9", "\"a\"", -1}, CompareCase{"\"ab\"", "\"b\"", -1},
                                           CompareCase{"\"a\"", "\"ab\"", -1}, CompareCase{"\"z\"", "a", -1},
                                           CompareCase{"f(1)", "g(0)", -1}, CompareCase{"f(1, 2)", "f(3)", 1},
                                           CompareCase{"a", "ab", -1}, CompareCase{"f(1, 2)", "f(1, 3)", -1},
                                           CompareCase{"[1, 2]", "[1, 3]", -1},
                                           // "[]" sorts after "." as a name.
                                           CompareCase{"[1, 2]", "[1, 2, 3]", 1},
                                           CompareCase{"f(x, [1, 2], \"s\")", "   f( x,[1,2],\"s\" )", 0},
                                           // Names compare as text whatever order they were first seen in.
                                           CompareCase{"cmp_zz_first_seen", "cmp_aa_seen_later", 1}));

TEST_F(ModelExpressions, ToListAndOfList) {
  EXPECT_TRUE(Value::to_list(term("[]")).empty());
  std::vector<ModelExpr> elements = Value::to_list(term("[1, a, f(b)]"));
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(print(elements[2]), "f(b)");

  for (const char* bad : {"[a | b]", "[1, 2 | 3]", "[1 | \"s\"]", "f(1)", "7"}) {
    Term t = term(bad);
    Term end = t;
    while (end.is_compound(sym::dot, 2)) end = end.arg(1);
    SourceError e = positioned_error([&] { Value::to_list(t); });
    EXPECT_EQ(e.message, "list expected") << bad;
    EXPECT_TRUE(same_position(e.pos, end.pos())) << bad << " at " << describe(e.pos);
  }

  SourcePosition p = columns(4, 9);
  ModelExpr empty = Value::of_list(p, {});
  EXPECT_TRUE(empty.is_atom(sym::nil));
  EXPECT_TRUE(same_position(empty.pos(), p));
  ModelExpr list = Value::of_list(p, elements);
  EXPECT_EQ(print(list), "[1, a, f(b)]");
  for (Term c = list; c.is_compound(); c = c.arg(1)) {
    EXPECT_TRUE(same_position(c.pos(), p));
    if (c.is_atom()) break;
  }
  EXPECT_EQ(Value::to_list(list).size(), 3u);
}

// ---------------------------------------------------------------- Domains

std::string domain_text(const Domain& d) {
  Output out;
  output(out, d);
  return out.text();
}

TEST(Domains, Printing) {
  EXPECT_EQ(domain_text(Domain::boolean()), "var bool");
  EXPECT_EQ(domain_text(Domain::range(-5, -1)), "var -5..-1");
  EXPECT_EQ(domain_text(Domain::array(1, 3, Domain::boolean())), "array[1..3] of var bool");
  EXPECT_EQ(domain_text(Domain::array(1, 5, Domain::range(0, 9))), "array[1..5] of var 0..9");
  EXPECT_EQ(domain_text(Domain::array(0, 1, Domain::array(1, 2, Domain::range(3, 4)))),
            "array[0..1] of array[1..2] of var 3..4");
  EXPECT_EQ(domain_text(Domain::array({{1, 2}, {0, 3}, {1, 1}}, Domain::range(1, 9))),
            "array[1..2, 0..3, 1..1] of var 1..9");
}

// An array of several dimensions takes one index per dimension; an array
// of arrays takes one, its element being an array again.
TEST(Domains, ElementsBySubscript) {
  Domain grid = Domain::array({{1, 9}, {1, 9}}, Domain::range(1, 9));
  Domain nested = Domain::array(1, 3, Domain::array(1, 2, Domain::range(3, 4)));
  EXPECT_EQ(grid.dimensions(), 2u);
  EXPECT_EQ(nested.dimensions(), 1u);
  EXPECT_EQ(Domain::range(0, 1).dimensions(), 0u);
  EXPECT_EQ(grid.element_of(1), nullptr);
  EXPECT_EQ(grid.element_of(3), nullptr);
  ASSERT_NE(grid.element_of(2), nullptr);
  EXPECT_EQ(domain_text(*grid.element_of(2)), "var 1..9");
  ASSERT_NE(nested.element_of(1), nullptr);
  EXPECT_EQ(domain_text(*nested.element_of(1)), "array[1..2] of var 3..4");
}

TEST(Domains, GetInt) {
  SourcePosition p = columns(2, 5);
  EXPECT_EQ(get_int(p, Domain::range(-3, 8)), std::make_pair(int64_t{-3}, int64_t{8}));
  EXPECT_EQ(get_int(p, Domain::array(1, 4, Domain::array(1, 2, Domain::range(0, 9)))),
            std::make_pair(int64_t{0}, int64_t{9}));
  for (const Domain& d : {Domain::boolean(), Domain::array(1, 3, Domain::boolean()),
                          Domain::array(1, 3, Domain::array(1, 3, Domain::boolean()))}) {
    SourceError e = positioned_error([&] { get_int(p, d); });
    EXPECT_EQ(e.message, "integer domain expected");
    EXPECT_TRUE(same_position(e.pos, p));
  }
}

TEST(DeclarationTables, MostRecentBindingWinsAndIterationFollowsInsertion) {
  DeclarationTable table;
  Symbol x = intern("x"), y = intern("y"), z = intern("z");
  auto contents = [&] {
    std::string text;
    table.for_each([&](Symbol name, const Domain& d) { text += symbol_name(name) + ":" + domain_text(d) + ";"; });
    return text;
  };
  EXPECT_EQ(table.find(x), nullptr);
  table.remove(x);  // nothing to remove

  table.add(x, Domain::range(1, 3));
  table.add(y, Domain::boolean());
  table.add(x, Domain::range(7, 9));
  EXPECT_EQ(domain_text(*table.find(x)), "var 7..9");
  EXPECT_EQ(contents(), "x:var 1..3;y:var bool;x:var 7..9;");

  table.remove(x);
  EXPECT_EQ(domain_text(*table.find(x)), "var 1..3");
  EXPECT_EQ(contents(), "x:var 1..3;y:var bool;");

  table.add(z, Domain::range(0, 0));
  table.add(x, Domain::range(5, 6));
  EXPECT_EQ(contents(), "x:var 1..3;y:var bool;z:var 0..0;x:var 5..6;");
  table.remove(x);
  table.remove(x);
  EXPECT_EQ(table.find(x), nullptr);
  EXPECT_EQ(contents(), "y:var bool;z:var 0..0;");
  table.remove(x);
  EXPECT_EQ(contents(), "y:var bool;z:var 0..0;");
  table.add(x, Domain::boolean());
  EXPECT_EQ(contents(), "y:var bool;z:var 0..0;x:var bool;");
}

// ---------------------------------------------------------------- Long terms

// Every walk along a list spine is a loop: a million-element list with
// variables goes through each operation and is released on the ordinary
// stack of the main thread.
TEST_F(ValueOps, MillionElementListWalksNeedNoDeepStack) {
  constexpr int n = 1'000'000;
  SourcePosition p = empty_position();
  Term tail = Value::fresh(ctx, p);
  Term head_var = Value::fresh(ctx, p);
  Term list = tail;
  for (int i = n - 1; i >= 1; --i) list = Term::make_compound(sym::dot, {int_term(i), list}, p);
  list = Term::make_compound(sym::dot, {head_var, list}, p);

  EXPECT_FALSE(Value::ground(s, list));
  WakeFlag flag = false;
  Value::mark(&flag, s, list);
  EXPECT_EQ(tail.watchers().size(), 1u);
  EXPECT_EQ(head_var.watchers().size(), 1u);

  s = s.bind(tail.var_id(), Term::make_atom(sym::nil, p));
  s = s.bind(head_var.var_id(), int_term(0));
  EXPECT_TRUE(Value::ground(s, list));

  Term flat = Value::deep_deref(s, list);
  ModelExpr expr = Value::of_value(s, list);
  EXPECT_EQ(Value::compare(flat, expr), 0);
  std::vector<ModelExpr> elements = Value::to_list(expr);
  ASSERT_EQ(elements.size(), static_cast<size_t>(n));
  EXPECT_EQ(elements[n - 1].int_value(), n - 1);

  Arithmetic a = eval_arithmetic(ctx, s, list);
  EXPECT_EQ(Value::compare(a.value, expr), 0);

  // Differs only in the last element.
  Term other = Term::make_atom(sym::nil, p);
  for (int i = n - 1; i >= 0; --i) other = Term::make_compound(sym::dot, {int_term(i == n - 1 ? n : i), other}, p);
  EXPECT_LT(Value::compare(expr, other), 0);
}

// ---------------------------------------------------------------- Source map

// Lines of one kind from the same spans share what they record; each line
// still reads back its own kind and spans, and the JSON lists every line.
TEST(SourceMapLines, SharedSpansReadBackLineByLine) {
  SourceMap map(false);
  SourcePosition a = columns(1, 3), b = columns(4, 6), c = columns(7, 9);
  using K = SourceMap::LineKind;
  map.add_lines(K::Passage, 2, a);
  map.add_lines(K::Constraint, 1, b);
  map.add_lines(K::Constraint, 3, b);
  map.add_lines(K::Constraint, 0, c);
  map.add_lines(K::Constraint, 1, std::span<const SourcePosition>());
  map.add_lines(K::Constraint, 1, c);
  std::vector<SourcePosition> both{a, c};
  map.add_lines(K::Generated, 1, both);
  map.add_lines(K::Generated, 1, both);
  struct Line {
    K kind;
    std::vector<SourcePosition> spans;
  };
  std::vector<Line> expected{{K::Passage, {a}},      {K::Passage, {a}},     {K::Constraint, {b}}, {K::Constraint, {b}},
                             {K::Constraint, {b}},   {K::Constraint, {b}},  {K::Constraint, {}},  {K::Constraint, {c}},
                             {K::Generated, {a, c}}, {K::Generated, {a, c}}};
  ASSERT_EQ(map.line_count(), expected.size());
  for (size_t n : {7, 1, 10, 5, 2, 8, 3, 9, 6, 4, 4, 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(map.line_kind(n), expected[n - 1].kind);
    std::span<const SourcePosition> spans = map.line_spans(n);
    ASSERT_EQ(spans.size(), expected[n - 1].spans.size());
    for (size_t i = 0; i < spans.size(); ++i) EXPECT_TRUE(same_position(spans[i], expected[n - 1].spans[i]));
  }
  Output out;
  map.write_json(out, "m.mzn");
  std::string json(out.view());
  EXPECT_NE(json.find("\"sections\": [\n  {\"kind\": \"passage\", \"first\": 1, \"last\": 2},\n"
                      "  {\"kind\": \"constraint\", \"first\": 3, \"last\": 8},\n"
                      "  {\"kind\": \"generated\", \"first\": 9, \"last\": 10}],"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"lines\": [\n  [0], [0], [1], [1], [1], [1], [], [2], [0, 2], [0, 2]],"), std::string::npos)
      << json;
}

}  // namespace
}  // namespace brimsel
