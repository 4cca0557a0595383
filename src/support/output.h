// A buffered text sink: the model file, standard output or standard error.
// Text is gathered in a buffer and written in large blocks; nothing is
// flushed per line. Writing a character is a store and a compare: the
// model writer puts tens of millions of them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace brimsel {

class Output {
 public:
  /// Writes to `file` (not owned); with nullptr the text stays in the buffer.
  explicit Output(FILE* file = nullptr) : file_(file), next_(buffer_.data()), end_(next_) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { flush(); }

  void put(char c) {
    if (next_ == end_) make_room(1);
    *next_++ = c;
  }
  void put(std::string_view s) {
    if (static_cast<size_t>(end_ - next_) < s.size()) make_room(s.size());
    if (!s.empty()) std::memcpy(next_, s.data(), s.size());
    next_ += s.size();
  }
  /// Writes a long text, such as another Output's: with a file, straight
  /// to it once the buffer is written, without a copy into the buffer
  /// (a text of less than a few KiB is copied, as put copies it).
  void put_long(std::string_view s);
  void put_int(long long v);
  /// Room for `n` more characters, written straight through the pointer
  /// returned and then handed back with `advance`: for writers of many
  /// short records, which check for room once per record.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - next_) < n) make_room(n);
    return next_;
  }
  /// Ends a write begun with `room` at `to`, which lies within that room.
  void advance(char* to) { next_ = to; }
  /// Writes the buffer out; returns false when the file reported an error.
  bool flush();
  /// The text so far, for an Output without a file.
  const std::string& text() const {
    text_.assign(buffer_.data(), used());
    return text_;
  }
  /// The text held in the buffer, for an Output without a file.
  std::string_view view() const { return {buffer_.data(), used()}; }
  /// Drops the text held in the buffer, keeping its room.
  void clear() { next_ = buffer_.data(); }
  /// The system's error number of the first failed write, 0 for none.
  int error() const { return error_; }

 private:
  static constexpr size_t block = 1 << 16;
  static constexpr size_t long_text = 1 << 12;  // see put_long
  size_t used() const { return static_cast<size_t>(next_ - buffer_.data()); }
  // Makes room for n more characters: writes the buffer out when it has
  // a file and grows it otherwise (or when n alone exceeds it).
  void make_room(size_t n);

  FILE* file_;
  std::string buffer_;  // its whole size is room; [data, next_) holds the text
  char* next_;
  char* end_;
  mutable std::string text_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace brimsel
