/*
 * Runs the MiniZinc program on a generated model and turns what it prints back into terms of the
 * source program. run_program starts the process and hands over its standard output line by line;
 * JsonReader parses each line as one message, and the callbacks of check_model and solve_model act
 * on it at once, so solutions appear while the solver is still running. A SourceMap leads from
 * model lines and generated variables back to source positions and clauses: report_message and
 * map_location use it for errors and warnings, translate for solutions. When a model is
 * unsatisfiable and an explanation is wanted, Explainer solves reduced copies of it to find a
 * small set of goals that clash.
 */
#include "driver/minizinc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "reader/diagnostics.h"
#include "terms/value.h"

namespace brimsel {

namespace {

// --- JSON, as far as MiniZinc's messages need it ---------------------------

struct JsonField;

// One parsed value of any kind. `kind` decides which of the other members mean something; a
// default-made value is null. Numbers stay as text, so write_json repeats them digit for digit and
// a long or decimal number loses nothing on its way through.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  // An object's members in their order; a vector of a type still incomplete
  // here, so that every standard library accepts the recursion.
  std::vector<JsonField> fields;

  // The three lookups can be called on a value that is not an object: its `fields` is empty, so
  // nothing is found. They are defined below JsonField, because their bodies need that type
  // complete.
  const Json* get(std::string_view key) const;
  std::string string_of(std::string_view key) const;
  long long number_of(std::string_view key) const;
};

struct JsonField {
  JsonField(std::string key, Json value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Json second;
};

// Scans in order, so of two members with the same key the first one wins. The pointer goes into
// `fields` and is lost as soon as a member is added there.
const Json* Json::get(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

// A missing member and one of another kind both give the empty string, so callers can compare the
// result without testing for presence first.
std::string Json::string_of(std::string_view key) const {
  const Json* v = get(key);
  return v && v->kind == Kind::String ? v->text : std::string();
}

// Reads the leading integer of the number's text: 3.7 gives 3. A missing member gives 0, which
// callers can tell from a real line because model lines count from 1.
long long Json::number_of(std::string_view key) const {
  const Json* v = get(key);
  return v && v->kind == Kind::Number ? std::strtoll(v->text.c_str(), nullptr, 10) : 0;
}

// A recursive descent parser over one line of output. It keeps a view, not a copy, so the text
// must outlive the reader, and `i_` only moves forward, so a reader serves for one call of read.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : t_(text) {}

  // Gives a value only when the whole text is one JSON value with nothing but blanks around it.
  // Callers take nullopt to mean that the line is not a message.
  std::optional<Json> read() {
    Json v;
    if (!value(v, 0)) return std::nullopt;
    skip();
    if (i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  // Bounds the recursion of value, so that deeply nested input is refused instead of using up the
  // stack. The outermost value has depth 0.
  static constexpr int max_depth = 200;

  void skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  // Moves past the word only on a match, so that value can try one word after another from the
  // same place.
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // Expects `i_` at the opening quote and leaves it just after the closing one. The characters are
  // appended to `out`, so the caller passes an empty string. Text that ends before the closing
  // quote is a failure.
  bool string(std::string& out) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') {
      char c = t_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i_ + 4 > t_.size()) return false;
          unsigned code = static_cast<unsigned>(std::strtoul(std::string(t_.substr(i_, 4)).c_str(), nullptr, 16));
          i_ += 4;
          // Text of MiniZinc's messages: code points beyond one byte are
          // written as UTF-8 (surrogate pairs are not combined).
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            // Two bytes hold 11 bits. For code 0xE9 the upper bits are 3, giving 0xC3, and the
            // lower six are 0x29, giving 0xA9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            // Three bytes hold 16 bits, as many as four hex digits can give. Code 0x20AC becomes
            // 0xE2, 0x82, 0xAC.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // The quote, the backslash and the slash stand for themselves after a backslash; any other
        // letter is taken the same way instead of being refused.
        default: out += e;
      }
    }
    if (i_ >= t_.size()) return false;
    ++i_;
    return true;
  }
  // Fills `v`, which must be freshly made, since members and items are appended to what it holds.
  // On failure `v` may be half filled; read then drops it.
  bool value(Json& v, int depth) {
    if (depth > max_depth) return false;
    skip();
    if (i_ >= t_.size()) return false;
    char c = t_[i_];
    if (c == '{') {
      v.kind = Json::Kind::Object;
      ++i_;
      skip();
      // The empty object is settled here, because the loop below demands a key first. That is also
      // why a comma just before the closing brace is refused.
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
      for (;;) {
        skip();
        std::string key;
        if (!string(key)) return false;
        skip();
        if (i_ >= t_.size() || t_[i_] != ':') return false;
        ++i_;
        Json item;
        if (!value(item, depth + 1)) return false;
        v.fields.emplace_back(std::move(key), std::move(item));
        skip();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = Json::Kind::Array;
      ++i_;
      skip();
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        skip();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = Json::Kind::String;
      return string(v.text);
    }
    if (literal("true") || literal("false")) {
      v.kind = Json::Kind::Bool;
      // Both words end in e, so the letter before it decides: u in true, s in false. `i_` is
      // already past the word here.
      v.boolean = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u';
      return true;
    }
    // `v` is null from the start, so there is nothing to set.
    if (literal("null")) return true;
    // What is left can only be a number. The characters are gathered without a check of their
    // order; a run of length zero means that no value starts here.
    size_t start = i_;
    while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || std::strchr("+-.eE", t_[i_]))) ++i_;
    if (i_ == start) return false;
    v.kind = Json::Kind::Number;
    v.text = std::string(t_.substr(start, i_ - start));
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// Appends `v` to `out` on one line, which keeps the stream at one message per line. Object members
// come out in the order they were read or added.
void write_json(std::string& out, const Json& v) {
  switch (v.kind) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Json::Kind::Number: out += v.text; return;
    case Json::Kind::String: out += quoted(v.text); return;
    case Json::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        write_json(out, v.items[i]);
      }
      out += ']';
      return;
    case Json::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.fields.size(); ++i) {
        if (i) out += ", ";
        out += quoted(v.fields[i].first);
        out += ": ";
        write_json(out, v.fields[i].second);
      }
      out += '}';
      return;
  }
}

