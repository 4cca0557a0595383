#include "reader/position.h"

#include <memory>
#include <unordered_map>
#include <vector>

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

}  // namespace

namespace {

// The bit fields of a packed word, lowest first; the top bit marks a word
// that holds an index into the table of other positions instead.
constexpr unsigned file_bits = 10, line_bits = 22, column_bits = 12, span_bits = 7;
constexpr unsigned start_line_at = file_bits;
constexpr unsigned start_column_at = start_line_at + line_bits;
constexpr unsigned span_at = start_column_at + column_bits;
constexpr unsigned end_column_at = span_at + span_bits;
static_assert(end_column_at + column_bits == 63);
constexpr uint64_t indexed = uint64_t{1} << 63;

constexpr uint64_t mask(unsigned bits) { return (uint64_t{1} << bits) - 1; }

bool fits(int64_t v, unsigned bits) { return v >= 0 && static_cast<uint64_t>(v) <= mask(bits); }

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

Unpacked unpack(uint64_t word) {
  if (word & indexed) return other_positions().positions[word & ~indexed];
  auto field = [word](unsigned at, unsigned bits) { return static_cast<int32_t>((word >> at) & mask(bits)); };
  int32_t start_line = field(start_line_at, line_bits);
  return Unpacked{static_cast<uint32_t>(field(0, file_bits)), Point{start_line, field(start_column_at, column_bits)},
                  Point{start_line + field(span_at, span_bits), field(end_column_at, column_bits)}};
}

}  // namespace

SourcePosition::SourcePosition(uint32_t file_number, Point start, Point end) {
  int64_t span = int64_t{end.line} - start.line;
  if (file_number <= mask(file_bits) && fits(start.line, line_bits) && fits(start.column, column_bits) &&
      fits(span, span_bits) && fits(end.column, column_bits)) {
    word_ = uint64_t{file_number} | uint64_t(uint32_t(start.line)) << start_line_at |
            uint64_t(uint32_t(start.column)) << start_column_at | uint64_t(span) << span_at |
            uint64_t(uint32_t(end.column)) << end_column_at;
    return;
  }
  OtherPositions& t = other_positions();
  auto [it, added] = t.numbers.try_emplace(Unpacked{file_number, start, end}, t.positions.size());
  if (added) t.positions.push_back(it->first);
  word_ = indexed | it->second;
}

SourcePosition::SourcePosition(const std::string* f, Point start, Point end)
    : SourcePosition(file_number_of(f), start, end) {}

uint32_t SourcePosition::file_number() const { return unpack(word_).file_number; }
Point SourcePosition::start() const { return unpack(word_).start; }
Point SourcePosition::end() const { return unpack(word_).end; }

const std::string* SourcePosition::file() const { return file_names().names[file_number()].get(); }

SourcePosition empty_position() { return SourcePosition(); }

const std::string* intern_file_name(std::string_view name) { return file_names().intern(name); }

uint32_t file_number_of(const std::string* interned) {
  const FileNames& t = file_names();
  auto it = t.by_address.find(interned);
  if (it == t.by_address.end()) fail("internal error: file name not interned");
  return it->second;
}

void fail(std::string message) { throw Failure{std::move(message)}; }

namespace Lexer {
void error(const SourcePosition& pos, std::string message) { throw Error{pos, std::move(message)}; }
}  // namespace Lexer

std::string format_error(const Lexer::Error& e) {
  Point start = e.pos.start();
  Point end = e.pos.end();
  std::string out;
  out.append(*e.pos.file()).append(":").append(std::to_string(start.line)).append(".");
  out.append(std::to_string(start.column));
  if (start.line != end.line) {
    out.append("-").append(std::to_string(end.line)).append(".").append(std::to_string(end.column));
  } else if (start.column != end.column) {
    out.append("-").append(std::to_string(end.column));
  }
  out.append(": ").append(e.message);
  return out;
}

}  // namespace brimsel
