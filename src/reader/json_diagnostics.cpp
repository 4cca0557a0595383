/*
 * Turns a diagnostic and its notes into JSON lines, built up in one string and passed to the sink
 * in a single call. Each line is assembled by hand from fixed field names and escaped values, so
 * the escaping is what keeps a message with quotes or line feeds on one valid line.
 */
#include "reader/json_diagnostics.h"

#include "support/utf8.h"

namespace brimsel {

namespace {

// Only `value` is escaped; `name` must be plain text that needs no escaping.
void string_field(std::string& out, const char* name, std::string_view value) {
  out += '"';
  out += name;
  out += "\": \"";
  out += json_escaped(value);
  out += '"';
}

void line(std::string& out, const char* type, std::string_view what, const std::optional<SourcePosition>& pos,
          std::string_view message) {
  out += '{';
  string_field(out, "type", type);
  out += ", ";
  string_field(out, "what", what);
  // The position is tested before it is dereferenced; an empty file name also leaves the location
  // out.
  if (pos && !pos->file()->empty()) {
    Point start = pos->start(), end = pos->end();
    out += ", \"location\": {";
    string_field(out, "filename", *pos->file());
    out += ", \"firstLine\": " + std::to_string(start.line) + ", \"firstColumn\": " + std::to_string(start.column);
    out += ", \"lastLine\": " + std::to_string(end.line) + ", \"lastColumn\": " + std::to_string(end.column) + "}";
  }
  out += ", ";
  string_field(out, "message", message);
  out += "}\n";
}

}  // namespace

std::string json_escaped(std::string_view text) {
  return escaped_utf8(text, "\\ufffd", [](std::string& out, char c) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char digits[] = "0123456789abcdef";
          out += "\\u00";
          out += digits[static_cast<unsigned char>(c) >> 4];
          out += digits[static_cast<unsigned char>(c) & 15];
        } else {
          out += c;
        }
    }
  });
}

void JsonFormat::write(const Diagnostic& d) {
  std::string out;
  if (d.severity == Severity::warning) {
    line(out, "warning", warning_name(d.warning), d.pos, d.message);
  } else if (d.severity == Severity::note) {
    line(out, "warning", "note", d.pos, d.message);
  } else {
    // The same test as in line(), so the stage's error kind appears only on errors that also carry
    // a location.
    bool located = d.pos && !d.pos->file()->empty();
    line(out, "error", located ? std::string_view(error_kind_) : "error", d.pos, d.message);
  }
  for (const Note& n : d.notes) line(out, "warning", "note", n.pos, n.message);
  sink_(out);
}

}  // namespace brimsel
