// Guards every deep recursion of the compiler against running out of stack.
//
// Each thread finds the bounds of its own stack (the system reports them
// for the main thread and for every thread it started) and `check_stack`
// compares the current frame against a limit kept well above the bottom,
// stopping with a positioned error before the stack is exhausted: deeply
// nested input (or a cyclic term) becomes a message, never a crash. The
// room kept free grows with the stack, up to 2 MiB, so that small stacks
// (a low `ulimit -s`) are still of use. Each thread has a limit of its own.
//
// The stack the compiler runs on (`register_stack` with `ahead`) is also
// made resident ahead of the frames, a megabyte at a time, from the same
// check: a recursion 200,000 levels deep took a page fault for
// every few levels, and those faults cost it more than a fifth of its
// run. One call to the system per megabyte costs a small part of that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimsel {

// Defined by the reader, which owns positions and their errors.
class SourcePosition;

/// Finds the current thread's stack again, from its real bounds (`size`,
/// the bytes below the caller's frame, serves where the system cannot say;
/// 0 forgets the stack, to be found again on the next check). `advice`,
/// when given, says how to obtain a larger stack, and goes into the message
/// when this one runs out; it must live as long as the thread. With `ahead`
/// the stack is made resident ahead of the frames, for a thread that nests
/// deeply as a matter of course.
void register_stack(size_t size, const char* advice = nullptr, bool ahead = false);

/// Finds the current thread's stack and makes all of it that the guard
/// counts on resident at once. The main thread's stack grows on demand,
/// and under a limit on the address space the system may refuse it room
/// later, when the heap has taken what was left: a fault the guard cannot
/// turn into a message.
void claim_stack();

namespace detail {
// Constant-initialised: read directly, with no call to set it up first.
extern constinit thread_local uintptr_t stack_limit;
// The lowest address made resident ahead of the frames, at least
// stack_limit; a frame below it calls stack_below_mark.
extern constinit thread_local uintptr_t stack_mark;
// The usable size of the current thread's stack, and the advice above.
extern constinit thread_local size_t stack_size;
extern constinit thread_local const char* stack_advice;
void init_stack_limit();
/// A frame at `here` is below stack_mark: the error when it is below the
/// limit, else more of the stack made resident.
void stack_below_mark(const SourcePosition& pos, uintptr_t here);
/// Raises the positioned error for exhausted stack (defined in the reader).
[[noreturn]] void stack_exhausted(const SourcePosition& pos);
}  // namespace detail

inline void check_stack(const SourcePosition& pos) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (detail::stack_limit == 0) detail::init_stack_limit();
  if (here < detail::stack_mark) detail::stack_below_mark(pos, here);
}

}  // namespace brimsel
