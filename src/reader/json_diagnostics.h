// Diagnostics as newline-delimited JSON, one object a line, in the shape
// that MiniZinc's own tools write and read:
//   {"type": "error", "what": "syntax error", "location": {"filename": "p.plz",
//    "firstLine": 3, "firstColumn": 16, "lastLine": 3, "lastColumn": 18},
//    "message": "Operator expected"}
// Errors have the type "error", warnings and their notes "warning"; a
// warning's "what" is its name, a note's is "note". The location uses the
// numbers of the text form (the last column just after the span) and is
// left out for a diagnostic without a position or at the empty position.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "reader/diagnostics.h"

namespace brimsel {

class JsonFormat : public DiagnosticFormat {
 public:
  /// `sink` receives each diagnostic's lines at once, notes included.
  explicit JsonFormat(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
  void write(const Diagnostic& d) override;

  /// The "what" of positioned errors from now on: the driver says which
  /// stage of the run it is in ("syntax error" while reading the files).
  void set_error_kind(std::string what) { error_kind_ = std::move(what); }

 private:
  std::function<void(std::string_view)> sink_;
  std::string error_kind_ = "error";
};

/// `text` as the contents of a JSON string: quotes, backslashes and control
/// characters escaped, and bytes that are not UTF-8 written as U+FFFD.
std::string json_escaped(std::string_view text);

}  // namespace brimsel