Json json_string(std::string s) {
  Json j;
  j.kind = Json::Kind::String;
  j.text = std::move(s);
  return j;
}

Json json_number(long long n) {
  Json j;
  j.kind = Json::Kind::Number;
  j.text = std::to_string(n);
  return j;
}

// --- Running MiniZinc -------------------------------------------------------

struct Finished {
  // Tells the two kinds of failure apart: when false, only start_error has a meaning; when true,
  // the program ran and `status` and `errors` describe how it went.
  bool started = false;
  int start_error = 0;  // errno of a program that could not be started
  int status = 0;       // the exit status, or 128 + a signal
  // Set when the deadline passed while output was still open, whatever the program had printed by
  // then.
  bool timed_out = false;
  std::string errors;  // what it wrote on standard error
};

// Runs `argv` with standard input from /dev/null, handing each line of its
// standard output to `line`. After `kill_after` milliseconds (when given)
// its process group is killed.
Finished run_program(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& line,
                     std::optional<long long> kill_after = std::nullopt) {
  Finished f;
  // Three pipes: standard output, standard error, and one on which the child tells the parent that
  // it could not start the program. They close on exec, so the started program keeps only the
  // copies that dup2 makes.
  int out[2], err[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0) return f.start_error = errno, f;
  if (pipe2(err, O_CLOEXEC) != 0) {
    f.start_error = errno;
    close(out[0]), close(out[1]);
    return f;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    f.start_error = errno;
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    return f;
  }
  // The pointers borrow the strings of `argv`, which outlive the call. The list is built before
  // the fork so that the child need not allocate: in a process with several threads, another one
  // may have held the allocator's lock at that moment.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets the kill below reach the solver processes that MiniZinc
    // starts, too, and not this compiler.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across exec, so the default is put back for the new program.
    signal(SIGPIPE, SIG_DFL);
    // Returns only on failure. On success the exec closes the child's end of the report pipe, and
    // the parent reads end of file from it.
    execvp(args[0], args.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    // Leaves without running exit handlers or writing out stdio buffers, which are copies of the
    // parent's and would otherwise be output twice.
    _exit(127);
  }
  // The parent has to give up its copies of the writing ends. While it held them, neither the read
  // of the report pipe nor the loop over the output would ever see end of file.
  close(out[1]), close(err[1]), close(report[1]);
  if (pid < 0) {
    f.start_error = errno;
    close(out[0]), close(err[0]), close(report[0]);
    return f;
  }
  int e = 0;
  // Waits until the child has either started the program (nothing to read) or sent its errno.
  // After a success the child has therefore also passed setpgid, so the group that may be killed
  // later exists.
  ssize_t got = read(report[0], &e, sizeof e);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    f.start_error = e;
    close(out[0]), close(err[0]);
    // Collects the child that failed to start, so that it does not stay behind as a zombie.
    waitpid(pid, nullptr, 0);
    return f;
  }
  f.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after.value_or(0));
  // The part of standard output after its last newline, kept until the rest of that line arrives.
  std::string pending;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  std::string buffer(65536, '\0');  // on the heap: the stack may be small
  while (open_fds > 0) {
    int wait = -1;
    if (kill_after) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // The negative number addresses the whole process group. The kill is sent once; the loop
        // then goes on, waking every 100 ms, until both pipes are closed, so output already
        // written is still read.
        if (!f.timed_out) kill(-pid, SIGKILL);
        f.timed_out = true;
        wait = 100;
      } else {
        // Sleeps until the deadline but at most a second at a time: with 2500 ms left, poll waits
        // 1000 ms and the time left is worked out anew.
        wait = static_cast<int>(std::min<long long>(left.count(), 1000));
      }
    }
    int ready = poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (pollfd& p : fds) {
      // A closed pipe has descriptor -1, which poll passes over. A hang-up is handled like data,
      // because there may still be bytes to read before the end of file.
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p.fd, buffer.data(), buffer.size());
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
        continue;
      }
      if (&p == &fds[1]) {
        f.errors.append(buffer.data(), static_cast<size_t>(n));
        continue;
      }
      // One read may bring several lines or a part of one. With "ab\ncd" the callback gets "ab",
      // and "cd" waits for the next read. The view it gets is good only during the call, since the
      // erase below moves the text.
      pending.append(buffer.data(), static_cast<size_t>(n));
      size_t from = 0;
      for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1)
        line(std::string_view(pending).substr(from, nl - from));
      pending.erase(0, from);
    }
  }
  // A last line without a newline is still handed over.
  if (!pending.empty()) line(pending);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by signal 9 gives 137, as in a shell.
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return f;
}

