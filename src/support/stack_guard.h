// Guards every deep recursion of the compiler against running out of stack.
//
// The driver runs the compilation on a thread with a large stack and records
// where that stack ends; `check_stack` compares the current frame against it
// and stops with a positioned error well before the stack is exhausted, so
// deeply nested input (or a cyclic term) becomes a message, never a crash.
// Threads that never registered a stack (unit tests) assume the usual 8 MiB.
// Each thread has a limit of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimsel {

// Defined by the reader, which owns positions and their errors.
class SourcePosition;

/// Records the current thread's stack: `size` bytes below the caller's frame
/// (0 forgets it again).
void register_stack(size_t size);

namespace detail {
// Constant-initialised: read directly, with no call to set it up first.
extern constinit thread_local uintptr_t stack_limit;
void init_stack_limit();
/// Raises the positioned error for exhausted stack (defined in the reader).
[[noreturn]] void stack_exhausted(const SourcePosition& pos);
}  // namespace detail

inline void check_stack(const SourcePosition& pos) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (detail::stack_limit == 0) detail::init_stack_limit();
  if (here < detail::stack_limit) detail::stack_exhausted(pos);
}

}  // namespace brimsel
