/*
 * Formats integers into the buffer and hands the buffer to the C file, remembering a failed write.
 */
#include "terms/output.h"

#include <charconv>

namespace brimsel {

void Output::put_int(long long v) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;  // 24 characters hold every 64-bit integer
  put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool Output::flush() {
  // Without a file the text stays, since text() reads it.
  if (!file_ || buffer_.empty()) return !failed_;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
  // Emptied even after a short write, so no later flush repeats text; failed_ stays set.
  buffer_.clear();
  return !failed_;
}

}  // namespace brimsel
