// Recognising UTF-8 in bytes that may not be: text that other programs
// read as UTF-8 (JSON diagnostics, DOT labels) passes valid sequences on
// and replaces every other byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimsel {

/// The length of the UTF-8 sequence of a character from U+0080 that starts
/// at `i`, or 0 when the bytes there are not one: ASCII, a stray
/// continuation byte, a cut sequence, an overlong form, a surrogate or a
/// value past U+10FFFF.
inline size_t utf8_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(i + 1);
  if (c == 0xE0 && second < 0xA0) return 0;   // overlong
  if (c == 0xED && second >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && second < 0x90) return 0;   // overlong
  if (c == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
  return n;
}

/// `text` with its valid UTF-8 sequences kept, every other byte from 0x80
/// written as `replacement`, and each ASCII character handed to
/// `ascii(out, c)`, which appends it or its escape.
template <class Ascii>
std::string escaped_utf8(std::string_view text, std::string_view replacement, Ascii ascii) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ascii(out, static_cast<char>(c));
      ++i;
    } else if (size_t n = utf8_length(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append(replacement);
      ++i;
    }
  }
  return out;
}

}  // namespace brimsel
