// Source positions and the one positioned error of the system.
//
// A SourcePosition names its file by its number in the run's table of
// interned file names (a FileTable, owned by the run's state), which keeps
// them as long as the run lasts, so positions can be copied into terms,
// trees and errors freely and never dangle when the file's buffer is gone.
//
// Every term and syntax node carries one, so it is one 64-bit word: the
// file number, the start point and the end point packed into bit fields
// when they fit. One layout serves ordinary text (files up to 511, lines
// below 4,194,304, columns below 4096, spans of fewer than 128 lines),
// another long lines (lines below 16,384, columns below 2^26, spans within
// the line shorter than 8192 bytes), as in a generated file that puts a
// whole table on one line. Any other position is kept exactly in the
// run's FileTable too, once per distinct position, and the word holds its
// index. A position has exactly one word (the first form it fits), so two
// positions are equal when their words are.
// Positioned errors are raised through `error_at`; failures that carry
// only a message (the program's own or the system's) through `fail`. Only
// the driver formats them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brimsel {

struct Point {
  int32_t line = 0;    // counted from 1; 0 in the empty position
  int32_t column = 0;  // byte offset in the line plus 1
};

class SourcePosition {
 public:
  SourcePosition() = default;  // the empty position
  SourcePosition(uint32_t file_number, Point start, Point end) {
    uint64_t line = uint32_t(start.line), column = uint32_t(start.column);
    uint64_t end_line = uint32_t(end.line), end_column = uint32_t(end.column);
    if (file_number <= mask(file_bits) && line <= mask(line_bits) && column <= mask(column_bits) && end_line >= line &&
        end_line - line <= mask(span_bits) && end_column <= mask(column_bits)) {
      word_ = file_number | line << line_at | column << column_at | (end_line - line) << span_at |
              end_column << end_column_at;
    } else if (file_number <= mask(file_bits) && line <= mask(long_line_bits) && column <= mask(long_column_bits) &&
               end_line == line && end_column >= column && end_column - column <= mask(length_bits)) {
      word_ = long_line | file_number | line << line_at | column << long_column_at | (end_column - column) << length_at;
    } else {
      word_ = indexed | other_index(file_number, start, end);
    }
  }
  /// `f` is a name returned by intern_file_name.
  SourcePosition(const std::string* f, Point start, Point end);

  // A packed word is read in place; only a position of the table takes a call.
  uint32_t file_number() const {  // see file_number_of; 0 is the name "" of the empty position
    if (word_ & indexed) return indexed_file_number();
    return static_cast<uint32_t>(word_ & mask(file_bits));
  }
  Point start() const {
    if (word_ & indexed) return indexed_start();
    if (word_ & long_line)
      return Point{static_cast<int32_t>((word_ >> line_at) & mask(long_line_bits)),
                   static_cast<int32_t>((word_ >> long_column_at) & mask(long_column_bits))};
    return Point{static_cast<int32_t>((word_ >> line_at) & mask(line_bits)),
                 static_cast<int32_t>((word_ >> column_at) & mask(column_bits))};
  }
  Point end() const {  // just after the span
    if (word_ & indexed) return indexed_end();
    Point s = start();
    if (word_ & long_line)
      return Point{s.line, s.column + static_cast<int32_t>((word_ >> length_at) & mask(length_bits))};
    return Point{s.line + static_cast<int32_t>((word_ >> span_at) & mask(span_bits)),
                 static_cast<int32_t>((word_ >> end_column_at) & mask(column_bits))};
  }
  /// The interned file name.
  const std::string* file() const;

  bool operator==(const SourcePosition& o) const { return word_ == o.word_; }
  /// The position's word, for hashing.
  uint64_t word() const { return word_; }

