#include "driver/driver.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>

#include "driver/output_file.h"
#include "model/program_checks.h"
#include "model/writer.h"
#include "support/stack_guard.h"

// Defined only in a build instrumented for profile-guided optimisation.
extern "C" void __gcov_dump() __attribute__((weak));

namespace brimsel {

namespace {

const char* const usage_line = "brimsel [FILES]";

struct OptionHelp {
  const char* name;
  const char* argument;
  const char* help;
};

const OptionHelp options[] = {
    {"-g", nullptr, "debug"},
    {"-t", nullptr, "output tree"},
    {"-o", "<file>", "set output filename"},
    {"-O", "<prefix>", "add prefix to search paths"},
    {"-I", "<dir>", "add search path"},
    {"-d", "<n>", "maximum depth of nested predicate calls (default 1500000)"},
    {"-w", nullptr, "suppress warnings"},
    {"-Werror", nullptr, "make warnings errors"},
    {"--color", "=auto|always|never", "colour diagnostics (default auto: on a terminal, unless NO_COLOR is set)"},
};

std::string usage() {
  std::string text = std::string(usage_line) + "\n";
  for (const OptionHelp& o : options) {
    text += std::string("  ") + o.name;
    if (o.argument) text += std::string(o.argument[0] == '=' ? "" : " ") + o.argument;
    text += std::string(" ") + o.help + "\n";
  }
  text += "  -help  Display this list of options\n  --help  Display this list of options\n";
  return text;
}

struct Settings {
  std::deque<std::string> files;  // in command-line order
  std::optional<std::string> output;
  bool tree = false;
  enum class Colour { automatic, always, never } colour = Colour::automatic;
};

// The output file: the first input with its extension replaced.
std::string output_name(const Settings& settings) {
  if (settings.output) return *settings.output;
  const std::string& first = settings.files.front();
  size_t slash = first.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = first.rfind('.');
  std::string stem = (dot != std::string::npos && dot >= start) ? first.substr(0, dot) : first;
  return stem + (settings.tree ? ".inc" : ".mzn");
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> start_search_path(const std::string& program) {
  std::vector<std::string> path;
  if (const char* env = std::getenv("BRIMSELPATH")) {
    std::string value = env;
    size_t from = 0;
    for (;;) {
      size_t colon = value.find(':', from);
      path.push_back(value.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  path.push_back(join_path(directory_of(program), "lib"));
  return path;
}

// Returns a status to exit with when the command line ends the run early.
std::optional<int> parse_command_line(const std::vector<std::string>& args, Settings& settings, Context& ctx) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-help" || a == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    if (a.size() < 2 || a[0] != '-') {
      settings.files.push_back(a);
      continue;
    }
    if (a == "-g") {
      ctx.trace = true;
      continue;
    }
    if (a == "-t") {
      settings.tree = true;
      continue;
    }
    if (a == "-w" || a == "-Werror") {
      ctx.diagnostics.warnings = a == "-w" ? Diagnostics::WarningMode::silence : Diagnostics::WarningMode::error;
      continue;
    }
    if (a.starts_with("--color=")) {
      std::string when = a.substr(8);
      if (when == "auto" || when == "always" || when == "never") {
        settings.colour = when == "auto"     ? Settings::Colour::automatic
                          : when == "always" ? Settings::Colour::always
                                             : Settings::Colour::never;
        continue;
      }
      std::fprintf(stderr, "%s: wrong argument `%s'; option `--color' expects auto, always or never.\n%s",
                   args[0].c_str(), when.c_str(), usage().c_str());
      return 2;
    }
    if (a == "-o" || a == "-O" || a == "-I" || a == "-d") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "%s: option `%s' needs an argument.\n%s", args[0].c_str(), a.c_str(), usage().c_str());
        return 2;
      }
      const std::string& value = args[++i];
      if (a == "-o") {
        settings.output = value;
      } else if (a == "-O") {
        ctx.search.prefix_list.insert(ctx.search.prefix_list.begin(), value);
      } else if (a == "-I") {
        ctx.search.search_path.insert(ctx.search.search_path.begin(), value);
      } else {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno || value[0] == '-' || n == 0) {
          std::fprintf(stderr, "%s: wrong argument `%s'; option `-d' expects a positive integer.\n%s",
                       args[0].c_str(), value.c_str(), usage().c_str());
          return 2;
        }
        ctx.max_depth = static_cast<size_t>(n);
      }
      continue;
    }
    std::fprintf(stderr, "%s: unknown option `%s'.\n%s", args[0].c_str(), a.c_str(), usage().c_str());
    return 2;
  }
  return std::nullopt;
}

