#include "support/stack_guard.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace brimsel {

namespace detail {

constinit thread_local uintptr_t stack_limit = 0;
constinit thread_local uintptr_t stack_mark = 0;
constinit thread_local size_t stack_size = 0;
constinit thread_local const char* stack_advice = nullptr;

namespace {

// Room kept free below the limit for the error's own unwinding and for
// frames between two checks: twice this, an eighth of the stack at most.
size_t reserve_for(size_t size) { return std::clamp(size / 16, size_t{8} << 10, size_t{1} << 20); }

// The lowest address the current thread's limit was set from.
thread_local uintptr_t stack_low = 0;
// Whether the current thread's stack is made resident ahead of its frames.
thread_local bool stack_populated = false;

// How much of the stack is made resident at a time.
constexpr uintptr_t populate_step = uintptr_t{1} << 20;
constexpr uintptr_t page = 4096;

// Sets the limit for a stack whose lowest usable address is `low`, seen
// from the frame `here`.
void set_limit(uintptr_t low, uintptr_t here) {
  stack_low = low;
  size_t size = here > low ? here - low : 0;
  size_t keep = 2 * reserve_for(size);
  stack_size = size > keep ? size - keep : 0;
  stack_limit = low + keep;
  // With populating, the first check makes the first step resident.
  stack_mark = stack_populated ? std::max(stack_limit, here & ~(page - 1)) : stack_limit;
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

void stack_below_mark(const SourcePosition& pos, uintptr_t here) {
  if (here < stack_limit) stack_exhausted(pos);
  uintptr_t to = here - std::min(here - stack_limit, populate_step);
  to &= ~(page - 1);
  to = std::max(to, stack_limit & ~(page - 1));
  // The pages keep what they hold, so the frames already there are safe.
  // A system that cannot populate (before Linux 5.14) faults them in one
  // by one, as without this.
  if (to >= stack_mark || madvise(reinterpret_cast<void*>(to), stack_mark - to, MADV_POPULATE_WRITE) != 0) {
    stack_populated = false;
    stack_mark = stack_limit;
    return;
  }
  stack_mark = std::max(to, stack_limit);
}

void init_stack_limit() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = stack_bottom();
  // Without the system's word, the usual 8 MiB.
  if (low == 0 || low >= here) low = here - (size_t{8} << 20);
  // The main thread's stack grows on demand, and only while the address
  // space has room: under a limit on it (ulimit -v), a sixteenth at most.
  struct rlimit limit;
  if (getpid() == static_cast<pid_t>(syscall(SYS_gettid)) && getrlimit(RLIMIT_AS, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY && here - low > limit.rlim_cur / 16)
    low = here - limit.rlim_cur / 16;
  set_limit(low, here);
}

// Touches every page from below the caller's frame down to `low`.
__attribute__((noinline)) void touch_down_to(uintptr_t low) {
  for (;;) {
    auto* page = static_cast<volatile char*>(__builtin_alloca(4096));
    page[0] = 0;
    if (reinterpret_cast<uintptr_t>(page) <= low + 4096) return;
  }
}

}  // namespace detail

void claim_stack() {
  detail::init_stack_limit();
  // The whole stack the guard counts on, but for a page or two.
  detail::touch_down_to(detail::stack_low + 2 * 4096);
}

void register_stack(size_t size, const char* advice, bool ahead) {
  detail::stack_advice = advice;
  if (size == 0) {
    detail::stack_limit = 0;  // found again on next use
    detail::stack_mark = 0;
    detail::stack_populated = false;
    return;
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = detail::stack_bottom();
  if (low == 0 || low >= here) low = here - std::min<uintptr_t>(size, here);
  detail::stack_populated = ahead;
  detail::set_limit(low, here);
}

}  // namespace brimsel
