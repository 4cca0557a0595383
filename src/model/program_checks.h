// Warnings about the program as a whole, given once it is loaded and its
// definitions are registered, before anything is written.
#pragma once

#include <vector>

#include "reader/loader.h"
#include "terms/context.h"

namespace brimsel {

/// Warns about slips visible in the items themselves: a second directive
/// (each writes a solve item of its own, and MiniZinc accepts one).
void check_program(Context& ctx, const std::vector<ProgramItem>& items, bool tree_flag);

}  // namespace brimsel
