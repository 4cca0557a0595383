// The driver's last line of defence: an exception that escapes the
// compilation is a fault of the compiler, reported as an internal error.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "driver/driver.h"
#include "driver/output_file.h"
#include "support/internal_error.h"

namespace {

TEST(Driver, EscapedExceptionsAreInternalErrorsWithStatusOne) {
  struct Case {
    std::function<int()> body;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::logic_error("no clause list"); }, "internal error: no clause list\n"},
      {[]() -> int { brimsel::internal_error("a built syntax node without its term"); },
       "internal error: a built syntax node without its term\n"},
      {[]() -> int { throw 42; }, "internal error: unknown exception\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    int status = brimsel::guarded(c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(brimsel::guarded([] { return 2; }), 2);
}

// Where nothing can catch it (here a function that throws nothing), an
// exception still ends the run with the report and status 1, not an abort.
void throws_through_noexcept() noexcept { brimsel::internal_error("file name not interned"); }

TEST(DriverDeathTest, ExceptionsNoHandlerCatchesAreInternalErrorsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        brimsel::install_terminate_handler();
        throws_through_noexcept();
      },
      testing::ExitedWithCode(1), "^internal error: file name not interned\n$");
}

}  // namespace
