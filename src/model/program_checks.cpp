#include "model/program_checks.h"

namespace brimsel {

void check_program(Context& ctx, const std::vector<ProgramItem>& items, bool tree_flag) {
  // The decision trees of -t are one per directive by design.
  if (!tree_flag) {
    const ProgramItem* first = nullptr;
    for (const ProgramItem& item : items) {
      if (item.kind != ProgramItem::Kind::Directive) continue;
      if (!first) {
        first = &item;
        continue;
      }
      ctx.diagnostics.warning(Warning::several_directives, item.pos,
                              "a second directive: each directive writes a solve item of its own, and MiniZinc "
                              "accepts only one",
                              {Note{first->pos, "the first directive is here"}});
      break;
    }
  }
}

}  // namespace brimsel
