#include "reader/symbol.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace brimsel {

namespace {

uint32_t hash_of(std::string_view n) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : n) h = (h ^ c) * 1099511628211ULL;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Open addressing with linear probing: each slot keeps the name's hash
// beside its symbol, so a probe rarely has to compare strings.
struct SymbolTable {
  static constexpr Symbol empty = UINT32_MAX;
  struct Slot {
    uint32_t hash;
    Symbol symbol = empty;
  };
  std::deque<std::string> names;  // the symbol's name, by number
  std::vector<const std::string*> by_number;  // the same names, indexed without the deque's blocks
  std::vector<Slot> slots = std::vector<Slot>(1024);
  // Names of one byte (punctuation, many variables and atoms) by that
  // byte, so that the commonest names skip hashing and probing.
  Symbol one_byte[256];

  SymbolTable() {
    static const char* const predefined[] = {
        ",", ";", ".", "[]", "true", "false", "-", "+", "*", "/", "div", "rem", "mod",
        "<", "<=", ">", ">=", "=", "==", "\\=", "!=", "not", "\\+", "->", "<->", "/\\", "\\/",
        "..", ":", "var", "of", "array", "bool", ":-", "min", "max", "card", "dom_nth", "floor", "ceil",
        "log", "matrix", "domain", "g_assign", "g_assignb", "g_read", "int_search", "maximize", "minimize",
        "nl", "print", "retrieve", "satisfy", "store", "clause", "fail", "indexical_min", "indexical_max",
        "indexical_card", "indexical_dom_nth", "input_order", "indomain_min", "complete", "^", "=..", "_",
        "abs", "findall",
    };
    static_assert(sizeof(predefined) / sizeof(predefined[0]) == sym::count_);
    std::fill(std::begin(one_byte), std::end(one_byte), empty);
    for (const char* n : predefined) add(n);
  }

  Symbol add(std::string_view n) {
    if (n.size() != 1) return add_hashed(n);
    Symbol& s = one_byte[static_cast<unsigned char>(n[0])];
    if (s == empty) s = add_hashed(n);
    return s;
  }

  Symbol add_hashed(std::string_view n) {
    uint32_t h = hash_of(n);
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.symbol == empty) break;
      if (slot.hash == h && *by_number[slot.symbol] == n) return slot.symbol;
    }
    names.emplace_back(n);
    by_number.push_back(&names.back());
    detail::symbol_names = by_number.data();
    Symbol s = static_cast<Symbol>(names.size() - 1);
    if (2 * names.size() > slots.size()) grow();
    place(h, s);
    return s;
  }

  void place(uint32_t h, Symbol s) {
    size_t mask = slots.size() - 1;
    size_t i = h & mask;
    while (slots[i].symbol != empty) i = (i + 1) & mask;
    slots[i] = Slot{h, s};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots);
    slots.assign(old.size() * 2, Slot{});
    for (const Slot& slot : old)
      if (slot.symbol != empty) place(slot.hash, slot.symbol);
  }
};

SymbolTable& table() {
  static SymbolTable t;
  return t;
}

}  // namespace

namespace detail {
const std::string* const* symbol_names = nullptr;
void init_symbols() { table(); }
}  // namespace detail

Symbol intern(std::string_view name) { return table().add(name); }

}  // namespace brimsel