// Resolves links and relative parts, so that two spellings of one file compare equal. A name that
// cannot be resolved comes back as it is. The C library allocates the result, hence the free.
std::string real_path(const std::string& name) {
  char* p = realpath(name.c_str(), nullptr);
  if (!p) return name;
  std::string r = p;
  std::free(p);
  return r;
}

// A model's name as an argument of MiniZinc, which would take a name
// beginning with `-' for an option.
std::string model_argument(const std::string& model) { return model.starts_with("-") ? "./" + model : model; }

// The part of the command line that each run shares. Callers append their own options and then the
// model's name as the last argument.
std::vector<std::string> base_arguments(const MiniZincSettings& settings) {
  std::vector<std::string> argv{settings.program, "--solver", settings.solver, "--json-stream"};
  for (const std::string& dir : settings.include) {
    argv.push_back("-I");
    argv.push_back(dir);
  }
  return argv;
}

// For a run whose `started` is false. The model has been written by then, so the message names it
// and the user can still solve it by hand.
void report_not_started(Context& ctx, const MiniZincSettings& settings, const Finished& f, const std::string& model) {
  std::string what = f.start_error == ENOENT ? std::string("not found") : std::strerror(f.start_error);
  ctx.diagnostics.failure(settings.program + ": " + what +
                          " (install MiniZinc, or name it with --minizinc PATH); the model is in " + model);
}

// Reports a MiniZinc error or warning: at the source of the model line it
// points to, or as it is when it points elsewhere. Warnings that point
// outside the model (about MiniZinc's own library) are left out. Returns
// whether it was an error.
// The model file as MiniZinc reads it: its name as given, the path
// MiniZinc reports, and its lines, read when first asked for.
class ModelFile {
 public:
  explicit ModelFile(std::string name) : name_(std::move(name)), path_(real_path(name_)) {}
  const std::string& name() const { return name_; }
  // Resolves the reported name on each call, since MiniZinc may spell the path differently from
  // the name it was given.
  bool is(const std::string& reported) const { return real_path(reported) == path_; }
  // `number` counts from 1; a number outside the file gives an empty line. The file is read once,
  // on the first call, so a run without messages about the model never opens it here.
  std::string line(size_t number) {
    if (!read_) {
      read_ = true;
      std::ifstream in(name_);
      for (std::string l; std::getline(in, l);) lines_.push_back(l);
    }
    return number >= 1 && number <= lines_.size() ? lines_[number - 1] : std::string();
  }

 private:
  std::string name_, path_;
  bool read_ = false;
  std::vector<std::string> lines_;
};

bool report_message(Context& ctx, const Json& m, ModelFile& model, const SourceMap& map) {
  std::string type = m.string_of("type");
  bool error = type == "error";
  std::string message = m.string_of("message");
  // Puts the kind of error in front, as in "type error: ...", unless it is missing or says no more
  // than "error".
  if (std::string what = m.string_of("what"); error && !what.empty() && what != "error")
    message = what + ": " + message;
  const Json* location = m.get("location");
  bool in_model = location && location->kind == Json::Kind::Object && model.is(location->string_of("filename"));
  if (!in_model) {
    if (error) ctx.diagnostics.failure("minizinc: " + message);
    return error;
  }
  auto line = static_cast<size_t>(location->number_of("firstLine"));
  auto column = static_cast<int32_t>(location->number_of("firstColumn"));
  auto last_line = static_cast<int32_t>(location->number_of("lastLine"));
  auto last_column = static_cast<int32_t>(location->number_of("lastColumn"));
  // MiniZinc's last column is the last character itself, while a span here ends one past it, hence
  // the + 1. map_location takes the 1 off again for the way back.
  SourcePosition in_file(intern_file_name(model.name()), Point{static_cast<int32_t>(line), column},
                         Point{last_line, last_column + 1});
  Diagnostic d;
  d.severity = error ? Severity::error : Severity::warning;
  d.labelled = true;
  d.message = message + " (from the model, line " + std::to_string(line) + ")";
  // A line the program has no place for is reported at the model's own position.
  bool mapped = line >= 1 && line <= map.line_count() && !map.line_spans(line).empty();
  // A model line can stem from several places in the program; the first is taken as the position.
  // The place in the model then follows as a note, so neither is lost.
  d.pos = mapped ? map.line_spans(line).front() : in_file;
  if (mapped) d.notes.push_back(Note{in_file, "in the model: " + model.line(line)});
  ctx.diagnostics.report(d);
  return error;
}

