// Runs test code on a thread with a large stack, as the driver runs the
// compiler.
#pragma once

#include <exception>
#include <functional>

#include <gtest/gtest.h>

#include "driver/driver.h"

namespace brimsel {
namespace {

/// Runs `f` on a thread with a large stack registered with the stack guard,
/// the driver's own; exceptions reach the caller.
void on_large_stack(const std::function<void()>& f) {
  std::exception_ptr error;
  ASSERT_TRUE(run_on_large_stack([&] {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  }));
  if (error) std::rethrow_exception(error);
}

}  // namespace
}  // namespace brimsel
