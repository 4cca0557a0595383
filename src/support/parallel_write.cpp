#include "support/parallel_write.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/stack_guard.h"

namespace brimsel {

namespace {

using Write = std::function<void(Output&, size_t, size_t)>;

constexpr size_t slice_size = 1024;              // pieces a worker prints at a time
constexpr size_t min_slices = 4;                 // fewer are not worth a thread
constexpr size_t max_workers = 4;                // the calling thread's copying keeps up with these
constexpr size_t slots_per_worker = 2;           // slices printed ahead of the calling thread
constexpr size_t stack_size = size_t{64} << 20;  // reserved; touched only as deep terms need it

// The slices, the workers take them in order, and the buffers they print
// them into: a ring that the calling thread empties in order.
class Job {
 public:
  Job(size_t count, const Write& write, size_t slots)
      : count_(count), slices_((count + slice_size - 1) / slice_size), write_(write), slots_(slots) {}

  // A worker: prints the next slice nobody has taken while its buffer is free.
  void work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || taken_ == slices_ || taken_ < written_ + slots_.size(); });
        if (stopped_ || taken_ == slices_) return;
        i = taken_++;
      }
      Slot& slot = slots_[i % slots_.size()];
      State state = State::printed;
      try {
        write_(slot.text, begin(i), end(i));
      } catch (...) {
        state = State::failed;
      }
      {
        std::lock_guard lock(mutex_);
        slot.state = state;
      }
      ready_.notify_all();
    }
  }

  // The calling thread: writes the slices in order, printing again itself
  // any that failed on a worker.
  void write_all(Output& out) {
    for (size_t i = 0; i < slices_; ++i) {
      Slot& slot = slots_[i % slots_.size()];
      State state;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slot.state != State::pending; });
        state = slot.state;
      }
      if (state == State::printed) {
        out.put_long(slot.text.view());
      } else {
        write_(out, begin(i), end(i));
      }
      slot.text.clear();
      {
        std::lock_guard lock(mutex_);
        slot.state = State::pending;
        ++written_;
      }
      room_.notify_all();
    }
  }

  // Lets the workers go once their current slice is printed.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  enum class State { pending, printed, failed };
  struct Slot {
    Output text;
    State state = State::pending;
  };

  size_t begin(size_t i) const { return i * slice_size; }
  size_t end(size_t i) const { return std::min(count_, (i + 1) * slice_size); }

  const size_t count_;
  const size_t slices_;
  const Write& write_;
  std::vector<Slot> slots_;  // slice i prints into slot i % size
  std::mutex mutex_;
  std::condition_variable room_;   // a slot was emptied, or the job stopped
  std::condition_variable ready_;  // a slice was printed
  size_t taken_ = 0;               // slices handed to workers
  size_t written_ = 0;             // slices written by the calling thread
  bool stopped_ = false;
};

void* worker_main(void* job) {
  register_stack(stack_size);
  static_cast<Job*>(job)->work();
  return nullptr;
}

}  // namespace

void write_in_parallel(Output& out, size_t count, const Write& write) {
  size_t slices = (count + slice_size - 1) / slice_size;
  unsigned processors = std::thread::hardware_concurrency();
  size_t workers = std::min({max_workers, processors > 1 ? size_t{processors} - 1 : 0, slices});
  if (slices < min_slices || workers == 0) {
    write(out, 0, count);
    return;
  }
  Job job(count, write, workers * slots_per_worker);
  std::vector<pthread_t> threads;
  threads.reserve(workers);
  // However the writing ends, the workers are stopped and waited for
  // before the job they read goes.
  struct Joiner {
    Job& job;
    std::vector<pthread_t>& threads;
    ~Joiner() {
      job.stop();
      for (pthread_t t : threads) pthread_join(t, nullptr);
    }
  } joiner{job, threads};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  for (size_t w = 0; w < workers; ++w) {
    pthread_t t;
    if (pthread_create(&t, &attr, worker_main, &job) != 0) break;
    threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
  if (threads.empty()) {
    write(out, 0, count);
    return;
  }
  job.write_all(out);
}

}  // namespace brimsel