// Rewrites a location into the model as the source span of its line;
// returns whether the message points into the model.
bool map_location(Json& m, const ModelFile& model, const SourceMap& map) {
  bool in_model = false;
  for (auto& [key, v] : m.fields) {
    if (key != "location" || v.kind != Json::Kind::Object) continue;
    if (!model.is(v.string_of("filename"))) continue;
    // Set before the line is looked up: a message about a model line without a source span keeps
    // its location unchanged, but still counts as pointing into the model, so its warning is not
    // dropped.
    in_model = true;
    auto line = static_cast<size_t>(v.number_of("firstLine"));
    if (line < 1 || line > map.line_count() || map.line_spans(line).empty()) continue;
    const SourcePosition& p = map.line_spans(line).front();
    Json mapped;
    mapped.kind = Json::Kind::Object;
    mapped.fields = {{"filename", json_string(*p.file())},
                     {"firstLine", json_number(p.start().line)},
                     {"firstColumn", json_number(p.start().column)},
                     {"lastLine", json_number(p.end().line)},
                     {"lastColumn", json_number(p.end().column - 1)},
                     {"modelLine", json_number(static_cast<long long>(line))}};
    // Replaces the whole location. `line` was copied out beforehand, and `p` refers into the map,
    // so neither depends on the value being overwritten.
    v = std::move(mapped);
  }
  return in_model;
}

// --- Solutions in terms of the program --------------------------------------

// Whether a choice point's condition (a conjunction of X = i, or true)
// holds under the values of the solution; a variable the solution does not
// show (one simplification fixed) is taken to agree.
bool holds(const ModelExpr& c, const std::map<std::string, long long>& values) {
  if (c.is_compound(sym::and_, 2)) return holds(c.arg(0), values) && holds(c.arg(1), values);
  if (c.is_compound(sym::eq, 2) && c.arg(0).is_atom() && c.arg(1).is_int()) {
    auto it = values.find(symbol_name(c.arg(0).name()));
    return it == values.end() || it->second == c.arg(1).int_value();
  }
  return true;
}

// Formats a span that ends where it starts, so that only the start is shown.
std::string start_of(const SourcePosition& p) {
  return format_position(SourcePosition(p.file(), p.start(), p.start()));
}

struct Translated {
  std::string assignments;  // the program's own variables, as MiniZinc wrote them
  struct Choice {
    SourcePosition call;
    std::string predicate;
    size_t clause;
    SourcePosition position;
  };
  std::vector<Choice> choices;  // in source order of the calls
};

// Splits a solution into the program's own variables and the generated ones. The clauses are
// worked out after the whole text has been read, because a condition may test a variable that
// comes later in it.
Translated translate(const std::string& dzn, const SourceMap& map) {
  Translated t;
  std::map<std::string, long long> values;
  std::vector<const SourceMap::Variable*> chosen;
  size_t from = 0;
  while (from < dzn.size()) {
    size_t end = dzn.find(";\n", from);
    // An item runs up to and including its ";\n", so assignments can be copied unchanged. The last
    // item may lack that ending and then reaches to the end of the text.
    end = end == std::string::npos ? dzn.size() : end + 2;
    std::string item = dzn.substr(from, end - from);
    from = end;
    size_t eq = item.find(" = ");
    std::string name = eq == std::string::npos ? std::string() : item.substr(0, eq);
    // An item without " = " has an empty name and is copied as it is. `_objective` is MiniZinc's
    // own addition and is left out of the assignments.
    if (name.empty() || !Value::is_generated_name(intern(name))) {
      if (name != "_objective") t.assignments += item;
      continue;
    }
    // For "X = 3;" the name ends at 1 and the number starts three characters on; reading stops at
    // the semicolon.
    long long v = std::strtoll(item.c_str() + eq + 3, nullptr, 10);
    values[name] = v;
    const SourceMap::Variable* var = map.variable(intern(name));
    if (var && var->is_choice()) chosen.push_back(var);
  }
  for (const SourceMap::Variable* var : chosen) {
    auto value = static_cast<size_t>(values[symbol_name(var->name)]);
    for (const SourceMap::ChoicePoint* c : map.points_of(*var)) {
      // Several choice points can share one variable; the condition picks those that this solution
      // really went through.
      if (!holds(c->condition, values)) continue;
      std::vector<size_t> ids;
      // One value may stand for more than one clause, so each clause found becomes a choice of its
      // own.
      map.clauses_of(*c, value, ids);
      for (size_t id : ids) {
        const SourceMap::ClauseMark& m = map.mark(id);
        t.choices.push_back(Translated::Choice{c->call, predicate_indicator(m), m.number, m.clause});
      }
    }
  }
  auto key = [](const SourcePosition& p) { return std::tuple(p.file_number(), p.start().line, p.start().column); };
  // A stable sort, so choices made at the same call keep the order in which they were found, and
  // put_choices can join repeated ones.
  std::stable_sort(t.choices.begin(), t.choices.end(),
                   [&](const Translated::Choice& a, const Translated::Choice& b) { return key(a.call) < key(b.call); });
  return t;
}

