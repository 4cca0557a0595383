// A shared pointer with a plain reference count, for the nodes of decision
// trees and of item sequences.
//
// The compiler builds and drops millions of these on one thread. The
// standard shared pointer counts atomically as soon as the program has a
// second thread (the driver runs the compiler on a thread with a large
// stack), and each copy then costs a locked instruction.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "reader/run_state.h"

namespace brimsel {

namespace detail {
// One box per object, shared by Shared<T> and Shared<const T>. Boxes come
// from the term pool, whose size classes are 8 bytes apart.
template <class M>
struct SharedBox {
  template <class... A>
  explicit SharedBox(A&&... a) : value(std::forward<A>(a)...) {}
  static void* operator new(size_t size) { return run_state().pool.allocate(size); }
  static void operator delete(void* p, size_t size) { run_state().pool.deallocate(p, size); }
  size_t refs = 1;
  M value;
};
}  // namespace detail

/// Where the count of a shared object lives. By default a box holds the
/// object and its count; a type with room for a count of its own
/// specializes this to be its own box.
template <class M>
struct SharedTraits {
  using Box = detail::SharedBox<M>;
  template <class... A>
  static Box* make(A&&... a) {
    return new Box(std::forward<A>(a)...);
  }
  static M* value(Box* b) { return &b->value; }
  static void retain(Box* b) { ++b->refs; }
  /// True when the last reference is gone.
  static bool release(Box* b) { return --b->refs == 0; }
  static size_t count(const Box* b) { return b->refs; }
  static void destroy(Box* b) { delete b; }
};

template <class T>
class Shared {
  using Traits = SharedTraits<std::remove_const_t<T>>;
  using Box = typename Traits::Box;

 public:
  Shared() = default;
  Shared(std::nullptr_t) {}
  Shared(const Shared& o) : box_(o.box_) { retain(); }
  Shared(Shared&& o) noexcept : box_(std::exchange(o.box_, nullptr)) {}
  /// From a pointer to the mutable type: Shared<const T> from Shared<T>.
  template <class U, class = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, U> && !std::is_same_v<T, U>>>
  Shared(Shared<U> o) : box_(std::exchange(o.box_, nullptr)) {}
  Shared& operator=(Shared o) noexcept {
    std::swap(box_, o.box_);
    return *this;
  }
  ~Shared() { release(); }

  template <class... A>
  static Shared make(A&&... a) {
    Shared s;
    s.box_ = Traits::make(std::forward<A>(a)...);
    return s;
  }

  T* get() const { return box_ ? Traits::value(box_) : nullptr; }
  T* operator->() const { return Traits::value(box_); }
  T& operator*() const { return *Traits::value(box_); }
  explicit operator bool() const { return box_ != nullptr; }
  size_t use_count() const { return box_ ? Traits::count(box_) : 0; }
  void reset() { Shared().swap(*this); }
  void swap(Shared& o) noexcept { std::swap(box_, o.box_); }

  friend bool operator==(const Shared& a, const Shared& b) { return a.box_ == b.box_; }
  friend bool operator==(const Shared& a, std::nullptr_t) { return a.box_ == nullptr; }

 private:
  template <class>
  friend class Shared;

  void retain() const {
    if (box_) Traits::retain(box_);
  }
  void release() {
    if (box_ && Traits::release(box_)) Traits::destroy(box_);
    box_ = nullptr;
  }

  Box* box_ = nullptr;
};

template <class T, class... A>
Shared<T> make_shared_node(A&&... a) {
  return Shared<T>::make(std::forward<A>(a)...);
}

}  // namespace brimsel
