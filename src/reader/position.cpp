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

SourcePosition::SourcePosition(const std::string* f, Point s, Point e)
    : file_number(file_number_of(f)), start(s), end(e) {}

const std::string* SourcePosition::file() const { return file_names().names[file_number].get(); }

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
  const SourcePosition& p = e.pos;
  std::string out;
  out.append(*p.file()).append(":").append(std::to_string(p.start.line)).append(".");
  out.append(std::to_string(p.start.column));
  if (p.start.line != p.end.line) {
    out.append("-").append(std::to_string(p.end.line)).append(".").append(std::to_string(p.end.column));
  } else if (p.start.column != p.end.column) {
    out.append("-").append(std::to_string(p.end.column));
  }
  out.append(": ").append(e.message);
  return out;
}

}  // namespace brimsel
