#include "terms/output.h"

namespace brimsel {

void Output::put_int(long long v) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", v);
  put(std::string_view(digits, static_cast<size_t>(n)));
}

bool Output::flush() {
  if (!file_ || buffer_.empty()) return !failed_;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
  buffer_.clear();
  return !failed_;
}

}  // namespace brimsel
