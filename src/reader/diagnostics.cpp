/*
 * Filters warnings by the run's settings and turns diagnostics into text. A report goes through
 * `Diagnostics` to its one `DiagnosticFormat`; `TextFormat` builds the message and its notes in
 * one string and hands that to the sink in a single call. When source lines are wanted, each
 * position is looked up in a cache of whole files owned by the format, so a file is read at most
 * once per format. A warning may instead leave as a thrown `SourceError`, so callers of the
 * warning methods must be ready to unwind.
 */
#include "reader/diagnostics.h"

#include <cstdio>
#include <unordered_map>

#include "support/whole_file.h"

namespace brimsel {

const char* warning_name(Warning w) {
  switch (w) {
    case Warning::none: return "";
#define BRIMSEL_WARNING_NAME(id, name) \
  case Warning::id: return name;
      BRIMSEL_WARNINGS(BRIMSEL_WARNING_NAME)
#undef BRIMSEL_WARNING_NAME
  }
  return "";
}

// ---- The text format -------------------------------------------------------

namespace {

const char* const bold = "\033[1m";
const char* const reset = "\033[0m";

const char* colour_of(Severity s) {
  switch (s) {
    case Severity::error: return "\033[1;31m";
    case Severity::warning: return "\033[1;35m";
    case Severity::note: return "\033[1;36m";
  }
  return "";
}
const char* const caret_colour = "\033[1;32m";

}  // namespace

// The files diagnostics point into, read when a source line is first shown.
struct TextFormat::SourceCache {
  struct File {
    bool readable = false;
    std::string text;
    std::vector<size_t> line_starts;  // offsets of the lines, from line 1
  };
  std::unordered_map<uint32_t, File> files;

  // A failed read stays in the map too, with `readable` false, so it is not tried again. The
  // returned reference outlives later insertions, since an unordered_map does not move its
  // elements when it grows.
  const File& file(const SourcePosition& pos) {
    auto [it, added] = files.try_emplace(pos.file_number());
    File& f = it->second;
    if (!added) return f;
    f.readable = read_whole_file(*pos.file(), f.text);
    if (!f.readable) return f;
    f.line_starts.push_back(0);
    for (size_t i = 0; i < f.text.size(); ++i)
      if (f.text[i] == '\n') f.line_starts.push_back(i + 1);
    return f;
  }

