/*
 * Turns names into numbers: a name is hashed, looked for by probing and, if new, stored under the
 * next number. The constructor enters its list into the empty table, so a name's place there is
 * its number and must match the enum in the header. A number once given keeps its name.
 */
#include "reader/symbol.h"

#include <algorithm>

namespace brimsel {

namespace {

uint32_t hash_of(std::string_view n) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : n) h = (h ^ c) * 1099511628211ULL;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

SymbolTable::SymbolTable() {
  static const char* const predefined[] = {
      ",",
      ";",
      ".",
      "[]",
      "true",
      "false",
      "-",
      "+",
      "*",
      "/",
      "div",
      "rem",
      "mod",
      "<",
      "<=",
      ">",
      ">=",
      "=",
      "==",
      "\\=",
      "!=",
      "not",
      "\\+",
      "->",
      "<->",
      "/\\",
      "\\/",
      "..",
      ":",
      "var",
      "of",
      "array",
      "bool",
      ":-",
      "min",
      "max",
      "card",
      "dom_nth",
      "floor",
      "ceil",
      "log",
      "matrix",
      "domain",
      "g_assign",
      "g_assignb",
      "g_read",
      "int_search",
      "maximize",
      "minimize",
      "nl",
      "print",
      "retrieve",
      "satisfy",
      "store",
      "clause",
      "fail",
      "indexical_min",
      "indexical_max",
      "indexical_card",
      "indexical_dom_nth",
      "input_order",
      "indomain_min",
      "complete",
      "^",
      "=..",
      "_",
      "abs",
      "findall",
  };
  // Only the count is checked: two entries swapped here would still compile and give constants the
  // wrong names.
  static_assert(sizeof(predefined) / sizeof(predefined[0]) == sym::count_);
  // Must precede the loop, since add reads this array to tell whether a one-byte name is known.
  std::fill(std::begin(one_byte_), std::end(one_byte_), empty);
  for (const char* n : predefined) add(n);
}

Symbol SymbolTable::add_hashed(std::string_view n) {
  uint32_t h = hash_of(n);
  size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    // An empty slot ends the search; one always exists, as the table is kept at most half full.
    if (slot.symbol == empty) break;
    if (slot.hash == h && *by_number_[slot.symbol] == n) return slot.symbol;
  }
  names_.emplace_back(n);
  // A deque does not move its elements when appended to, so this pointer stays valid.
  by_number_.push_back(&names_.back());
  Symbol s = static_cast<Symbol>(names_.size() - 1);
  // Grows before placing: the 513th name gives 1026 > 1024, so 2048 slots.
  if (2 * names_.size() > slots_.size()) grow();
  place(h, s);
  return s;
}

bool SymbolTable::names_with_line_feeds() const {
  for (; !line_feed_ && names_looked_at_ < by_number_.size(); ++names_looked_at_)
    line_feed_ = by_number_[names_looked_at_]->find('\n') != std::string::npos;
  return line_feed_;
}

void SymbolTable::place(uint32_t h, Symbol s) {
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].symbol != empty) i = (i + 1) & mask;
  slots_[i] = Slot{h, s};
}

void SymbolTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Doubling keeps the size a power of two, which the masks rely on.
  slots_.assign(old.size() * 2, Slot{});
  for (const Slot& slot : old)
    if (slot.symbol != empty) place(slot.hash, slot.symbol);
}

Symbol intern(std::string_view name) { return run_state().symbols.add(name); }

}  // namespace brimsel
