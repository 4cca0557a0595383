// Diagnostics: the one place through which errors, warnings and notes
// reach the user.
//
// A diagnostic is data: a severity, an optional position, a message and
// the notes that explain it. Every warning kind is listed once below, with
// the name that machine-readable output gives it. `Diagnostics` applies
// the run's settings (`-w` drops warnings, `-Werror` makes the first one
// end the run as an error) and hands what remains to a `DiagnosticFormat`,
// which writes it. The text format writes the GNU lines
//   FILE:LINE.COL: message            (an error, exactly as it always was)
//   FILE:LINE.COL: warning: message
//   FILE:LINE.COL: note: message
// and, when asked to (standard error is a terminal), each followed by its
// source line and a caret line under the span, in colour if wanted. Another
// output form is another DiagnosticFormat.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

#include "reader/position.h"

namespace brimsel {

enum class Severity : uint8_t { error, warning, note };

// Every warning, with its name.
#define BRIMSEL_WARNINGS(X)                          \
  X(unknown_constraint, "unknown-constraint")        \
  X(prolog_habit, "prolog-habit")                    \
  X(several_directives, "several-directives")        \
  X(parameter_in_arithmetic, "parameter-arithmetic") \
  X(split_float, "split-float")                      \
  X(term_comparison, "term-comparison")              \
  X(keyword_name, "keyword-name")                    \
  X(domain_query, "domain-query")

enum class Warning : uint8_t {
  none,  // not a warning
#define BRIMSEL_WARNING_ENUM(id, name) id,
  BRIMSEL_WARNINGS(BRIMSEL_WARNING_ENUM)
#undef BRIMSEL_WARNING_ENUM
};

/// The warning's name, "" for `Warning::none`.
const char* warning_name(Warning w);

struct Diagnostic {
  Severity severity = Severity::error;
  Warning warning = Warning::none;
  std::optional<SourcePosition> pos;  // absent: the message stands alone
  std::string message;
  std::vector<Note> notes;
  // A warning that -Werror made an error.
  bool from_warning = false;
  // An error that another tool reported (MiniZinc's, mapped to the
  // program): it is labelled "error:", as that tool's messages are.
  bool labelled = false;
};

/// Writes diagnostics in one output form.
class DiagnosticFormat {
 public:
  virtual ~DiagnosticFormat() = default;
  virtual void write(const Diagnostic& d) = 0;
};

/// The GNU text lines; `sink` receives each diagnostic's text at once,
/// notes included, ending in a line feed.
class TextFormat : public DiagnosticFormat {
 public:
  struct Style {
    bool source_lines = false;  // the source line and a caret line under each position
    bool colour = false;
  };
  TextFormat(std::function<void(std::string_view)> sink, Style style);
  ~TextFormat() override;
  void write(const Diagnostic& d) override;

 private:
  void line(std::string& out, Severity severity, const std::optional<SourcePosition>& pos, std::string_view message,
            bool from_warning, bool labelled = false);
  void source_line(std::string& out, const SourcePosition& pos);
  struct SourceCache;

  std::function<void(std::string_view)> sink_;
  Style style_;
  std::unique_ptr<SourceCache> sources_;
};

/// The text format on standard error, unbuffered by us, without source lines.
std::unique_ptr<DiagnosticFormat> plain_standard_error();

class Diagnostics {
 public:
  enum class WarningMode : uint8_t { report, silence, error };

  Diagnostics();
  explicit Diagnostics(std::unique_ptr<DiagnosticFormat> format);
  void set_format(std::unique_ptr<DiagnosticFormat> format);
  DiagnosticFormat& format() { return *format_; }

  WarningMode warnings = WarningMode::report;

  /// Writes a diagnostic as it is.
  void report(const Diagnostic& d);
  /// The error that ends the run, with its notes.
  void error(const SourceError& e);
  /// An error without a position: the message alone.
  void failure(std::string_view message);
  /// Reports a warning at `pos`, unless -w silences it; under -Werror it
  /// ends the run instead, raised as a positioned error.
  void warning(Warning w, const SourcePosition& pos, std::string message, std::vector<Note> notes = {});
  /// As `warning`, only the first time `w` comes up in the run.
  void warning_once(Warning w, const SourcePosition& pos, std::string message, std::vector<Note> notes = {});
  /// As `warning`, only the first time `w` comes up at `key` (a position,
  /// for a goal that runs many times).
  void warning_once_at(Warning w, const SourcePosition& key, const SourcePosition& pos, std::string message,
                       std::vector<Note> notes = {});

  size_t warnings_reported() const { return warnings_reported_; }

 private:
  std::unique_ptr<DiagnosticFormat> format_;
  size_t warnings_reported_ = 0;
  std::vector<bool> seen_;                          // by warning kind, for warning_once
  std::set<std::pair<Warning, uint64_t>> seen_at_;  // kind and position word, for warning_once_at
};

}  // namespace brimsel
