#include "fuzz_run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "driver/driver.h"
#include "support/stack_guard.h"

namespace brimsel::fuzz {

namespace {

struct Scratch {
  std::string input;
  std::string output;
  std::string streams[2];  // what the compiler prints, when it is captured
  Scratch() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = std::string(dir && *dir ? dir : "/tmp") + "/brimsel-fuzz-" + std::to_string(getpid());
    input = base + ".plz";
    output = base + ".out";
    streams[0] = base + ".stdout";
    streams[1] = base + ".stderr";
  }
  ~Scratch() {
    for (const std::string* f : {&input, &output, &streams[0], &streams[1]}) std::remove(f->c_str());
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

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int compile(const std::string& text, const std::vector<std::string>& options) {
  const Scratch& s = scratch();
  FILE* f = std::fopen(s.input.c_str(), "wb");
  if (!f) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();

  // A two-hundredth of the evaluation budget: runaway programs stop within
  // a second or two, though the sanitizers make every step ten times
  // slower, and the fuzzer spends its time on new inputs.
  std::vector<std::string> args{"brimsel", "--max-steps", "500000"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-o");
  args.push_back(s.output);
  args.push_back(s.input);
  int status = run_on_thread(args);
  // The compiler either succeeds or reports an error; anything else is a bug.
  if (status != 0 && status != 1) std::abort();
  return status;
}

Outcome compile_captured(const std::string& text, const std::vector<std::string>& options) {
  const Scratch& s = scratch();
  std::remove(s.output.c_str());
  // Standard output and error go to files of their own while it runs.
  std::fflush(stdout);
  std::fflush(stderr);
  int saved[2];
  for (int fd = 1; fd <= 2; ++fd) {
    FILE* f = std::fopen(s.streams[fd - 1].c_str(), "wb");
    if (!f) std::abort();
    saved[fd - 1] = dup(fd);
    if (saved[fd - 1] < 0 || dup2(fileno(f), fd) < 0) std::abort();
    std::fclose(f);
  }
  Outcome outcome;
  outcome.status = compile(text, options);
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 1; fd <= 2; ++fd) {
    if (dup2(saved[fd - 1], fd) < 0) std::abort();
    close(saved[fd - 1]);
  }
  outcome.standard_output = contents(s.streams[0]);
  outcome.standard_error = contents(s.streams[1]);
  outcome.output = contents(s.output);
  return outcome;
}

}  // namespace brimsel::fuzz
