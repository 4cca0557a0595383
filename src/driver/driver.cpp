#include "driver/driver.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "driver/minizinc.h"
#include "driver/output_file.h"
#include "driver/side_outputs.h"
#include "driver/version.h"
#include "evaluator/tree.h"
#include "reader/json_diagnostics.h"
#include "model/program_checks.h"
#include "model/writer.h"
#include "support/stack_guard.h"
#include "terms/source_map.h"

// Defined only in a build instrumented for profile-guided optimisation.
extern "C" void __gcov_dump() __attribute__((weak));

namespace brimsel {

namespace {

const char* const usage_line = "brimsel [options] FILES";

struct OptionHelp {
  const char* name;
  const char* argument;
  const char* help;
  const char* more = nullptr;  // a second line of help
};

const OptionHelp options[] = {
    {"-g", nullptr, "debug"},
    {"-t", nullptr, "output tree"},
    {"--tree-format", "=latex|dot", "write the trees of -t as LaTeX (default) or Graphviz DOT (implies -t)"},
    {"-o", "<file>", "set output filename", "(`-' is standard output; print/1 then writes to standard error)"},
    {"-O", "<prefix>", "add prefix to search paths"},
    {"-I", "<dir>", "add search path"},
    {"-d", "<n>", "maximum depth of nested predicate calls (default 1500000)"},
    {"--max-steps", "<n>", "maximum evaluation steps of a directive (default 100000000)"},
    {"-D", "<name>=<value>", "define the integer constant name before the first file",
     "(the program's own definitions of name are then left out)"},
    {"-MD", nullptr, "write the files the output depends on as a rule for make",
     "into the output's name followed by .d"},
    {"-MF", "<file>", "write the dependencies into file (implies -MD)"},
    {"-MT", "<target>", "name the target of the dependencies (default: the output)"},
    {"-MP", nullptr, "add an empty rule for every included file"},
    {"-w", nullptr, "suppress warnings"},
    {"-Werror", nullptr, "make warnings errors"},
    {"--color", "=auto|always|never", "colour diagnostics (default auto: on a terminal, unless NO_COLOR is set)"},
    {"--json-stream", nullptr, "write errors, warnings and notes as JSON objects, one a line"},
    {"--names", nullptr, "name every constraint by the source span of the goal that made it"},
    {"--map", "<file>", "write where every generated variable and model line came from, as JSON"},
    {"--stats", nullptr, "after the run, write what each directive cost to standard error"},
    {"--no-shortcuts", nullptr, "run only the general paths, for debugging (the output stays the same)"},
    {"--check", nullptr, "have MiniZinc check the model; its messages point into the program"},
    {"--solve", nullptr, "solve the model with MiniZinc and show the solutions in the program's terms",
     "the model is a temporary file unless -o names one"},
    {"--solver", "<name>", "the solver of --solve (default gecode)"},
    {"-a", nullptr, "all solutions (with --solve)"},
    {"--time-limit", "<ms>", "stop the solver after ms milliseconds (with --solve)"},
    {"--why", nullptr, "when --solve finds no solution, show a minimal set of goals that have none"},
    {"--why-call-limit", "<ms>", "time for each solver call of --why (default 10000)"},
    {"--why-limit", "<ms>", "time for all of --why (default 120000)"},
    {"--minizinc", "<path>", "the MiniZinc program (default: minizinc, found on PATH)"},
    {"--", nullptr, "the arguments after it go to MiniZinc (with --solve)"},
    {"--version", nullptr, "print the version and the commit it was built from"},
    {"-h", nullptr, "Display this list of options"},
    {"-help", nullptr, "Display this list of options"},
    {"--help", nullptr, "Display this list of options"},
};

std::string usage() {
  std::string text = std::string(usage_line) + "\n";
  text +=
      "Compiles the FILES, in order, into one MiniZinc model: by default the\n"
      "first file's name with the extension .mzn (.inc with -t). The FILE `-'\n"
      "is standard input, whose model goes to standard output unless -o names\n"
      "a file.\n\n"
      "Options:\n";
  const size_t width = 22;
  for (const OptionHelp& o : options) {
    std::string left = std::string("  ") + o.name;
    if (o.argument) left += std::string(o.argument[0] == '=' ? "" : " ") + o.argument;
    // An option too long for its column has its help on the next line.
    if (left.size() >= width) left += "\n";
    left.resize(left.back() == '\n' ? left.size() + width : width, ' ');
    text += left + o.help + "\n";
    if (o.more) text += std::string(width, ' ') + o.more + "\n";
  }
  text +=
      "\nEnvironment:\n"
      "  BRIMSELPATH         directories (`:'-separated) searched for included\n"
      "                      files after those of -I and before the lib folder\n"
      "                      beside the program\n"
      "  NO_COLOR            when set, diagnostics are never coloured\n"
      "\nExit status:\n"
      "  0                   the output was written; with --check, MiniZinc took\n"
      "                      the model; with --solve, a solution was found or\n"
      "                      the search completed (also when it proved that\n"
      "                      there is no solution)\n"
      "  1                   an error in a program or a file; MiniZinc rejected\n"
      "                      the model or is missing; --solve stopped without a\n"
      "                      solution\n"
      "  2                   a bad command line\n";
  return text;
}

struct Settings {
  std::deque<std::string> files;  // in command-line order
  std::optional<std::string> output;
  bool tree = false;
  const char* tree_extension = ".inc";  // ".dot" with --tree-format=dot
  enum class Colour { automatic, always, never } colour = Colour::automatic;
  bool json_stream = false;
  bool stats = false;
  std::vector<std::pair<std::string, int64_t>> constants;  // -D, in command-line order
  DependencySettings dependencies;                         // -MD, -MF, -MT, -MP
  std::optional<std::string> map;                          // --map
  bool check = false;                                      // --check
  bool solve = false;                                      // --solve
  MiniZincSettings minizinc;
};

// "-o -" and a first input read from standard input without -o write the
// output to standard output.
bool output_is_standard(const Settings& settings) {
  return settings.output ? *settings.output == "-" : settings.files.front() == "-";
}

// The output file: the first input with its extension replaced.
// A file name without its extension: from the last "." of its final
// component on; a final component without one is kept whole.
std::string without_extension(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  return (dot != std::string::npos && dot >= start) ? name.substr(0, dot) : name;
}

std::string output_name(const Settings& settings) {
  if (settings.output) return *settings.output;
  return without_extension(settings.files.front()) + (settings.tree ? settings.tree_extension : ".mzn");
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The general case would return an empty string for a file directly under the root.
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
  // Installed, the library lies in PREFIX/share/brimsel beside PREFIX/bin,
  // wherever the program was started from.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) path.push_back(join_path(directory_of(std::string(exe, static_cast<size_t>(n))), "../share/brimsel"));
  return path;
}

// NAME=VALUE of -D: NAME as a constant definition names it (a lower-case
// letter, then letters, digits and underscores), VALUE a decimal integer.
std::optional<std::pair<std::string, int64_t>> parse_definition(const std::string& arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || !std::islower(static_cast<unsigned char>(arg[0]))) return std::nullopt;
  for (size_t i = 1; i < eq; ++i) {
    unsigned char c = static_cast<unsigned char>(arg[i]);
    if (!std::isalnum(c) && c != '_') return std::nullopt;
  }
  std::string value = arg.substr(eq + 1);
  size_t digits = !value.empty() && value[0] == '-' ? 1 : 0;
  if (value.size() == digits || value.find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
  errno = 0;
  long long n = std::strtoll(value.c_str(), nullptr, 10);
  if (errno) return std::nullopt;
  return std::pair{arg.substr(0, eq), int64_t{n}};
}

// Returns a status to exit with when the command line ends the run early.
std::optional<int> parse_command_line(const std::vector<std::string>& args, Settings& settings, Context& ctx) {
  // A tool that asked for JSON gets its command-line error as JSON too.
  bool json = std::find(args.begin() + 1, args.end(), "--json-stream") != args.end();
  auto bad = [&](const std::string& message) {
    if (json) {
      std::string line =
          "{\"type\": \"error\", \"what\": \"command line\", \"message\": \"" + json_escaped(message) + "\"}\n";
      std::fputs(line.c_str(), stderr);
    } else {
      std::fprintf(stderr, "%s: %s\n%s", args[0].c_str(), message.c_str(), usage().c_str());
    }
    return 2;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "-help" || a == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("brimsel %s\ncommit %s\n", version_number, version_commit);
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
    if (a == "--no-shortcuts") {
      ctx.shortcuts.set_all(false);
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
      return bad("wrong argument `" + when + "'; option `--color' expects auto, always or never.");
    }
    if (a.starts_with("--tree-format=")) {
      std::string format = a.substr(14);
      if (format != "latex" && format != "dot")
        return bad("wrong argument `" + format + "'; option `--tree-format' expects latex or dot.");
      settings.tree = true;
      ctx.trees_as_dot = format == "dot";
      settings.tree_extension = ctx.trees_as_dot ? ".dot" : ".inc";
      continue;
    }
    if (a == "--json-stream" || a == "--stats") {
      (a == "--stats" ? settings.stats : settings.json_stream) = true;
      continue;
    }
    if (a == "--names") {
      ctx.name_constraints = true;
      continue;
    }
    if (a == "--check" || a == "--solve" || a == "--why" || a == "-a") {
      (a == "--check"   ? settings.check
       : a == "--solve" ? settings.solve
       : a == "--why"   ? settings.minizinc.why
                        : settings.minizinc.all_solutions) = true;
      continue;
    }
    if (a == "--") {
      settings.minizinc.extra.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a == "--solver" || a == "--minizinc" || a == "--time-limit" || a == "--why-call-limit" || a == "--why-limit") {
      if (i + 1 == args.size()) return bad("option `" + a + "' needs an argument.");
      const std::string& value = args[++i];
      if (a == "--solver") {
        settings.minizinc.solver = value;
      } else if (a == "--minizinc") {
        settings.minizinc.program = value;
      } else {
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno || n <= 0)
          return bad("wrong argument `" + value + "'; option `" + a + "' expects a positive number of milliseconds.");
        if (a == "--time-limit") {
          settings.minizinc.time_limit = n;
        } else {
          (a == "--why-call-limit" ? settings.minizinc.why_call_limit : settings.minizinc.why_total_limit) = n;
        }
      }
      continue;
    }
    if (a == "-MD" || a == "-MP") {
      (a == "-MD" ? settings.dependencies.enabled : settings.dependencies.phony_targets) = true;
      continue;
    }
    // -D NAME=VALUE, also written as one word, as other compilers take it;
    // a name defined again takes the later value.
    auto define = [&](const std::string& value) {
      auto definition = parse_definition(value);
      if (!definition) return false;
      auto same = [&](const auto& d) { return d.first == definition->first; };
      auto it = std::find_if(settings.constants.begin(), settings.constants.end(), same);
      if (it == settings.constants.end()) {
        settings.constants.push_back(*definition);
      } else {
        it->second = definition->second;
      }
      return true;
    };
    if (a.size() > 2 && a.starts_with("-D")) {
      if (!define(a.substr(2))) return bad("wrong argument `" + a.substr(2) + "'; option `-D' expects name=integer.");
      continue;
    }
    if (a == "-o" || a == "-O" || a == "-I" || a == "-d" || a == "-D" || a == "-MF" || a == "-MT" || a == "--map" ||
        a == "--max-steps") {
      if (i + 1 == args.size()) return bad("option `" + a + "' needs an argument.");
      const std::string& value = args[++i];
      if (a == "-o") {
        settings.output = value;
      } else if (a == "--map") {
        settings.map = value;
      } else if (a == "-O") {
        ctx.search.prefix_list.insert(ctx.search.prefix_list.begin(), value);
      } else if (a == "-I") {
        ctx.search.search_path.insert(ctx.search.search_path.begin(), value);
      } else if (a == "-MF") {
        settings.dependencies.enabled = true;
        settings.dependencies.file = value;
      } else if (a == "-MT") {
        settings.dependencies.targets.push_back(value);
      } else if (a == "-D") {
        if (!define(value)) return bad("wrong argument `" + value + "'; option `-D' expects name=integer.");
      } else {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno || value[0] == '-' || n == 0)
          return bad("wrong argument `" + value + "'; option `" + a + "' expects a positive integer.");
        (a == "-d" ? ctx.max_depth : ctx.max_steps) = static_cast<size_t>(n);
      }
      continue;
    }
    return bad("unknown option `" + a + "'.");
  }
  if ((settings.check || settings.solve || settings.map) && settings.tree)
    return bad("option `" +
               std::string(settings.check   ? "--check"
                           : settings.solve ? "--solve"
                                            : "--map") +
               "' needs a model, not the trees of -t.");
  if (settings.check && settings.solve) return bad("options `--check' and `--solve' exclude each other.");
  if (settings.minizinc.why && !settings.solve) return bad("option `--why' works with --solve.");
  if (settings.solve && settings.output && *settings.output == "-") settings.output.reset();
  if (settings.check && !settings.files.empty() && output_is_standard(settings))
    return bad("option `--check' needs a model file: name one with -o.");
  if (settings.dependencies.enabled && !settings.dependencies.file && !settings.files.empty() &&
      output_is_standard(settings))
    return bad("option `-MD' needs -MF to name the file when the output is standard output.");
  // The rule's default target is the output's name, which standard output
  // has not.
  if (settings.dependencies.enabled && settings.dependencies.targets.empty() && !settings.files.empty() &&
      output_is_standard(settings))
    return bad("option `-MD' needs -MT to name the target when the output is standard output.");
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

// Written as the output is: in place only when complete.
void write_text_file(const std::string& name, const std::string& text) {
  OutputFile file(name);
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  file.commit(written ? 0 : errno ? errno : EIO);
}

// The map is written as it is made: it can be larger than the model.
void write_map(const SourceMap& map, const std::string& name, const std::string& model) {
  errno = 0;
  FILE* f = std::fopen(name.c_str(), "w");
  if (!f) fail(name + ": " + std::strerror(errno));
  int error;
  {
    Output out(f);
    map.write_json(out, model);
    out.flush();
    error = out.error();
  }
  if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
  if (error) fail(name + ": " + std::strerror(error));
}

// Diagnostics go through the trace's buffer, so that they keep their place
// among its lines: as text or, with --json-stream, as JSON lines (the JSON
// format is returned, to be told the stage of the run). On a terminal text
// shows the source line of each, and colour follows --color and NO_COLOR.
JsonFormat* set_diagnostic_format(Context& ctx, Output& standard_error, const Settings& settings) {
  auto sink = [&standard_error](std::string_view text) {
    standard_error.put(text);
    standard_error.flush();
  };
  if (settings.json_stream) {
    auto json = std::make_unique<JsonFormat>(sink);
    JsonFormat* format = json.get();
    ctx.diagnostics.set_format(std::move(json));
    return format;
  }
  Settings::Colour colour = settings.colour;
  bool terminal = isatty(STDERR_FILENO) == 1;
  const char* no_colour = std::getenv("NO_COLOR");
  TextFormat::Style style;
  style.source_lines = terminal;
  style.colour = colour == Settings::Colour::always ||
                 (colour == Settings::Colour::automatic && terminal && !(no_colour && *no_colour));
  ctx.diagnostics.set_format(std::make_unique<TextFormat>(sink, style));
  return nullptr;
}

}  // namespace

