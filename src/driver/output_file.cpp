#include "driver/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "reader/position.h"

namespace brimsel {

namespace {

// The temporary file an interrupt must remove, read by the signal handler:
// a lock-free pointer to a name that stays alive while it is set.
std::atomic<const char*> pending_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void on_interrupt(int signal) {
  // Only async-signal-safe calls here: unlink and _exit.
  if (const char* name = pending_temporary.load()) unlink(name);
  _exit(128 + signal);
}

[[noreturn]] void system_error(const std::string& name, int error) {
  fail(name + ": " + std::strerror(error ? error : EIO));
}

std::string directory_part(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// Creates a fresh temporary file beside `name`; returns its descriptor
// (and its name in `temporary`) or -1 with errno set. The name is set for
// the signal handler before the file exists, so that no interrupt can
// leave it behind; names carry the process id and a counter, so that
// runs never meet on one.
int create_temporary(const std::string& name, std::string& temporary) {
  std::string dir = directory_part(name);
  std::string base = name.substr(dir.size());
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    pending_temporary.store(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int error = errno;
    pending_temporary.store(nullptr);
    if (error != EEXIST) {
      temporary.clear();
      errno = error;
      return -1;
    }
  }
  temporary.clear();
  errno = EEXIST;
  return -1;
}

// Whether `name` stands for an open descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one): such a name is written through. A
// rename would put a regular file where the system's link stood, and the
// text would never reach the descriptor.
bool names_descriptor(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::string dir = directory_part(path);
    if (char* real = realpath(dir.empty() ? "." : dir.c_str(), nullptr)) {
      bool in_proc = std::strncmp(real, "/proc/", 6) == 0;
      std::free(real);
      if (in_proc) return true;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : dir + target;
  }
  return false;
}

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
  struct stat info;
  bool direct = (stat(name_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) || names_descriptor(name_);
  int fd = -1;
  if (!direct) {
    fd = create_temporary(name_, temporary_);
    // A directory that refuses new files may still hold a writable output:
    // that one is written in place, as there is no other way.
    if (fd < 0 && errno != EACCES && errno != EPERM) system_error(name_, errno);
  }
  if (fd < 0) {
    fd = open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) system_error(name_, errno);
  }
  stream_ = fdopen(fd, "w");
  if (!stream_) {
    int error = errno;
    close(fd);
    discard();
    system_error(name_, error);
  }
}

OutputFile::OutputFile(std::string name, FILE* stream) : name_(std::move(name)), stream_(stream), owned_(false) {}

OutputFile::~OutputFile() {
  if (stream_ && owned_) std::fclose(stream_);
  stream_ = nullptr;
  discard();
}

void OutputFile::discard() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  pending_temporary.store(nullptr);
  temporary_.clear();
}

void OutputFile::commit(int write_error) {
  errno = 0;
  if (std::fflush(stream_) != 0 && !write_error) write_error = errno ? errno : EIO;
  if (owned_) {
    FILE* f = stream_;
    stream_ = nullptr;
    if (std::fclose(f) != 0 && !write_error) write_error = errno ? errno : EIO;
  }
  if (write_error) system_error(name_, write_error);
  if (temporary_.empty()) return;
  if (rename(temporary_.c_str(), name_.c_str()) != 0) system_error(name_, errno);
  pending_temporary.store(nullptr);
  temporary_.clear();
}

void install_signal_handlers() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void report_out_of_memory() {
  static const char message[] = "out of memory\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  (void)written;  // nothing is left to tell when standard error fails too
}

void report_internal_error(const std::exception_ptr& e) {
  std::fflush(stdout);
  try {
    if (e) std::rethrow_exception(e);
    std::fputs("internal error: terminate called without an exception\n", stderr);
  } catch (const std::exception& escaped) {
    std::fprintf(stderr, "internal error: %s\n", escaped.what());
  } catch (...) {
    std::fputs("internal error: unknown exception\n", stderr);
  }
}

void install_terminate_handler() {
  std::set_terminate([] {
    if (const char* name = pending_temporary.load()) unlink(name);
    std::exception_ptr e = std::current_exception();
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      report_out_of_memory();
      _exit(1);
    } catch (...) {
    }
    report_internal_error(e);
    _exit(1);
  });
}

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Descriptors are handed out lowest first, so this one is fd; anything
    // else means /dev/null could not be opened, and there is nothing better.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace brimsel