// The output must not replace a file the run read: a program, an included
// file, or a model given as input under its own default output name.
void check_output_is_not_read(const std::string& out_name, const std::vector<FileIdentity>& read) {
  struct stat info;
  if (stat(out_name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  for (const FileIdentity& f : read) {
    if (f.device == static_cast<uint64_t>(info.st_dev) && f.inode == static_cast<uint64_t>(info.st_ino))
      fail("output file `" + out_name + "' is the file `" + f.name +
           "' that this run reads; name another output file with -o");
  }
}

void report(Output& err, const std::string& message) {
  err.put(message);
  err.put('\n');
  err.flush();
}

// Diagnostics go through the trace's buffer, so that they keep their place
// among its lines. On a terminal each shows its source line, and colour
// follows --color and NO_COLOR.
void set_diagnostic_format(Context& ctx, Output& standard_error, Settings::Colour colour) {
  bool terminal = isatty(STDERR_FILENO) == 1;
  const char* no_colour = std::getenv("NO_COLOR");
  TextFormat::Style style;
  style.source_lines = terminal;
  style.colour = colour == Settings::Colour::always ||
                 (colour == Settings::Colour::automatic && terminal && !(no_colour && *no_colour));
  ctx.diagnostics.set_format(std::make_unique<TextFormat>(
      [&standard_error](std::string_view text) {
        standard_error.put(text);
        standard_error.flush();
      },
      style));
}

}  // namespace

int run(const std::vector<std::string>& args, bool exit_at_once) {
  SyntaxArena arena;  // everything read in this run, dropped with it
  SyntaxArena::Scope scope(arena);
  Context ctx;
  Output standard_output(stdout);
  Output standard_error(stderr);
  ctx.standard_output = &standard_output;
  ctx.standard_error = &standard_error;
  ctx.search.search_path = start_search_path(args.empty() ? "brimsel" : args[0]);
  ctx.search.prefix_list = {"."};

  Settings settings;
  if (std::optional<int> status = parse_command_line(args, settings, ctx)) return *status;
  set_diagnostic_format(ctx, standard_error, settings.colour);

  // Destroyed before an error is reported: a temporary output is removed.
  std::optional<OutputFile> output;
  try {
    if (settings.files.empty()) fail("No file to compile");
    std::string out_name = output_name(settings);
    std::vector<ProgramItem> items;
    std::vector<FileIdentity> read;
    for (const std::string& f : settings.files) {
      std::vector<ProgramItem> more = load_file(f, ctx.search, ctx.constants, &read);
      for (ProgramItem& item : more) items.push_back(std::move(item));
    }
    for (size_t i = items.size(); i-- > 0;) add_definition(ctx, items[i]);
    check_program(ctx, items, settings.tree);

    check_output_is_not_read(out_name, read);
    output.emplace(out_name);
    Output out(output->stream());
    for (ProgramItem& item : items) interpret(ctx, settings.tree, out, item);
    out.flush();
    // What print/1 wrote must have reached standard output too.
    errno = 0;
    if (!standard_output.flush() || std::fflush(stdout) != 0) {
      int error = standard_output.error() ? standard_output.error() : errno ? errno : EIO;
      fail(std::string("standard output: ") + std::strerror(error));
    }
    output->commit(out.error());
    output.reset();
    if (exit_at_once) {
      standard_output.flush();
      standard_error.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      // An instrumented build writes its profile at exit, which _Exit skips.
      if (__gcov_dump) __gcov_dump();
      std::_Exit(0);
    }
    return 0;
  } catch (const SourceError& e) {
    output.reset();
    standard_output.flush();
    standard_error.flush();
    ctx.diagnostics.error(e);
  } catch (const Failure& e) {
    output.reset();
    standard_output.flush();
    standard_error.flush();
    ctx.diagnostics.failure(e.message);
  } catch (const std::bad_alloc&) {
    output.reset();
    standard_output.flush();
    report(standard_error, "out of memory");
  }
  return 1;
}

namespace {

struct ThreadCall {
  const std::function<void()>* body;
  size_t stack_size;
};

void* thread_main(void* p) {
  auto* call = static_cast<ThreadCall*>(p);
  register_stack(call->stack_size);
  (*call->body)();
  return nullptr;
}

}  // namespace

bool run_on_large_stack(const std::function<void()>& body) {
  // Reserved, not committed: pages are only touched as deep recursion needs them.
  const size_t stack_size = size_t{4} << 30;
  void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ThreadCall call{&body, stack_size};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  bool started = false;
  if (stack != MAP_FAILED && pthread_attr_setstack(&attr, stack, stack_size) == 0) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, thread_main, &call) == 0) {
      pthread_join(thread, nullptr);
      started = true;
    }
  }
  pthread_attr_destroy(&attr);
  if (stack != MAP_FAILED) munmap(stack, stack_size);
  return started;
}

int run_with_large_stack(const std::vector<std::string>& args) {
  int status = 1;
  if (!run_on_large_stack([&] { status = run(args, true); })) return run(args, true);
  return status;
}

}  // namespace brimsel
