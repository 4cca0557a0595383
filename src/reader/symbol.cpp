#include "reader/symbol.h"

#include <deque>
#include <unordered_map>

namespace brimsel {

namespace {

struct SymbolTable {
  std::deque<std::string> names;  // stable addresses for the views below
  std::unordered_map<std::string_view, Symbol> index;

  SymbolTable() {
    static const char* const predefined[] = {
        ",", ";", ".", "[]", "true", "false", "-", "+", "*", "/", "div", "rem", "mod",
        "<", "<=", ">", ">=", "=", "==", "\\=", "!=", "not", "\\+", "->", "<->", "/\\", "\\/",
        "..", ":", "var", "of", "array", "bool", ":-", "min", "max", "card", "dom_nth", "floor", "ceil",
        "log", "matrix", "domain", "g_assign", "g_assignb", "g_read", "int_search", "maximize", "minimize",
        "nl", "print", "retrieve", "satisfy", "store", "clause", "fail", "indexical_min", "indexical_max",
        "indexical_card", "indexical_dom_nth", "input_order", "indomain_min", "complete", "^", "=..",
    };
    static_assert(sizeof(predefined) / sizeof(predefined[0]) == sym::count_);
    for (const char* n : predefined) add(n);
  }

  Symbol add(std::string_view n) {
    auto it = index.find(n);
    if (it != index.end()) return it->second;
    names.emplace_back(n);
    Symbol s = static_cast<Symbol>(names.size() - 1);
    index.emplace(names.back(), s);
    return s;
  }
};

SymbolTable& table() {
  static SymbolTable t;
  return t;
}

}  // namespace

// A direct-mapped cache in front of the table: most names a source file
// uses are short and repeat, and the table's buckets are scattered in memory.
Symbol intern(std::string_view name) {
  struct Slot {
    Symbol symbol;
    bool used;
  };
  static Slot cache[1 << 12];
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  Slot& slot = cache[(h ^ (h >> 29)) & ((1 << 12) - 1)];
  SymbolTable& t = table();
  if (slot.used && t.names[slot.symbol] == name) return slot.symbol;
  Symbol s = t.add(name);
  slot = Slot{s, true};
  return s;
}
const std::string& symbol_name(Symbol s) { return table().names[s]; }

}  // namespace brimsel
