// A vector that keeps its first few elements inline, for the argument lists
// built on every evaluation step: most have a handful of elements, and a
// heap allocation each would cost more than the step itself.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace brimsel {

template <class T, size_t N>
class SmallVector {
 public:
  void push_back(T v) {
    if (heap_.empty() && size_ < N) {
      inline_[size_++] = std::move(v);
      return;
    }
    if (heap_.empty()) {
      heap_.reserve(2 * N);
      for (size_t i = 0; i < size_; ++i) heap_.push_back(std::move(inline_[i]));
    }
    heap_.push_back(std::move(v));
    ++size_;
  }
  void pop_back() {
    --size_;
    if (heap_.empty()) {
      inline_[size_] = T();
    } else {
      heap_.pop_back();
    }
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const T* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  operator std::span<const T>() const { return {data(), size_}; }

 private:
  T inline_[N];
  std::vector<T> heap_;
  size_t size_ = 0;
};

}  // namespace brimsel