int run(const std::vector<std::string>& args, bool exit_at_once) {
  Context ctx;
  SyntaxArena arena;  // everything read in this run, dropped with it
  SyntaxArena::Scope scope(arena);
  Output standard_output(stdout);
  Output standard_error(stderr);
  ctx.standard_output = &standard_output;
  ctx.standard_error = &standard_error;
  ctx.search.search_path = start_search_path(args.empty() ? "brimsel" : args[0]);
  ctx.search.prefix_list = {"."};

  auto started = std::chrono::steady_clock::now();
  Settings settings;
  if (std::optional<int> status = parse_command_line(args, settings, ctx)) return *status;
  std::vector<DirectiveStats> stats;
  if (settings.stats) ctx.stats = &stats;
  auto write_stats = [&] {
    if (settings.stats)
      report_stats(standard_error, stats,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                   settings.json_stream);
  };
  JsonFormat* json = set_diagnostic_format(ctx, standard_error, settings);

  // --solve without -o: the model is a temporary file, removed at the end.
  struct TemporaryModel {
    std::string name;
    ~TemporaryModel() {
      if (!name.empty()) std::remove(name.c_str());
    }
  } temporary_model;
  if (settings.solve && !settings.output) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/brimsel-XXXXXX.mzn";
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
      ctx.diagnostics.failure(pattern + ": " + std::strerror(errno));
      return 1;
    }
    close(fd);
    temporary_model.name = pattern;
    settings.output = pattern;
  }
  // Destroyed before an error is reported: a temporary output is removed.
  std::optional<OutputFile> output;
  try {
    if (settings.files.empty()) fail("No file to compile");
    std::string out_name = output_name(settings);
    bool to_standard_output = output_is_standard(settings);
    std::vector<ProgramItem> items;
    // Constants of -D stand before the first file.
    for (const auto& [name, value] : settings.constants) {
      ctx.constants.add_fixed(intern(name), value);
      ProgramItem item;
      item.kind = ProgramItem::Kind::MiniZinc;
      item.text = name + " = " + std::to_string(value) + ";";
      items.push_back(std::move(item));
    }
    // Names, the map, the check, the explanations and the DOT trees speak
    // of whole goals: the parser records their spans.
    std::optional<GoalSpans> goal_spans;
    std::optional<GoalSpans::Installed> recording;
    if (((ctx.name_constraints || settings.map || settings.check || settings.solve) && !settings.tree) ||
        (settings.tree && ctx.trees_as_dot)) {
      ctx.goal_spans = &goal_spans.emplace();
      recording.emplace(&*goal_spans);
    }
    std::vector<FileIdentity> read;
    LoadTotals totals;
    if (json) json->set_error_kind("syntax error");
    for (const std::string& f : settings.files) {
      std::vector<ProgramItem> more = load_file(f, ctx.search, ctx.constants, &read, &totals, ctx.shortcuts);
      for (ProgramItem& item : more) items.push_back(std::move(item));
    }
    if (json) json->set_error_kind("evaluation error");
    for (size_t i = items.size(); i-- > 0;) add_definition(ctx, items[i]);
    check_program(ctx, items, settings.tree);
    std::optional<SourceMap> map;
    if ((settings.map || settings.check || settings.solve) && !settings.tree) {
      map.emplace(settings.map || settings.solve);  // --check needs no clauses
      map->set_goal_spans(ctx.goal_spans);
      ctx.source_map = &*map;
    }
    // The DOT trees name the clauses of every branch: the evaluator marks
    // them as it does for the map, which is not written.
    std::optional<SourceMap> marks;
    std::optional<ChoiceCalls> calls;
    if (settings.tree && ctx.trees_as_dot) {
      marks.emplace(true);
      marks->set_goal_spans(ctx.goal_spans);
      ctx.source_map = &*marks;
      ctx.choice_calls = &calls.emplace();
    }

    if (to_standard_output) {
      // The model goes to standard output, so print/1 writes beside the trace.
      ctx.standard_output = &standard_error;
      output.emplace("standard output", stdout);
    } else {
      check_output_is_not_read(out_name, read);
      output.emplace(out_name);
    }
    if (settings.dependencies.enabled)
      check_output_is_not_read(dependency_file_name(settings.dependencies, out_name), read);
    Output out(output->stream());
    Evaluator evaluator(ctx);
    for (ProgramItem& item : items) interpret(evaluator, settings.tree, out, item);
    out.flush();
    // What print/1 wrote must have reached standard output too.
    errno = 0;
    if (!standard_output.flush() || std::fflush(stdout) != 0) {
      int error = standard_output.error() ? standard_output.error() : errno ? errno : EIO;
      fail(std::string("standard output: ") + std::strerror(error));
    }
    output->commit(out.error());
    output.reset();
    if (settings.dependencies.enabled)
      write_text_file(dependency_file_name(settings.dependencies, out_name),
                      dependency_rule(settings.dependencies, settings.files, out_name, read));
    if (map && settings.map) write_map(*map, *settings.map, to_standard_output ? "-" : out_name);
    write_stats();
    int status = 0;
    if (settings.check || settings.solve) {
      settings.minizinc.json_stream = settings.json_stream;
      std::string lib = ctx.search.search_path.back();
      if (access(lib.c_str(), R_OK) == 0) settings.minizinc.include.push_back(lib);
      ctx.standard_output = &standard_output;
      status = settings.check ? check_model(ctx, settings.minizinc, out_name, *map)
                              : solve_model(ctx, settings.minizinc, out_name, *map);
    }
    if (exit_at_once) {
      standard_output.flush();
      standard_error.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      // An instrumented build writes its profile at exit, which _Exit skips.
      if (__gcov_dump) __gcov_dump();
      if (!temporary_model.name.empty()) std::remove(temporary_model.name.c_str());
      std::_Exit(status);
    }
    return status;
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
    standard_error.flush();
    report_out_of_memory();
  } catch (const std::exception& e) {
    output.reset();
    standard_output.flush();
    standard_error.flush();
    ctx.diagnostics.failure(std::string("internal error: ") + e.what());
  }
  write_stats();
  return 1;
}