std::string choice_text(const Translated::Choice& c, size_t times) {
  std::string text = c.predicate + ": clause " + std::to_string(c.clause) + " (" + start_of(c.position) + ")";
  return times > 1 ? text + " " + std::to_string(times) + " times" : text;
}

// One line per clause chosen; a recursive clause chosen again at once
// (a walk along a list) is one line that counts the steps.
void put_choices(Output& out, const std::vector<Translated::Choice>& choices) {
  // `j` runs to the first choice that differs from choice `i`, so j - i is the length of the run.
  // Only neighbours are joined: clauses 2, 2, 1, 2 of one call give three lines, the first with "2
  // times".
  for (size_t i = 0; i < choices.size();) {
    size_t j = i + 1;
    while (j < choices.size() && choices[j].call == choices[i].call && choices[j].predicate == choices[i].predicate &&
           choices[j].clause == choices[i].clause)
      ++j;
    out.put(choice_text(choices[i], j - i));
    out.put('\n');
    i = j;
  }
}

// --- Why there is no solution -----------------------------------------------

class Explainer {
 public:
  Explainer(Context& ctx, const MiniZincSettings& settings, const std::string& model, const SourceMap& map)
      : ctx_(ctx), settings_(settings), map_(map), started_(std::chrono::steady_clock::now()) {
    std::ifstream in(model);
    for (std::string line; std::getline(in, line);) lines_.push_back(line);
    std::map<std::tuple<uint32_t, int32_t, int32_t, int32_t, int32_t>, size_t> by_span;
    line_group_.assign(lines_.size(), none);
    for (size_t i = 0; i < lines_.size() && i < map.line_count(); ++i) {
      // The map counts lines from 1 and lines_ from 0, hence i + 1. A line that is no constraint,
      // or has no span, keeps the mark `none` and so stays in each reduced model.
      if (map.line_kind(i + 1) != SourceMap::LineKind::Constraint || map.line_spans(i + 1).empty()) continue;
      const SourcePosition& p = map.line_spans(i + 1).front();
      auto k = std::tuple(p.file_number(), p.start().line, p.start().column, p.end().line, p.end().column);
      auto [it, added] = by_span.try_emplace(k, groups_.size());
      if (added) groups_.push_back(Group{p, {}});
      groups_[it->second].lines.push_back(i);
      line_group_[i] = it->second;
    }
    // Groups in source order.
    std::vector<size_t> order(groups_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](size_t g) {
      const SourcePosition& p = groups_[g].span;
      return std::tuple(p.file_number(), p.start().line, p.start().column);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    order_ = order;
    // The copy lies beside the model, under a name made from the model's. Each call of solve
    // writes it anew, and the destructor removes it.
    scratch_ = model + ".why.mzn";
  }
  ~Explainer() { std::remove(scratch_.c_str()); }

  // With eight groups of which only 3 and 6 (from 0) clash, pieces of 4 can't be dropped; pieces
  // of 2 remove 0, 1 and 4, 5; pieces of 1 remove 2 and 7. That leaves 3 and 6 after eleven solver
  // calls, counting the first one without constraints.
  int explain() {
    std::vector<size_t> set = order_;
    bool minimal = true;
    // Without any constraint the declarations may already clash; then no goal is to blame and the
    // set is empty. With no groups the call is spared, because the caller has just seen the model
    // to be unsatisfiable.
    if (groups_.empty() || solve({}) == Outcome::unsat) {
      set.clear();
    } else {
      // Drop pieces while what is left stays unsatisfiable: halves first,
      // then ever smaller pieces, one group at a time at the end. Dropping
      // more only makes a model easier to satisfy, so a group whose removal
      // gave a solution in the last round is needed by every subset.
      for (size_t piece = std::max<size_t>(1, set.size() / 2);; piece = std::max<size_t>(1, piece / 2)) {
        for (size_t i = 0; i < set.size() && !out_of_time();) {
          size_t n = std::min(piece, set.size() - i);
          std::vector<size_t> rest(set.begin(), set.begin() + static_cast<long>(i));
          rest.insert(rest.end(), set.begin() + static_cast<long>(i + n), set.end());
          Outcome o = solve(rest);
          if (o == Outcome::unsat) {
            // `i` stays where it is: the groups behind the dropped piece have moved up to this
            // position and are tried next.
            set = std::move(rest);
          } else {
            // An undecided call keeps its piece. In an earlier round that costs nothing, as
            // smaller pieces are tried later; in the last round the group may be superfluous, so
            // the result is no longer called minimal.
            if (o == Outcome::unknown && piece == 1) minimal = false;
            i += n;
          }
        }
        if (out_of_time()) {
          minimal = false;
          break;
        }
        if (piece == 1) break;
      }
    }
    report(set, minimal);
    return 0;
  }

 private:
  enum class Outcome { sat, unsat, unknown };
  static constexpr size_t none = SIZE_MAX;
  struct Group {
    SourcePosition span;
    std::vector<size_t> lines;  // indices into lines_
  };

  // Looked at between solver calls only, so a call that is already running may take the search
  // past the limit.
  bool out_of_time() const {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    return spent.count() >= settings_.why_total_limit;
  }

  // Solves the model with only these groups' constraints (and every line
  // that belongs to no group).
  Outcome solve(const std::vector<size_t>& kept) {
    std::vector<bool> keep(groups_.size(), false);
    // `kept` holds indices into groups_, in any order.
    for (size_t g : kept) keep[g] = true;
    {
      // The inner block closes the file, and so writes it out in full, before MiniZinc reads it. A
      // dropped line is written as an empty one, so line numbers stay those of the model.
      std::ofstream out(scratch_);
      for (size_t i = 0; i < lines_.size(); ++i) {
        bool in = line_group_[i] == none || keep[line_group_[i]];
        out << (in ? lines_[i] : std::string()) << '\n';
      }
    }
    ++calls_;
    std::vector<std::string> argv = base_arguments(settings_);
    argv.push_back("--time-limit");
    argv.push_back(std::to_string(settings_.why_call_limit));
    argv.push_back(model_argument(scratch_));
    Outcome o = Outcome::unknown;
    bool solution = false;
    Finished f = run_program(
        argv,
        [&](std::string_view line) {
          std::optional<Json> m = JsonReader(line).read();
          if (!m) return;
          std::string type = m->string_of("type");
          if (type == "solution") solution = true;
          if (type == "status" && m->string_of("status") == "UNSATISFIABLE") o = Outcome::unsat;
        },
        settings_.why_call_limit + 5000);
    // A solution settles the matter even if the search was not finished. Without a solution or a
    // proof the outcome stays unknown, as it does below for a run that was killed. MiniZinc's own
    // limit should end a call first; the kill comes 5 seconds later.
    if (solution) o = Outcome::sat;
    if (!f.started || f.timed_out) return Outcome::unknown;
    return o;
  }

  // Builds one note with the source span and constraints of each group left, then one for each
  // declaration that matters to them, and reports them together.
  void report(const std::vector<size_t>& set, bool minimal) {
    std::vector<Note> notes;
    std::string words;  // the text of the constraints, for the variables in them
    for (size_t g : set) {
      std::string text;
      size_t shown = 0;
      for (size_t i : groups_[g].lines) {
        std::string c = constraint_text(lines_[i]);
        // Collects also the constraints that are not shown below, so that the declarations of
        // their variables are still found.
        words += c + "\n";
        // At most three constraints are shown. The fourth adds the dots and takes the count to 4,
        // where neither branch applies, so five constraints read "a; b; c; ...".
        if (shown == 3) {
          text += "; ...";
          ++shown;
        } else if (shown < 3) {
          text += (shown ? "; " : "") + c;
          ++shown;
        }
      }
      notes.push_back(Note{groups_[g].span, text});
    }
    // The declarations of the variables in those constraints, and any
    // declaration whose domain is empty.
    for (size_t i = 0; i < lines_.size() && i < map_.line_count(); ++i) {
      SourceMap::LineKind k = map_.line_kind(i + 1);
      if (k != SourceMap::LineKind::Declaration && k != SourceMap::LineKind::Generated) continue;
      std::stringstream items(lines_[i]);
      size_t index = 0;
      // One model line may hold several declarations. Each is split at its last colon: "var 1..5:
      // X" gives the type "var 1..5" and the name X.
      for (std::string item; std::getline(items, item, ';'); ++index) {
        size_t colon = item.rfind(':');
        if (colon == std::string::npos) continue;
        std::string name = trim(item.substr(colon + 1));
        std::string type = trim(item.substr(0, colon));
        if (name.empty()) continue;
        bool generated = Value::is_generated_name(intern(name));
        const SourceMap::Variable* v = generated ? map_.variable(intern(name)) : nullptr;
        // Generated variables that the map doesn't know, or that stand for the choice of a clause,
        // would mean nothing to the reader of the program.
        if (generated && (!v || v->is_choice())) continue;
        if (!mentions(words, name) && !empty_domain(type)) continue;
        std::optional<SourcePosition> at;
        // The variable's own span is preferred to that of the line, which can hold other variables
        // as well. With neither, the note has no position.
        if (v && !(v->span == empty_position())) {
          at = v->span;
        } else if (!map_.line_spans(i + 1).empty()) {
          at = map_.line_spans(i + 1).front();
        }
        notes.push_back(Note{at, "declared as " + type + ": " + name});
      }
    }
    std::string message = set.empty() ? "the model has no solution: its declarations alone have none"
                                      : "the model has no solution: these " + std::to_string(set.size()) + " goal" +
                                            (set.size() == 1 ? "" : "s") + " together have none";
    message += minimal ? "" : " (not proven minimal: a time limit stopped the search)";
    message += " (" + std::to_string(calls_) + " solver call" + (calls_ == 1 ? "" : "s") + ")";
    Diagnostic d;
    d.severity = Severity::note;
    d.message = message;
    d.notes = std::move(notes);
    ctx_.diagnostics.report(d);
  }

  static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }
  // The constraint of a model line, without "constraint", its name and ";".
  static std::string constraint_text(const std::string& line) {
    std::string c = line;
    if (c.starts_with("constraint ")) c = c.substr(11);
    // An annotation holding the constraint's name follows the keyword: `constraint :: "a" X > 1;`
    // becomes `X > 1`. A quote after a backslash belongs to the name, so the search for the
    // closing one goes on behind it.
    if (c.starts_with(":: \"")) {
      size_t close = c.find("\" ", 4);
      while (close != std::string::npos && c[close - 1] == '\\') close = c.find("\" ", close + 1);
      if (close != std::string::npos) c = c.substr(close + 2);
    }
    if (c.ends_with(";")) c.pop_back();
    return c;
  }
  // Looks for `name` as a whole word: X1 is not found in "X10 > 2", since a digit follows it.
  static bool mentions(const std::string& text, const std::string& name) {
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      bool before = at > 0 && word(text[at - 1]);
      bool after = at + name.size() < text.size() && word(text[at + name.size()]);
      if (!before && !after) return true;
    }
    return false;
  }
  // Compares the two numbers around the dots: in "var 5..3" the lower bound starts after the
  // blank, and 5 > 3 means empty. A type without dots is taken as not empty.
  static bool empty_domain(const std::string& type) {
    size_t dots = type.find("..");
    if (dots == std::string::npos) return false;
    size_t start = type.find_last_of(" [", dots);
    start = start == std::string::npos ? 0 : start + 1;
    long long lo = std::strtoll(type.c_str() + start, nullptr, 10);
    long long hi = std::strtoll(type.c_str() + dots + 2, nullptr, 10);
    return lo > hi;
  }

  Context& ctx_;
  const MiniZincSettings& settings_;
  const SourceMap& map_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::string> lines_;
  std::vector<size_t> line_group_;
  std::vector<Group> groups_;
  std::vector<size_t> order_;
  std::string scratch_;
  size_t calls_ = 0;
};

