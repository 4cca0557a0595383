#include "reader/json_diagnostics.h"

namespace brimsel {

namespace {

// The length of the UTF-8 sequence that starts at `i`, or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t utf8_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(i + 1);
  if (c == 0xE0 && second < 0xA0) return 0;  // overlong
  if (c == 0xED && second >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && second < 0x90) return 0;  // overlong
  if (c == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
  return n;
}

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
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8_length(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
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
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void JsonFormat::write(const Diagnostic& d) {
  std::string out;
  if (d.severity == Severity::warning) {
    line(out, "warning", warning_name(d.warning), d.pos, d.message);
  } else if (d.severity == Severity::note) {
    line(out, "warning", "note", d.pos, d.message);
  } else {
    bool located = d.pos && !d.pos->file()->empty();
    line(out, "error", located ? std::string_view(error_kind_) : "error", d.pos, d.message);
  }
  for (const Note& n : d.notes) line(out, "warning", "note", n.pos, n.message);
  sink_(out);
}

}  // namespace brimsel
