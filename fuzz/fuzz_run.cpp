#include "fuzz_run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "support/stack_guard.h"

namespace brimsel::fuzz {

namespace {

struct Scratch {
  std::string input;
  std::string output;
  Scratch() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = std::string(dir && *dir ? dir : "/tmp") + "/brimsel-fuzz-" + std::to_string(getpid());
    input = base + ".plz";
    output = base + ".out";
  }
  ~Scratch() {
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// The compilation runs on a thread of its own with a stack much smaller than
// the program's, registered with the stack guard like the program does: the
// guard then stops runaway recursion (cyclic terms above all) after a
// fraction of a second instead of after filling gigabytes of stack, which
// would drown everything else in timeouts and out-of-memory reports.
constexpr size_t stack_size = size_t{64} << 20;

struct Call {
  const std::vector<std::string>* args;
  int status;
};

void* compile_thread(void* p) {
  auto* call = static_cast<Call*>(p);
  register_stack(stack_size);
  call->status = run(*call->args);
  return nullptr;
}

int run_on_thread(const std::vector<std::string>& args) {
  Call call{&args, 1};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stack_size) != 0 ||
      pthread_create(&thread, &attr, compile_thread, &call) != 0 || pthread_join(thread, nullptr) != 0)
    std::abort();
  pthread_attr_destroy(&attr);
  return call.status;
}

}  // namespace

void compile(const std::string& text, const std::vector<std::string>& options) {
  const Scratch& s = scratch();
  FILE* f = std::fopen(s.input.c_str(), "wb");
  if (!f) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();

  std::vector<std::string> args{"brimsel"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-o");
  args.push_back(s.output);
  args.push_back(s.input);
  int status = run_on_thread(args);
  // The compiler either succeeds or reports an error; anything else is a bug.
  if (status != 0 && status != 1) std::abort();
}

}  // namespace brimsel::fuzz