// The solutions reach standard output as they come, before any message.
void flush(Output& out) {
  out.flush();
  std::fflush(stdout);
}

}  // namespace

// Has MiniZinc check the model without solving it, and returns 0 only if it ended with status 0
// and no error was reported. Warnings are passed on but do not change the result.
int check_model(Context& ctx, const MiniZincSettings& settings, const std::string& model, const SourceMap& map) {
  std::vector<std::string> argv = base_arguments(settings);
  argv.push_back("--instance-check-only");
  argv.push_back(model_argument(model));
  ModelFile file(model);
  bool rejected = false;
  Finished f = run_program(argv, [&](std::string_view line) {
    std::optional<Json> m = JsonReader(line).read();
    if (!m) return;
    // report_message stands first in the `||`, so a later message is reported even when an earlier
    // one was already an error.
    std::string type = m->string_of("type");
    if (type == "error" || type == "warning") rejected = report_message(ctx, *m, file, map) || rejected;
  });
  if (!f.started) {
    report_not_started(ctx, settings, f, model);
    return 1;
  }
  // A failure that came without an error message on standard output must not pass in silence; what
  // MiniZinc wrote on standard error is shown, or else its status.
  if (f.status != 0 && !rejected) {
    std::string text = f.errors.empty() ? "exited with status " + std::to_string(f.status) : f.errors;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ctx.diagnostics.failure("minizinc: " + text);
  }
  return f.status == 0 && !rejected ? 0 : 1;
}

