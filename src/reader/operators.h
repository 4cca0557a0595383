// The operator table shared by the term parser and the term printer.
//
// Two halves map a name to its most recent entry: prefix operators (fx, fy)
// and infix or postfix operators (xfx, yfx, xfy, yfy, xf, yf). A smaller
// priority binds tighter. The default table is built once per source file
// for parsing and once for printing; nothing changes a table afterwards.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "reader/symbol.h"

namespace brimsel {

enum class OpKind { fx, fy, xf, yf, xfx, yfx, xfy, yfy };

struct OpEntry {
  int priority;
  OpKind kind;
};

class OperatorTable {
 public:
  /// Adds an entry; the kind is one of fx fy xf xfx xfy yf yfx yfy.
  void op(int priority, std::string_view spec, std::string_view name);
  std::optional<OpEntry> prefix(Symbol name) const {
    if (name >= slots_.size() || !slots_[name].is_prefix) return std::nullopt;
    return slots_[name].prefix;
  }
  std::optional<OpEntry> infix(Symbol name) const {
    if (name >= slots_.size() || !slots_[name].is_infix) return std::nullopt;
    return slots_[name].infix;
  }

 private:
  // Indexed by the symbol itself: the parser and the printer ask for
  // nearly every name they meet, and operator names are few and interned
  // early, so the table stays short.
  struct Slot {
    bool is_prefix = false;
    bool is_infix = false;
    OpEntry prefix{};
    OpEntry infix{};
  };
  std::vector<Slot> slots_;
};

OperatorTable create_op_table();

inline bool is_postfix(OpKind k) { return k == OpKind::xf || k == OpKind::yf; }

}  // namespace brimsel