 private:
  // The bit fields of a packed word, lowest first: the file, the start
  // line, then for ordinary text the start column, the lines spanned and
  // the end column, and for a long line the start column and the length.
  // The top bit marks a word that holds an index into the table of other
  // positions instead, the next one the long-line layout.
  static constexpr unsigned file_bits = 9, line_bits = 22, column_bits = 12, span_bits = 7;
  static constexpr unsigned long_line_bits = 14, long_column_bits = 26, length_bits = 13;
  static constexpr unsigned line_at = file_bits;
  static constexpr unsigned column_at = line_at + line_bits;
  static constexpr unsigned span_at = column_at + column_bits;
  static constexpr unsigned end_column_at = span_at + span_bits;
  static_assert(end_column_at + column_bits == 62);
  static constexpr unsigned long_column_at = line_at + long_line_bits;
  static constexpr unsigned length_at = long_column_at + long_column_bits;
  static_assert(length_at + length_bits == 62);
  static constexpr uint64_t indexed = uint64_t{1} << 63;
  static constexpr uint64_t long_line = uint64_t{1} << 62;
  static constexpr uint64_t mask(unsigned bits) { return (uint64_t{1} << bits) - 1; }
  /// The number of a position that does not pack, entered on first use.
  static uint64_t other_index(uint32_t file_number, Point start, Point end);
  uint32_t indexed_file_number() const;
  Point indexed_start() const;
  Point indexed_end() const;

  uint64_t word_ = 0;
};

/// The file names of one run, numbered in the order they were first seen
/// (the empty name is number 0), and the positions that do not fit a
/// packed word, numbered likewise.
class FileTable {
 public:
  FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  const std::string* intern(std::string_view name);
  uint32_t number_of(const std::string* interned) const;
  const std::string* name(uint32_t number) const { return names_[number].get(); }

  struct Unpacked {
    uint32_t file_number;
    Point start;
    Point end;
    bool operator==(const Unpacked& o) const {
      return file_number == o.file_number && start.line == o.start.line && start.column == o.start.column &&
             end.line == o.end.line && end.column == o.end.column;
    }
  };
  uint64_t other_index(const Unpacked& u);
  const Unpacked& other(uint64_t index) const { return others_[index]; }

 private:
  struct UnpackedHash {
    size_t operator()(const Unpacked& u) const;
  };
  std::unordered_map<std::string, uint32_t> numbers_;
  std::unordered_map<const std::string*, uint32_t> by_address_;
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<Unpacked> others_;
  std::unordered_map<Unpacked, uint64_t, UnpackedHash> other_numbers_;
};

/// The position of things built outside any source text: file "", all zero.
inline SourcePosition empty_position() { return SourcePosition(); }

/// Returns the interned copy of a file name, in the current run's table.
const std::string* intern_file_name(std::string_view name);
/// The number of a name returned by intern_file_name.
uint32_t file_number_of(const std::string* interned);

/// A failure with a message and no position ("No file to compile", system
/// errors naming a file). Printed as the message alone.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(std::string message);

/// A line that explains a diagnostic: printed after it as "note: ...", at
/// its position when it has one.
struct Note {
  std::optional<SourcePosition> pos;
  std::string message;
};

/// An error at a place in the source: raised by every layer (the reader,
/// the evaluator, the model writer), it travels as one of these to main,
/// with the notes that explain it.
struct SourceError {
  SourceError(SourcePosition p, std::string m, std::vector<Note> n = {})
      : pos(p), message(std::move(m)), notes(std::move(n)) {}
  SourcePosition pos;
  std::string message;
  std::vector<Note> notes;
  bool from_warning = false;  // a warning that -Werror made an error
};

[[noreturn]] void error_at(const SourcePosition& pos, std::string message);

/// A position as diagnostics begin with it: "FILE:LINE.COL", then "-COL"
/// when the span ends elsewhere on its line or "-LINE.COL" on another.
std::string format_position(const SourcePosition& pos);

/// Formats a positioned error's first line the way the driver prints it
/// (without the final line feed).
std::string format_error(const SourceError& e);

/// The position as errors begin with it: "FILE:LINE.COL", "FILE:LINE.COL-COL"
/// or "FILE:LINE.COL-LINE.COL".
std::string format_position(const SourcePosition& pos);

}  // namespace brimsel
