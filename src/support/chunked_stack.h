// A stack read by position from the bottom, held in chunks of 16 KiB:
// growing never moves what it holds, so a stack of a million entries is
// never held twice while it is copied, and memory is touched only as the
// stack fills. 16 KiB is the size that the program's allocator serves from
// the memory that holds terms, marked for the system's large pages: a long
// stack takes few page faults, and the chunks of a stack that is done with
// are filled with terms afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/sizes.h"

namespace brimsel {

template <class T>
class ChunkedStack {
 public:
  ChunkedStack() = default;
  ChunkedStack(const ChunkedStack&) = delete;
  ChunkedStack& operator=(const ChunkedStack&) = delete;
  ~ChunkedStack() {
    clear();
    for (T* c : chunks_) ::operator delete(c);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return chunks_[i / chunk][i % chunk]; }
  const T& operator[](size_t i) const { return chunks_[i / chunk][i % chunk]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T v) {
    if (size_ == chunks_.size() * chunk) chunks_.push_back(static_cast<T*>(::operator new(chunk_bytes)));
    ::new (static_cast<void*>(&(*this)[size_])) T(std::move(v));
    ++size_;
  }
  void pop_back() { std::destroy_at(&(*this)[--size_]); }
  /// Destroys the elements; the chunks stay for reuse.
  void clear() {
    while (size_ > 0) pop_back();
  }

 private:
  static constexpr size_t chunk = chunk_bytes / sizeof(T);  // elements a chunk holds
  static_assert(chunk > 0 && alignof(T) <= alignof(std::max_align_t));
  std::vector<T*> chunks_;  // raw room for `chunk` elements each; the first size_ are made
  size_t size_ = 0;
};

/// A stack of plain values whose first N are held in place, the rest in
/// chunks as a ChunkedStack holds them: most walks are short and allocate
/// nothing, and a walk along a list of a million cells neither copies its
/// stack as it grows nor takes a page fault every few thousand cells.
template <class T, size_t N>
class SmallChunkedStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallChunkedStack() = default;
  SmallChunkedStack(const SmallChunkedStack&) = delete;
  SmallChunkedStack& operator=(const SmallChunkedStack&) = delete;
  ~SmallChunkedStack() {
    for (T* c : chunks_) ::operator delete(c);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return i < N ? near_[i] : chunks_[(i - N) / chunk][(i - N) % chunk]; }
  const T& operator[](size_t i) const { return i < N ? near_[i] : chunks_[(i - N) / chunk][(i - N) % chunk]; }

  void push_back(T v) {
    if (size_ < N) {
      near_[size_++] = v;
      return;
    }
    if (top_ == end_) next_chunk();
    *top_++ = v;
    ++size_;
  }

 private:
  static constexpr size_t chunk = chunk_bytes / sizeof(T);

  void next_chunk() {
    // Chunks are only taken while the stack grows: it is never popped.
    chunks_.push_back(static_cast<T*>(::operator new(chunk_bytes)));
    top_ = chunks_.back();
    end_ = top_ + chunk;
  }

  T near_[N];
  size_t size_ = 0;
  T* top_ = nullptr;  // the next free place in the newest chunk
  T* end_ = nullptr;
  std::vector<T*> chunks_;
};

}  // namespace brimsel
