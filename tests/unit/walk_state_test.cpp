// A run that stops with an error inside a deep term walk must leave no walk
// state behind: later runs in the same process (the fuzzers, the tests)
// walk deep terms again and must find none of the first run's terms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/driver.h"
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

}  // namespace