  /// The text of line `n` (from 1) without its line feed; false when the
  /// file cannot be read or has no such line.
  bool line(const SourcePosition& pos, int32_t n, std::string_view& out) {
    const File& f = file(pos);
    if (!f.readable || n < 1 || static_cast<size_t>(n) > f.line_starts.size()) return false;
    size_t from = f.line_starts[n - 1];
    size_t to = static_cast<size_t>(n) < f.line_starts.size() ? f.line_starts[n] - 1 : f.text.size();
    out = std::string_view(f.text).substr(from, to - from);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return true;
  }
};

TextFormat::TextFormat(std::function<void(std::string_view)> sink, Style style)
    : sink_(std::move(sink)), style_(style), sources_(std::make_unique<SourceCache>()) {}

// Defined here, where `SourceCache` is complete, because the unique_ptr needs its full type to
// delete it.
TextFormat::~TextFormat() = default;

void TextFormat::write(const Diagnostic& d) {
  std::string out;
  line(out, d.severity, d.pos, d.message, d.from_warning, d.labelled);
  for (const Note& n : d.notes) line(out, Severity::note, n.pos, n.message, false);
  sink_(out);
}

void TextFormat::line(std::string& out, Severity severity, const std::optional<SourcePosition>& pos,
                      std::string_view message, bool from_warning, bool labelled) {
  bool c = style_.colour;
  if (pos) {
    if (c) out += bold;
    out += format_position(*pos);
    out += ':';
    if (c) out += reset;
    out += ' ';
  }
  // An error keeps the form it always had: no label. A warning that
  // -Werror turned into an error says so, as does another tool's error.
  const char* label = severity == Severity::warning ? "warning:"
                      : severity == Severity::note  ? "note:"
                      : from_warning || labelled    ? "error:"
                                                    : nullptr;
  if (label) {
    // A promoted warning takes the colour of an error, but a note keeps its own.
    if (c) out += colour_of(severity == Severity::note ? Severity::note : from_warning ? Severity::error : severity);
    out += label;
    if (c) out += reset;
    out += ' ';
  }
  if (c && !label && severity == Severity::error) out += bold;
  out += message;
  if (c && !label && severity == Severity::error) out += reset;
  if (from_warning) out += " [-Werror]";
  out += '\n';
  if (pos && style_.source_lines) source_line(out, *pos);
}

// The source line under a diagnostic and a caret line that marks its span
// (to the end of the line when the span goes on), as
//     3 | p(X) :- X #= 1.
//       |           ^~
void TextFormat::source_line(std::string& out, const SourcePosition& pos) {
  if (pos.file()->empty()) return;
  Point start = pos.start(), end = pos.end();
  std::string_view text;
  if (!sources_->line(pos, start.line, text)) return;
  std::string number = std::to_string(start.line);
  // The padded width is used again for the gutter of the caret line, so the two bars stay aligned
  // even when a line number has more than five digits.
  if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
  out += number;
  out += " | ";
  out += text;
  out += '\n';
  out.append(number.size(), ' ');
  out += " | ";
  // Tabs are kept so that the caret lines up; the bytes that continue a
  // UTF-8 character take no column of their own.
  size_t from = static_cast<size_t>(start.column > 0 ? start.column - 1 : 0);
  // Columns count from 1 and the end column is exclusive: a span from column 11 to 13 gives `from`
  // 10 and `to` 12, drawn as a caret and one tilde.
  size_t to = start.line == end.line && end.column > start.column ? static_cast<size_t>(end.column - 1) : text.size();
  from = std::min(from, text.size());
  // At least one column is marked, even for an empty span or a start past the end of the line.
  // There `from` is the size and `to` one more, so the tilde loop below runs no step and reads
  // nothing out of range.
  to = std::max(std::min(to, text.size()), from + 1);
  for (size_t i = 0; i < from; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if ((ch & 0xC0) == 0x80) continue;
    out += ch == '\t' ? '\t' : ' ';
  }
  if (style_.colour) out += caret_colour;
  out += '^';
  for (size_t i = from + 1; i < to; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out += '~';
  if (style_.colour) out += reset;
  out += '\n';
}

std::unique_ptr<DiagnosticFormat> plain_standard_error() {
  return std::make_unique<TextFormat>([](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); },
                                      TextFormat::Style{});
}

// ---- The settings ------------------------------------------------------------

Diagnostics::Diagnostics() : Diagnostics(plain_standard_error()) {}

Diagnostics::Diagnostics(std::unique_ptr<DiagnosticFormat> format) : format_(std::move(format)) {}

// Destroys the previous format with its cached files; a reference got from `format()` before this
// call is no longer valid.
void Diagnostics::set_format(std::unique_ptr<DiagnosticFormat> format) { format_ = std::move(format); }

void Diagnostics::report(const Diagnostic& d) { format_->write(d); }

// The warning mode is not consulted here, so errors are written even when warnings are silenced.
void Diagnostics::error(const SourceError& e) {
  Diagnostic d{Severity::error, Warning::none, e.pos, e.message, e.notes, e.from_warning};
  report(d);
}

void Diagnostics::failure(std::string_view message) {
  report(Diagnostic{Severity::error, Warning::none, std::nullopt, std::string(message), {}, false});
}

void Diagnostics::warning(Warning w, const SourcePosition& pos, std::string message, std::vector<Note> notes) {
  if (warnings == WarningMode::silence) return;
  if (warnings == WarningMode::error) {
    SourceError e(pos, std::move(message), std::move(notes));
    // The mark adds the [-Werror] suffix when the error is written, and tells `interpret` to
    // rethrow it without running the directive again for an explanation.
    e.from_warning = true;
    throw e;
  }
  // Counts only warnings that are written, not those silenced or thrown.
  ++warnings_reported_;
  report(Diagnostic{Severity::warning, w, pos, std::move(message), std::move(notes), false});
}

void Diagnostics::warning_once(Warning w, const SourcePosition& pos, std::string message, std::vector<Note> notes) {
  size_t i = static_cast<size_t>(w);
  if (seen_.size() <= i) seen_.resize(i + 1);
  if (seen_[i]) return;
  // Set before the mode is looked at, so a silenced or thrown warning also uses up its one time.
  seen_[i] = true;
  warning(w, pos, std::move(message), std::move(notes));
}

void Diagnostics::warning_once_at(Warning w, const SourcePosition& key, const SourcePosition& pos, std::string message,
                                  std::vector<Note> notes) {
  if (warnings == WarningMode::silence) return;
  // `key` decides what counts as a repeat, while `pos` is only where the warning is shown. The
  // insertion fails when the pair is already there. Silenced warnings returned above, so they
  // leave no entry.
  if (!seen_at_.emplace(w, key.word()).second) return;
  warning(w, pos, std::move(message), std::move(notes));
}

}  // namespace brimsel
