#include "support/stack_guard.h"

#include <pthread.h>

#include <algorithm>

namespace brimsel {

namespace detail {

constinit thread_local uintptr_t stack_limit = 0;
constinit thread_local size_t stack_size = 0;
constinit thread_local const char* stack_advice = nullptr;

namespace {

// Room kept free below the limit for the error's own unwinding and for
// frames between two checks: twice this, an eighth of the stack at most.
size_t reserve_for(size_t size) { return std::clamp(size / 16, size_t{8} << 10, size_t{1} << 20); }

// Sets the limit for a stack whose lowest usable address is `low`, seen
// from the frame `here`.
void set_limit(uintptr_t low, uintptr_t here) {
  size_t size = here > low ? here - low : 0;
  size_t keep = 2 * reserve_for(size);
  stack_size = size > keep ? size - keep : 0;
  stack_limit = low + keep;
}

// The lowest address of the current thread's stack, 0 when unknown.
uintptr_t stack_bottom() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* address = nullptr;
  size_t size = 0;
  size_t guard = 0;
  int got = pthread_attr_getstack(&attr, &address, &size);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  if (got != 0 || size == 0) return 0;
  return reinterpret_cast<uintptr_t>(address) + guard;
}

}  // namespace

void init_stack_limit() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = stack_bottom();
  // Without the system's word, the usual 8 MiB.
  if (low == 0 || low >= here) low = here - (size_t{8} << 20);
  set_limit(low, here);
}

}  // namespace detail

void register_stack(size_t size, const char* advice) {
  detail::stack_advice = advice;
  if (size == 0) {
    detail::stack_limit = 0;  // found again on next use
    return;
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = detail::stack_bottom();
  if (low == 0 || low >= here) low = here - std::min<uintptr_t>(size, here);
  detail::set_limit(low, here);
}

}  // namespace brimsel
