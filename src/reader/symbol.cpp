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

Symbol intern(std::string_view name) { return table().add(name); }
const std::string& symbol_name(Symbol s) { return table().names[s]; }

}  // namespace brimsel
