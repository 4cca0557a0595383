/*
 * Files each operator under its name's symbol and builds the default table by running a fixed list
 * through op(), so the built-in operators take the same path as any added later. The caller gets a
 * table of its own.
 */
#include "reader/operators.h"

#include "reader/position.h"

namespace brimsel {

void OperatorTable::op(int priority, std::string_view spec, std::string_view name) {
  static const std::pair<std::string_view, OpKind> specs[] = {
      {"fx", OpKind::fx},   {"fy", OpKind::fy}, {"xf", OpKind::xf},   {"xfx", OpKind::xfx},
      {"xfy", OpKind::xfy}, {"yf", OpKind::yf}, {"yfx", OpKind::yfx}, {"yfy", OpKind::yfy},
  };
  for (const auto& [text, kind] : specs) {
    if (text != spec) continue;
    Symbol n = intern(name);
    // The slot must exist before a reference to it is taken. Slots added in between keep both
    // flags false, so prefix() and infix() answer nullopt for them.
    if (n >= slots_.size()) slots_.resize(size_t{n} + 1);
    Slot& slot = slots_[n];
    // The halves are independent: `-' keeps fy 200 and yfx 500 side by side in one slot. Postfix
    // kinds go with the infix ones.
    if (kind == OpKind::fx || kind == OpKind::fy) {
      slot.is_prefix = true;
      slot.prefix = OpEntry{priority, kind};
    } else {
      slot.is_infix = true;
      slot.infix = OpEntry{priority, kind};
    }
    return;
  }
  // Nothing in the table has changed when no spec matches.
  fail("Unknown op spec");
}

OperatorTable create_op_table() {
  OperatorTable t;
  static const struct {
    const char* name;
    const char* spec;
    int priority;
  } defaults[] = {
      {"div", "yfx", 400}, {"mod", "yfx", 400}, {">=", "xfx", 700},  {"*", "yfx", 400},    {"+", "fy", 200},
      {"+", "yfy", 500},   {",", "xfy", 1000},  {"-", "fy", 200},    {"not", "fy", 200},   {"-", "yfx", 500},
      {"/", "yfx", 400},   {";", "xfy", 1100},  {"=", "xfx", 700},   {"==", "xfx", 700},   {"\\=", "xfx", 700},
      {"!=", "xfx", 700},  {"<=", "xfx", 700},  {">", "xfx", 700},   {">=", "xfx", 700},   {"<", "xfx", 700},
      {"\\+", "fy", 900},  {"^", "xfy", 200},   {"=..", "xfx", 700}, {"/\\", "yfy", 925},  {"\\/", "yfy", 950},
      {":-", "fx", 1200},  {":-", "xfx", 1200}, {"->", "xfy", 1050}, {"<->", "xfy", 1150}, {"..", "xfy", 550},
      {"var", "fy", 600},  {"of", "xfy", 650},  {":", "xfx", 700},
  };
  for (const auto& d : defaults) t.op(d.priority, d.spec, d.name);
  return t;
}

}  // namespace brimsel
