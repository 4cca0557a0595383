// A buffered text sink: the model file, standard output or standard error.
// Text is gathered in a buffer and written in large blocks; nothing is
// flushed per line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace brimsel {

class Output {
 public:
  /// Writes to `file` (not owned); with nullptr the text stays in the buffer.
  explicit Output(FILE* file = nullptr) : file_(file) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { flush(); }

  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= block) flush();
  }
  void put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= block) flush();
  }
  void put_int(long long v);
  /// Writes the buffer out; returns false when the file reported an error.
  bool flush();
  /// The text so far, for an Output without a file.
  const std::string& text() const { return buffer_; }
  void set_file(FILE* f) { file_ = f; }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t block = 1 << 16;
  FILE* file_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace brimsel
