#include "reader/position.h"

#include <memory>
#include <unordered_map>

namespace brimsel {

namespace {
const std::string empty_name;
}  // namespace

const std::string* const SourcePosition::empty_file = &empty_name;

SourcePosition empty_position() { return SourcePosition(); }

const std::string* intern_file_name(std::string_view name) {
  static std::unordered_map<std::string, std::unique_ptr<std::string>> names;
  auto it = names.find(std::string(name));
  if (it != names.end()) return it->second.get();
  auto owned = std::make_unique<std::string>(name);
  const std::string* p = owned.get();
  names.emplace(std::string(name), std::move(owned));
  return p;
}

void fail(std::string message) { throw Failure{std::move(message)}; }

namespace Lexer {
void error(const SourcePosition& pos, std::string message) { throw Error{pos, std::move(message)}; }
}  // namespace Lexer

std::string format_error(const Lexer::Error& e) {
  const SourcePosition& p = e.pos;
  std::string out;
  out.append(*p.file).append(":").append(std::to_string(p.start.line)).append(".");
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
