#include "reader/operators.h"

#include "reader/position.h"

namespace brimsel {

void OperatorTable::op(int priority, std::string_view spec, std::string_view name) {
  static const std::pair<std::string_view, OpKind> specs[] = {
      {"fx", OpKind::fx},   {"fy", OpKind::fy},   {"xf", OpKind::xf},   {"xfx", OpKind::xfx},
      {"xfy", OpKind::xfy}, {"yf", OpKind::yf},   {"yfx", OpKind::yfx}, {"yfy", OpKind::yfy},
  };
  for (const auto& [text, kind] : specs) {
    if (text != spec) continue;
    auto& half = (kind == OpKind::fx || kind == OpKind::fy) ? prefix_ : infix_;
    half.insert_or_assign(intern(name), OpEntry{priority, kind});
    return;
  }
  fail("Unknown op spec");
}

std::optional<OpEntry> OperatorTable::prefix(Symbol name) const {
  auto it = prefix_.find(name);
  if (it == prefix_.end()) return std::nullopt;
  return it->second;
}

std::optional<OpEntry> OperatorTable::infix(Symbol name) const {
  auto it = infix_.find(name);
  if (it == infix_.end()) return std::nullopt;
  return it->second;
}

OperatorTable create_op_table() {
  OperatorTable t;
  static const struct {
    const char* name;
    const char* spec;
    int priority;
  } defaults[] = {
      {"div", "yfx", 400}, {"mod", "yfx", 400}, {">=", "xfx", 700}, {"*", "yfx", 400},
      {"+", "fy", 200},    {"+", "yfy", 500},   {",", "xfy", 1000}, {"-", "fy", 200},
      {"not", "fy", 200},  {"-", "yfx", 500},   {"/", "yfx", 400},  {";", "xfy", 1100},
      {"=", "xfx", 700},   {"==", "xfx", 700},  {"\\=", "xfx", 700}, {"!=", "xfx", 700},
      {"<=", "xfx", 700},  {">", "xfx", 700},   {">=", "xfx", 700}, {"<", "xfx", 700},
      {"\\+", "fy", 900},  {"^", "xfy", 200},   {"=..", "xfx", 700}, {"/\\", "yfy", 925},
      {"\\/", "yfy", 950}, {":-", "fx", 1200},  {":-", "xfx", 1200}, {"->", "xfy", 1050},
      {"<->", "xfy", 1150}, {"..", "xfy", 550}, {"var", "fy", 600}, {"of", "xfy", 650},
      {":", "xfx", 700},
  };
  for (const auto& d : defaults) t.op(d.priority, d.spec, d.name);
  return t;
}

}  // namespace brimsel
