// What a piece of test code raised: the system's positioned error, its
// failure with a message only, or nothing. The test helpers that expect
// one or the other, or describe whichever came, are built on this one
// catcher.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "reader/position.h"

namespace brimsel {
namespace {

struct Raised {
  std::optional<SourceError> error;
  std::optional<std::string> failure;
};

inline Raised raised_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const SourceError& e) {
    return Raised{e, std::nullopt};
  } catch (const Failure& e) {
    return Raised{std::nullopt, e.message};
  }
  return Raised{};
}

/// The positioned error raised by `f`; a test failure when there is none.
inline SourceError expect_positioned_error(const std::function<void()>& f) {
  Raised r = raised_by(f);
  if (r.error) return *r.error;
  if (r.failure) {
    ADD_FAILURE() << "expected a positioned error, got the failure: " << *r.failure;
  } else {
    ADD_FAILURE() << "expected a positioned error, got none";
  }
  return SourceError{empty_position(), ""};
}

/// The message of the failure raised by `f`; a test failure when there is none.
inline std::string expect_failure(const std::function<void()>& f) {
  Raised r = raised_by(f);
  if (r.failure) return *r.failure;
  if (r.error) {
    ADD_FAILURE() << "expected a failure, got the positioned error: " << format_error(*r.error);
  } else {
    ADD_FAILURE() << "expected a failure, got none";
  }
  return "";
}

}  // namespace
}  // namespace brimsel
