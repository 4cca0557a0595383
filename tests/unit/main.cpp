// The unit tests' main: every test runs as a run of its own, with fresh
// names, file names and term nodes, as the compiler's own runs do. A test
// that makes a Context has that Context's state while it lives.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "reader/run_state.h"

namespace {

class FreshRunPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    state_ = std::make_unique<brimsel::RunState>();
    scope_.emplace(state_.get());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    scope_.reset();
    state_.reset();
  }

  std::unique_ptr<brimsel::RunState> state_;
  std::optional<brimsel::RunScope> scope_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRunPerTest);
  return RUN_ALL_TESTS();
}
