/*
 * Numbers the run's file names and the positions too large for one packed word, and raises and
 * formats positioned errors. A position holds numbers, not pointers, so its accessors look up
 * names and unpacked points in the FileTable of run_state(). A RunScope for the run that made the
 * position must therefore be alive, also when an error is formatted.
 */
#include "reader/position.h"

#include "reader/run_state.h"
#include "support/internal_error.h"
#include "support/stack_guard.h"

namespace brimsel {

// Gives the empty name number 0, which the all-zero word of a default position refers to.
FileTable::FileTable() { intern(""); }

// Each string has its own allocation, so the returned address, also the key in by_address_, stays
// valid when names_ grows.
const std::string* FileTable::intern(std::string_view name) {
  auto [it, added] = numbers_.try_emplace(std::string(name), static_cast<uint32_t>(names_.size()));
  if (!added) return names_[it->second].get();
  names_.push_back(std::make_unique<std::string>(name));
  by_address_.emplace(names_.back().get(), it->second);
  return names_.back().get();
}

// Looks up by address, not text: an equal string that intern did not return ends in
// internal_error.
uint32_t FileTable::number_of(const std::string* interned) const {
  auto it = by_address_.find(interned);
  if (it == by_address_.end()) internal_error("file name not interned");
  return it->second;
}

size_t FileTable::UnpackedHash::operator()(const Unpacked& u) const {
  uint64_t h = (uint64_t{u.file_number} << 32) ^ uint32_t(u.start.line);
  h = h * 0x9e3779b97f4a7c15u ^ ((uint64_t(uint32_t(u.start.column)) << 32) | uint32_t(u.end.line));
  h = h * 0x9e3779b97f4a7c15u ^ uint32_t(u.end.column);
  return static_cast<size_t>(h ^ (h >> 29));
}

// A new position's number is its index in others_; a repeated one gets its old number, without
// which equal positions could have different words.
uint64_t FileTable::other_index(const Unpacked& u) {
  auto [it, added] = other_numbers_.try_emplace(u, others_.size());
  if (added) others_.push_back(u);
  return it->second;
}

uint64_t SourcePosition::other_index(uint32_t file_number, Point start, Point end) {
  return run_state().files.other_index(FileTable::Unpacked{file_number, start, end});
}

SourcePosition::SourcePosition(const std::string* f, Point start, Point end)
    : SourcePosition(file_number_of(f), start, end) {}

// Clearing the top bit leaves the index into others_.
uint32_t SourcePosition::indexed_file_number() const { return run_state().files.other(word_ & ~indexed).file_number; }

Point SourcePosition::indexed_start() const { return run_state().files.other(word_ & ~indexed).start; }

Point SourcePosition::indexed_end() const { return run_state().files.other(word_ & ~indexed).end; }

const std::string* SourcePosition::file() const { return run_state().files.name(file_number()); }

const std::string* intern_file_name(std::string_view name) { return run_state().files.intern(name); }

uint32_t file_number_of(const std::string* interned) { return run_state().files.number_of(interned); }

void fail(std::string message) { throw Failure{std::move(message)}; }

void error_at(const SourcePosition& pos, std::string message) { throw SourceError{pos, std::move(message)}; }

namespace detail {
void stack_exhausted(const SourcePosition& pos) {
  if (!stack_advice) error_at(pos, "nesting too deep for the compiler (a cyclic term, or recursion without end?)");
  // A stack smaller than the compiler asks for: say how large it was and
  // which limit made it so.
  size_t kib = stack_size >> 10;
  // Rounds down to whole units: 1536 KiB prints as 1 MiB.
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

// The error's notes are left out.
std::string format_error(const SourceError& e) { return format_position(e.pos) + ": " + e.message; }

}  // namespace brimsel
