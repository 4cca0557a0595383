// The table of interned names behind Symbol: one per run, owned by the
// run's state (reader/run_state.h). Code asks for names through intern and
// symbol_name (reader/symbol.h), which go to the current run's table.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace brimsel {

using Symbol = uint32_t;

/// Open addressing with linear probing: each slot keeps the name's hash
/// beside its symbol, so a probe rarely has to compare strings. The names
/// the compiler itself tests for are entered first, in a fixed order, so
/// that they are the same constants in every run.
class SymbolTable {
 public:
  SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  Symbol add(std::string_view n) {
    if (n.size() != 1) return add_hashed(n);
    Symbol& s = one_byte_[static_cast<unsigned char>(n[0])];
    if (s == empty) s = add_hashed(n);
    return s;
  }
  const std::string& name(Symbol s) const { return *by_number_[s]; }
  size_t size() const { return names_.size(); }
  /// Whether some name holds a line feed: the names are looked at once
  /// each, the first time this is asked after they were entered.
  bool names_with_line_feeds() const;

 private:
  static constexpr Symbol empty = UINT32_MAX;
  struct Slot {
    uint32_t hash;
    Symbol symbol = empty;
  };
  Symbol add_hashed(std::string_view n);
  void place(uint32_t h, Symbol s);
  void grow();

  std::deque<std::string> names_;              // the symbol's name, by number
  std::vector<const std::string*> by_number_;  // the same names, indexed without the deque's blocks
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  // Names of one byte (punctuation, many variables and atoms) by that
  // byte, so that the commonest names skip hashing and probing.
  Symbol one_byte_[256];
  mutable size_t names_looked_at_ = 0;  // by names_with_line_feeds
  mutable bool line_feed_ = false;
};

}  // namespace brimsel