// Solves the model and passes results on as they come: as text, or, with json_stream, as
// MiniZinc's own messages with locations and solutions rewritten. The callback gathers the number
// of solutions, the last status and whether an error was seen; the closing message and the exit
// status follow from these.
int solve_model(Context& ctx, const MiniZincSettings& settings, const std::string& model, const SourceMap& map) {
  std::vector<std::string> argv = base_arguments(settings);
  argv.insert(argv.end(), {"--output-mode", "dzn"});
  if (settings.all_solutions) argv.push_back("-a");
  if (settings.time_limit) {
    argv.push_back("--time-limit");
    argv.push_back(std::to_string(*settings.time_limit));
  }
  // The user's extra arguments come after the ones set here and before the model.
  argv.insert(argv.end(), settings.extra.begin(), settings.extra.end());
  argv.push_back(model_argument(model));
  ModelFile file(model);
  size_t solutions = 0;
  std::string status;
  bool failed = false;
  Output& out = *ctx.standard_output;
  Finished f = run_program(argv, [&](std::string_view line) {
    std::optional<Json> m = JsonReader(line).read();
    if (!m) {
      // Lines that are not JSON are passed through in a stream and left out of the text output.
      if (settings.json_stream) {
        out.put(line);
        out.put('\n');
        flush(out);
      }
      return;
    }
    std::string type = m->string_of("type");
    if (type == "status") status = m->string_of("status");
    if (type == "solution") {
      ++solutions;
      const Json* output = m->get("output");
      std::string dzn = output ? output->string_of("dzn") : std::string();
      // Translated before the message is changed, because its "dzn" section is replaced below by
      // the program's own assignments.
      Translated t = translate(dzn, map);
      if (settings.json_stream) {
        Json clauses;
        clauses.kind = Json::Kind::Array;
        for (const Translated::Choice& c : t.choices) {
          Json item;
          item.kind = Json::Kind::Object;
          item.fields = {{"predicate", json_string(c.predicate)},
                         {"clause", json_number(static_cast<long long>(c.clause))},
                         {"position", json_string(start_of(c.position))}};
          // The call is given only when the choice has a known place in the program.
          if (!(c.call == empty_position())) item.fields.emplace_back("call", json_string(format_position(c.call)));
          clauses.items.push_back(std::move(item));
        }
        for (auto& [key, v] : m->fields)
          if (key == "output" && v.kind == Json::Kind::Object)
            for (auto& [section, text] : v.fields)
              if (section == "dzn") text = json_string(t.assignments);
        m->fields.emplace_back("clauses", std::move(clauses));
      } else {
        out.put(t.assignments);
        put_choices(out, t.choices);
        out.put("----------\n");
        flush(out);
        return;
      }
    }
    if (type == "error" || type == "warning") {
      if (!settings.json_stream) {
        failed = report_message(ctx, *m, file, map) || failed;
        return;
      }
      // In a stream the message itself goes on to the output, so it is only noted here that the
      // run has failed.
      failed = failed || type == "error";
      // Warnings about MiniZinc's own library are left out, as in text.
      if (!map_location(*m, file, map) && type == "warning") return;
    }
    if (settings.json_stream) {
      std::string text;
      write_json(text, *m);
      out.put(text);
      out.put('\n');
      flush(out);
    }
  });
  if (!f.started) {
    report_not_started(ctx, settings, f, model);
    return 1;
  }
  if (f.status != 0 && !failed) {
    std::string text = f.errors.empty() ? "exited with status " + std::to_string(f.status) : f.errors;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ctx.diagnostics.failure("minizinc: " + text);
    failed = true;
  }
  if (failed) return 1;
  // These statuses mean that the search went to its end. A proof that there is no solution counts
  // as a success, so it leads to exit status 0.
  bool complete = status == "ALL_SOLUTIONS" || status == "OPTIMAL_SOLUTION" || status == "UNSATISFIABLE";
  if (!settings.json_stream) {
    std::string end;
    if (status == "ALL_SOLUTIONS") {
      end = "search complete: all " + std::to_string(solutions) + " solution" + (solutions == 1 ? "" : "s") + " found";
    } else if (status == "OPTIMAL_SOLUTION") {
      end = "search complete: the optimum is proved";
    } else if (status == "UNSATISFIABLE") {
      end = "search complete: no solution";
    } else if (solutions > 0) {
      // When optimising, each further solution is better than the one before, so the last one is
      // worth naming even without a proof.
      bool optimising = ctx.objective && !ctx.objective->is_atom(sym::satisfy);
      std::string found = std::to_string(solutions) + " solution" + (solutions == 1 ? "" : "s");
      if (optimising) {
        end = "search incomplete: stopped after " + found + "; the last is the best found, not proved optimal";
      } else if (solutions == 1 && !settings.all_solutions) {
        end = "search stopped after the first solution (-a asks for all)";
      } else {
        end = "search incomplete: stopped after " + found + "; there may be others";
      }
    } else {
      end = "search incomplete: stopped before it found a solution";
    }
    out.put(end);
    out.put('\n');
    flush(out);
  }
  // Comes after the closing line has been written out, as the explanation can take many solver
  // calls. What it finds does not change the exit status.
  if (status == "UNSATISFIABLE" && settings.why) Explainer(ctx, settings, model, map).explain();
  // A search cut short is still a success if it found something; stopped with neither a solution
  // nor a proof, it gives 1.
  return solutions > 0 || complete ? 0 : 1;
}

}  // namespace brimsel