int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    report_internal_error(std::current_exception());
  }
  return 1;
}

namespace {

struct ThreadCall {
  const std::function<void()>* body;
  size_t stack_size;
  const char* advice;
  RunState* run;
};

void* thread_main(void* p) {
  auto* call = static_cast<ThreadCall*>(p);
  register_stack(call->stack_size, call->advice, true);
  RunScope run(call->run);  // the body works for the caller's run, if any
  (*call->body)();
  return nullptr;
}

// The stacks tried for the compilation, largest first. A limit on the
// address space (ulimit -v) can refuse the large ones; the run then takes
// the largest it obtains, and below the last one the thread it started on.
constexpr size_t stack_sizes[] = {size_t{4} << 30, size_t{1} << 30, size_t{256} << 20, size_t{64} << 20,
                                  size_t{16} << 20};
const char* const smaller_stack_advice =
    "the address-space limit (ulimit -v) allowed no larger stack: raise it for deeper nesting";
const char* const own_stack_advice =
    "the address-space limit (ulimit -v) allowed the compiler no stack of its own, and the stack limit "
    "(ulimit -s) sets this one: raise either for deeper nesting";

}  // namespace

bool run_on_large_stack(const std::function<void()>& body) {
  // Under a limit on the address space the stack takes a quarter of it at
  // most: the rest is for the program's terms.
  size_t most = SIZE_MAX;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) most = limit.rlim_cur / 4;
  for (size_t stack_size : stack_sizes) {
    if (stack_size > most) continue;
    // Reserved, not committed: pages are only touched as deep recursion needs them.
    void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) continue;
    // Large pages, as the allocator's range has: a recursion 200,000 levels
    // deep touches some 80 MB of frames, and faulting them in 4 KiB at a
    // time took a sixth of such a run. A hint: without it, small pages.
    madvise(stack, stack_size, MADV_HUGEPAGE);
    // The lowest page is a guard: a frame beyond the stack faults there
    // rather than writing over whatever lies below.
    const size_t guard = 4096;
    mprotect(stack, guard, PROT_NONE);
    ThreadCall call{&body, stack_size - guard, stack_size == stack_sizes[0] ? nullptr : smaller_stack_advice,
                    detail::current_run};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool started = false;
    if (pthread_attr_setstack(&attr, static_cast<char*>(stack) + guard, stack_size - guard) == 0) {
      pthread_t thread;
      if (pthread_create(&thread, &attr, thread_main, &call) == 0) {
        pthread_join(thread, nullptr);
        started = true;
      }
    }
    pthread_attr_destroy(&attr);
    munmap(stack, stack_size);
    if (started) return true;
  }
  return false;
}

int run_with_large_stack(const std::vector<std::string>& args) {
  int status = 1;
  auto compile = [&] { return run(args, true); };
  if (run_on_large_stack([&] { status = guarded(compile); })) return status;
  register_stack(0, own_stack_advice);
  claim_stack();
  return guarded(compile);
}

}  // namespace brimsel
