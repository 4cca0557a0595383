#include "reader/position.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "support/internal_error.h"
#include "support/stack_guard.h"

namespace brimsel {

namespace {

// The interned names, numbered in the order they were first seen; the
// empty name is number 0.
struct FileNames {
  std::unordered_map<std::string, uint32_t> numbers;
  std::unordered_map<const std::string*, uint32_t> by_address;
  std::vector<std::unique_ptr<std::string>> names;

  FileNames() { intern(""); }

  const std::string* intern(std::string_view name) {
    auto [it, added] = numbers.try_emplace(std::string(name), static_cast<uint32_t>(names.size()));
    if (!added) return names[it->second].get();
    names.push_back(std::make_unique<std::string>(name));
    by_address.emplace(names.back().get(), it->second);
    return names.back().get();
  }
};

FileNames& file_names() {
  static FileNames* table = new FileNames();  // never destroyed: positions may be read at exit
  return *table;
}

struct Unpacked {
  uint32_t file_number;
  Point start;
  Point end;
  bool operator==(const Unpacked& o) const {
    return file_number == o.file_number && start.line == o.start.line && start.column == o.start.column &&
           end.line == o.end.line && end.column == o.end.column;
  }
};

struct UnpackedHash {
  size_t operator()(const Unpacked& u) const {
    uint64_t h = (uint64_t{u.file_number} << 32) ^ uint32_t(u.start.line);
    h = h * 0x9e3779b97f4a7c15u ^ ((uint64_t(uint32_t(u.start.column)) << 32) | uint32_t(u.end.line));
    h = h * 0x9e3779b97f4a7c15u ^ uint32_t(u.end.column);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Positions that do not fit a packed word, numbered in the order first seen.
struct OtherPositions {
  std::vector<Unpacked> positions;
  std::unordered_map<Unpacked, uint64_t, UnpackedHash> numbers;
};

OtherPositions& other_positions() {
  static OtherPositions* table = new OtherPositions();  // never destroyed, like the file names
  return *table;
}

}  // namespace

uint64_t SourcePosition::other_index(uint32_t file_number, Point start, Point end) {
  OtherPositions& t = other_positions();
  auto [it, added] = t.numbers.try_emplace(Unpacked{file_number, start, end}, t.positions.size());
  if (added) t.positions.push_back(it->first);
  return it->second;
}

SourcePosition::SourcePosition(const std::string* f, Point start, Point end)
    : SourcePosition(file_number_of(f), start, end) {}

uint32_t SourcePosition::file_number() const {
  if (word_ & indexed) return other_positions().positions[word_ & ~indexed].file_number;
  return static_cast<uint32_t>(word_ & mask(file_bits));
}

Point SourcePosition::start() const {
  if (word_ & indexed) return other_positions().positions[word_ & ~indexed].start;
  if (word_ & long_line)
    return Point{static_cast<int32_t>((word_ >> line_at) & mask(long_line_bits)),
                 static_cast<int32_t>((word_ >> long_column_at) & mask(long_column_bits))};
  return Point{static_cast<int32_t>((word_ >> line_at) & mask(line_bits)),
               static_cast<int32_t>((word_ >> column_at) & mask(column_bits))};
}

Point SourcePosition::end() const {
  if (word_ & indexed) return other_positions().positions[word_ & ~indexed].end;
  Point s = start();
  if (word_ & long_line) return Point{s.line, s.column + static_cast<int32_t>((word_ >> length_at) & mask(length_bits))};
  return Point{s.line + static_cast<int32_t>((word_ >> span_at) & mask(span_bits)),
               static_cast<int32_t>((word_ >> end_column_at) & mask(column_bits))};
}

const std::string* SourcePosition::file() const { return file_names().names[file_number()].get(); }

SourcePosition empty_position() { return SourcePosition(); }

const std::string* intern_file_name(std::string_view name) { return file_names().intern(name); }

uint32_t file_number_of(const std::string* interned) {
  const FileNames& t = file_names();
  auto it = t.by_address.find(interned);
  if (it == t.by_address.end()) internal_error("file name not interned");
  return it->second;
}

void fail(std::string message) { throw Failure{std::move(message)}; }

void error_at(const SourcePosition& pos, std::string message) { throw SourceError{pos, std::move(message)}; }

namespace detail {
void stack_exhausted(const SourcePosition& pos) {
  if (!stack_advice) error_at(pos, "nesting too deep for the compiler (a cyclic term, or recursion without end?)");
  // A stack smaller than the compiler asks for: say how large it was and
  // which limit made it so.
  size_t kib = stack_size >> 10;
  std::string size = kib >= 1024 ? std::to_string(kib >> 10) + " MiB" : std::to_string(kib) + " KiB";
  error_at(pos, "nesting too deep for the compiler's stack of " + size +
                    " (a cyclic term, or recursion without end?); " + stack_advice);
}
}  // namespace detail

std::string format_position(const SourcePosition& pos) {
  Point start = pos.start();
  Point end = pos.end();
  std::string out;
  out.append(*pos.file()).append(":").append(std::to_string(start.line)).append(".");
  out.append(std::to_string(start.column));
  if (start.line != end.line) {
    out.append("-").append(std::to_string(end.line)).append(".").append(std::to_string(end.column));
  } else if (start.column != end.column) {
    out.append("-").append(std::to_string(end.column));
  }
  return out;
}

std::string format_error(const SourceError& e) { return format_position(e.pos) + ": " + e.message; }

}  // namespace brimsel
