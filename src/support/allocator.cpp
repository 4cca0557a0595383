// The program's operator new and delete for small objects.
//
// A compilation makes and drops millions of small objects besides terms:
// decision-tree nodes and their shared-pointer blocks, answer lists,
// vectors of children, hash-table nodes, strings. The general allocator
// spends a good part of a run on them (coalescing, bins, trimming). Here
// every request up to 512 bytes is served from one of 32 size classes
// (multiples of 16 bytes), each with a free list and a bump pointer into
// chunks of 16 KiB cut from one large reserved address range. A request
// of a chunk's size (the term pool takes its memory so) is served by a
// chunk of its own. A table keeps the size class of each chunk, so freeing
// needs no header and no size. Other requests, requests once the range is
// full, and everything if the range cannot be reserved go to malloc.
// Memory given back is kept for reuse by its size class and returned to
// the system when the process ends.
//
// The range is marked for the system's large pages: a run that makes tens
// of megabytes of such objects then takes a page fault every 2 MiB instead
// of every 4 KiB. Since the classes share the range, that costs one
// partly used large page and the unused rest of each class's newest chunk,
// not a large page per class. Blocks from malloc large enough to hold a
// large page are marked too.
//
// Free lists and bump chunks are per thread (the compiler works on one
// thread, but the model is printed on several); only taking a fresh chunk
// from the range is shared, with an atomic counter. The sanitizer builds
// leave this file out, so that their own allocator sees every object.
//
// The system clears each page before it maps it, and a large page takes a
// while: on a busy machine, as much as a tenth of a run. A thread of its
// own (start_prefaulting) therefore keeps the range resident one large
// page ahead of the one being filled, so that the clearing overlaps the
// compiler's work instead of stopping it every 2 MiB. That costs at most
// those 2 MiB of resident memory more.
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "support/sizes.h"

namespace {

constexpr size_t granule = 16;
constexpr size_t max_small = 512;
constexpr size_t classes = max_small / granule;   // class c holds (c + 1) * 16 bytes
constexpr size_t region_size = size_t{64} << 30;  // reserved, committed as touched
using brimsel::chunk_shift;
constexpr size_t chunk_size = brimsel::chunk_bytes;  // what a thread takes from the range at once
constexpr size_t chunks = region_size / chunk_size;
constexpr size_t large_page = size_t{2} << 20;

struct Region {
  std::atomic<char*> base{nullptr};
  std::atomic<bool> failed{false};
  std::atomic<size_t> used{0};  // bytes handed out from the range
  std::mutex init;
};

Region region;
// The size class of each chunk handed out. A chunk's entry is written
// before any object of it is handed out, by the thread that takes it; an
// object reaches another thread only through a synchronisation of theirs.
// Untouched parts of the table take no memory.
uint8_t chunk_class[chunks];

struct FreeNode {
  FreeNode* next;
};

// Per thread: plain arrays, zero-initialised, so access needs no guard.
thread_local FreeNode* free_lists[classes];
thread_local char* bump[classes];
thread_local char* bump_end[classes];
thread_local FreeNode* free_chunks;  // chunks handed out whole, given back

// The class of a chunk handed out whole.
constexpr uint8_t whole_chunk = classes;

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
  madvise(base, region_size, MADV_HUGEPAGE);  // a hint: without it, small pages
  region.base.store(base, std::memory_order_release);
  return base;
}

// A fresh chunk of the range, of class c; none once the range is full.
char* new_chunk(uint8_t c) {
  char* base = region_base();
  if (!base) return nullptr;
  size_t offset = region.used.fetch_add(chunk_size, std::memory_order_relaxed);
  if (offset + chunk_size > region_size) return nullptr;  // range full: malloc from now on
  chunk_class[offset >> chunk_shift] = c;
  return base + offset;
}

void* allocate_from_chunk(size_t c) {
  char* chunk = new_chunk(static_cast<uint8_t>(c));
  if (!chunk) return nullptr;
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
  } else if (size == chunk_size) {
    if (FreeNode* n = free_chunks) {
      free_chunks = n->next;
      return n;
    }
    if (void* p = new_chunk(whole_chunk)) return p;
  }
  void* p = std::malloc(size);
  // The C library maps a block this large on its own: its whole large
  // pages are marked.
  if (p && size >= large_page) {
    auto start = (reinterpret_cast<uintptr_t>(p) + large_page - 1) & ~(large_page - 1);
    auto end = (reinterpret_cast<uintptr_t>(p) + size) & ~(large_page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  return p;
}

inline void deallocate(void* p) {
  if (!p) return;
  auto address = reinterpret_cast<uintptr_t>(p);
  auto base = reinterpret_cast<uintptr_t>(region.base.load(std::memory_order_relaxed));
  if (base && address >= base && address - base < region_size) {
    size_t c = chunk_class[(address - base) >> chunk_shift];
    auto* n = static_cast<FreeNode*>(p);
    if (c == whole_chunk) {
      n->next = free_chunks;
      free_chunks = n;
      return;
    }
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

// Keeps the range resident up to the end of the large page after the one
// in use, looking every 200 microseconds. Populating leaves what a page
// holds as it is, so pages the compiler is already using are safe. Stops
// when the system cannot populate (before Linux 5.14) or the range is full.
void* prefault_ahead(void*) {
  char* base = region_base();
  if (!base) return nullptr;
  size_t ready = 0;  // bytes from base made resident
  for (;;) {
    size_t used = region.used.load(std::memory_order_relaxed);
    size_t want = (used / large_page + 2) * large_page;
    if (want > region_size) return nullptr;
    if (ready < want) {
      if (madvise(base + ready, want - ready, MADV_POPULATE_WRITE) != 0) return nullptr;
      ready = want;
    }
    timespec pause{0, 200 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

namespace brimsel {

void start_prefaulting() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, size_t{64} << 10);
  pthread_t thread;
  pthread_create(&thread, &attr, prefault_ahead, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace brimsel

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
