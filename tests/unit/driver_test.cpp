// The driver's last line of defence: an exception that escapes the
// compilation is a fault of the compiler, reported as an internal error.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "driver/driver.h"

namespace {

TEST(Driver, EscapedExceptionsAreInternalErrorsWithStatusOne) {
  struct Case {
    std::function<int()> body;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::logic_error("no clause list"); }, "internal error: no clause list\n"},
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

}  // namespace
