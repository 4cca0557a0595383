// Runs in one process (the fuzzers, the tests) share nothing. A run that
// stops with an error inside a deep term walk must leave no walk state
// behind: later runs walk deep terms again and must find none of the first
// run's terms. Each Context is a run with names, file names, positions and
// term nodes of its own, and the one before it is current again once it
// goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "terms/context.h"
#include "terms/value.h"
#include "large_stack.h"

namespace {

int compile(const std::string& program) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "brimsel-walk-state";
  std::filesystem::create_directories(dir);
  std::filesystem::path in = dir / "p.plz";
  std::ofstream(in) << program;
  return brimsel::run({"brimsel", "-o", (dir / "p.mzn").string(), in.string()});
}

TEST(WalkState, ErrorsInDeepWalksDoNotLeakIntoLaterRuns) {
  const std::string cyclic = ":- X = f(X), Y = f(Y), X = Y.\n";
  // A term x + x + ... deep enough for the walks to check it for cycles.
  std::string deep = "var 0..9: x;\n:- E = x";
  for (int i = 0; i < 6000; ++i) deep += " + x";
  deep += ", E >= 0.\n";
  // On a large stack, as the program runs, so that the walks get deep
  // enough to check for cycles even in a sanitizer build.
  brimsel::on_large_stack([&] {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(compile(cyclic), 1);
      EXPECT_EQ(brimsel::TermWalk::active_depth(), 0u);
      EXPECT_EQ(compile(deep), 0);
      EXPECT_EQ(brimsel::TermWalk::active_depth(), 0u);
    }
  });
}

TEST(RunState, EachContextIsARunOfItsOwn) {
  using namespace brimsel;
  // Spans of several lines from columns past those a packed position
  // holds: kept in the run's table.
  const Point far{1, 5000}, farther{3, 6000}, next_line{4, 1};
  Context outer;
  Symbol alpha = intern("alpha");
  Symbol beta = intern("beta");
  const std::string* outer_file = intern_file_name("outer.plz");
  uint32_t outer_number = file_number_of(outer_file);
  SourcePosition outer_far(outer_file, far, next_line);
  Term outer_term = Term::make_compound(beta, {Term::make_int(1, outer_far)}, outer_far);
  size_t outer_blocks = outer.run.pool.blocks();
  {
    Context inner;
    // Fresh tables: the first name and the first file get the first
    // numbers, as in the outer run.
    EXPECT_EQ(intern("beta"), alpha);
    EXPECT_EQ(file_number_of(intern_file_name("inner.plz")), outer_number);
    SourcePosition inner_far(intern_file_name("inner.plz"), farther, next_line);
    EXPECT_EQ(inner_far.word(), outer_far.word());
    EXPECT_EQ(*inner_far.file(), "inner.plz");
    EXPECT_EQ(inner_far.start().column, 6000);
    std::vector<Term> many;
    for (int i = 0; i < 10000; ++i)
      many.push_back(Term::make_compound(intern("beta"), {Term::make_int(i, inner_far)}, inner_far));
    EXPECT_GT(inner.run.pool.blocks(), 0u);
    EXPECT_EQ(outer.run.pool.blocks(), outer_blocks);
  }
  // The outer run is current again, as it was.
  EXPECT_EQ(intern("beta"), beta);
  EXPECT_EQ(symbol_name(outer_term.name()), "beta");
  EXPECT_EQ(*outer_term.pos().file(), "outer.plz");
  EXPECT_EQ(outer_term.pos().start().column, 5000);
}

}  // namespace
