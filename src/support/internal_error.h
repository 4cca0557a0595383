// Faults of the compiler itself: a state that no input can bring about.
//
// Such a check stays in release builds, which define NDEBUG and so lose
// every `assert`: `internal_error` throws an `InternalError`, which no
// handler for the program's own errors catches, and the driver reports it
// as "internal error: ..." with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace brimsel {

struct InternalError : std::logic_error {
  using std::logic_error::logic_error;
};

/// Stops the run: `what` names the invariant that does not hold.
[[noreturn]] void internal_error(const std::string& what);

}  // namespace brimsel
