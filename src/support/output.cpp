/*
 * Collects text in a buffer that is written out when room runs short. Without a file, the buffer
 * grows instead and keeps everything. A failed write is remembered with the first error's number,
 * and later writes do not replace it.
 */
#include "support/output.h"

#include <cerrno>
#include <charconv>

namespace brimsel {

void Output::put_int(long long v) {
  if (end_ - next_ < 24) make_room(24);  // 24 characters hold every 64-bit integer
  next_ = std::to_chars(next_, end_, v).ptr;
}

void Output::put_long(std::string_view s) {
  if (!file_ || s.size() < long_text) return put(s);
  // Buffered text goes first, or the long text would overtake it.
  flush();
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), file_) != s.size() && !failed_) {
    failed_ = true;
    error_ = errno ? errno : EIO;
  }
}

void Output::make_room(size_t n) {
  if (file_ && used() > 0) flush();
  size_t used_now = used();
  if (buffer_.size() - used_now >= n) return;
  size_t size = buffer_.size() < block ? block : buffer_.size();
  while (size - used_now < n) size *= 2;
  buffer_.resize(size);
  next_ = buffer_.data() + used_now;
  end_ = buffer_.data() + buffer_.size();
}

bool Output::flush() {
  size_t n = used();
  if (!file_ || n == 0) return !failed_;
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, n, file_) != n && !failed_) {
    failed_ = true;
    error_ = errno ? errno : EIO;
  }
  // Emptied even after a failure.
  next_ = buffer_.data();
  return !failed_;
}

}  // namespace brimsel
