#include "support/stack_guard.h"

namespace brimsel {

namespace detail {

constinit thread_local uintptr_t stack_limit = 0;

// Room kept free below the limit for the error's own unwinding and for
// frames between two checks.
constexpr size_t reserve = size_t{1} << 20;

void init_stack_limit() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  size_t assumed = size_t{8} << 20;
  stack_limit = here - (assumed - 2 * reserve);
}

}  // namespace detail

void register_stack(size_t size) {
  if (size == 0) {
    detail::stack_limit = 0;  // back to the assumed default on next use
    return;
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  detail::stack_limit = here - (size - 2 * detail::reserve);
}

}  // namespace brimsel
