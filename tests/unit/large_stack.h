// Runs test code on a thread with a large stack, as the driver runs the
// compiler.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <exception>
#include <functional>

#include <gtest/gtest.h>

#include "support/stack_guard.h"

namespace brimsel {
namespace {

/// Runs `f` on a thread with a large stack registered with the stack guard,
/// the way the driver runs the compiler; exceptions reach the caller.
void on_large_stack(const std::function<void()>& f) {
  struct Call {
    const std::function<void()>* f;
    size_t size;
    std::exception_ptr error;
  };
  const size_t size = size_t{2} << 30;  // reserved, touched only as needed
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  Call call{&f, size, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack, size), 0);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* c = static_cast<Call*>(p);
    register_stack(c->size);
    try {
      (*c->f)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(stack, size);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace
}  // namespace brimsel
