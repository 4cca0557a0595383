// The program's operator new and delete for small objects.
//
// A compilation makes and drops millions of small objects besides terms:
// decision-tree nodes and their shared-pointer blocks, answer lists,
// vectors of children, hash-table nodes, strings. The general allocator
// spends a good part of a run on them (coalescing, bins, trimming). Here
// every request up to 512 bytes is served from one of 32 size classes
// (multiples of 16 bytes), each with a free list and a bump pointer into
// its own slice of one large reserved address range, so the size class of
// a pointer is its slice: freeing needs no header and no size. Larger
// requests, requests once a slice is full, and everything if the range
// cannot be reserved go to malloc. Memory given back is kept for reuse by
// its size class and returned to the system when the process ends.
//
// Free lists and bump chunks are per thread (the compiler works on one
// thread, but the program has two); only taking a fresh 64 KiB chunk from
// a slice is shared, with an atomic counter. The sanitizer builds leave
// this file out, so that their own allocator sees every object.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr size_t granule = 16;
constexpr size_t max_small = 512;
constexpr size_t classes = max_small / granule;         // class c holds (c + 1) * 16 bytes
constexpr size_t slice_size = size_t{2} << 30;          // address space per class
constexpr size_t region_size = slice_size * classes;    // 64 GiB, reserved, committed as touched
constexpr size_t chunk_size = size_t{64} << 10;         // what a thread takes from a slice at once

struct Region {
  std::atomic<char*> base{nullptr};
  std::atomic<bool> failed{false};
  std::atomic<size_t> used[classes] = {};  // bytes handed out from each slice
  std::mutex init;
};

Region region;

struct FreeNode {
  FreeNode* next;
};

// Per thread: plain arrays, zero-initialised, so access needs no guard.
thread_local FreeNode* free_lists[classes];
thread_local char* bump[classes];
thread_local char* bump_end[classes];

char* region_base() {
  char* base = region.base.load(std::memory_order_acquire);
  if (base || region.failed.load(std::memory_order_relaxed)) return base;
  std::lock_guard<std::mutex> lock(region.init);
  base = region.base.load(std::memory_order_relaxed);
  if (base || region.failed.load(std::memory_order_relaxed)) return base;
  void* p = mmap(nullptr, region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    region.failed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  base = static_cast<char*>(p);
  region.base.store(base, std::memory_order_release);
  return base;
}

void* allocate_from_chunk(size_t c) {
  char* base = region_base();
  if (!base) return nullptr;
  size_t offset = region.used[c].fetch_add(chunk_size, std::memory_order_relaxed);
  if (offset + chunk_size > slice_size) return nullptr;  // slice full: malloc from now on
  char* chunk = base + c * slice_size + offset;
  size_t size = (c + 1) * granule;
  bump[c] = chunk + size;
  // The last whole object of the chunk ends at or before its end.
  bump_end[c] = chunk + chunk_size - chunk_size % size;
  return chunk;
}

inline void* allocate(size_t size) {
  if (size == 0) size = 1;
  if (size <= max_small) {
    size_t c = (size - 1) / granule;
    if (FreeNode* n = free_lists[c]) {
      free_lists[c] = n->next;
      return n;
    }
    if (bump[c] != bump_end[c]) {
      char* p = bump[c];
      bump[c] = p + (c + 1) * granule;
      return p;
    }
    if (void* p = allocate_from_chunk(c)) return p;
  }
  return std::malloc(size);
}

inline void deallocate(void* p) {
  if (!p) return;
  auto address = reinterpret_cast<uintptr_t>(p);
  auto base = reinterpret_cast<uintptr_t>(region.base.load(std::memory_order_relaxed));
  if (base && address >= base && address - base < region_size) {
    size_t c = (address - base) / slice_size;
    auto* n = static_cast<FreeNode*>(p);
    n->next = free_lists[c];
    free_lists[c] = n;
    return;
  }
  std::free(p);
}

void* allocate_or_throw(size_t size) {
  for (;;) {
    if (void* p = allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(size_t size) { return allocate_or_throw(size); }
void* operator new[](size_t size) { return allocate_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, size_t) noexcept { deallocate(p); }
void operator delete[](void* p, size_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }
