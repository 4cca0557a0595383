// The back end of the run: what each program item defines and writes.
//
// `add_definition` registers clauses (each also as a fact of clause/2) and
// declarations; the driver calls it on every item, last to first, before
// the output exists. `interpret` then writes every item in file order:
// MiniZinc passages and declarations verbatim, and for each directive the
// whole pipeline: evaluation, equivalence recognition, generation,
// simplification, and the declarations of generated variables (three to a
// line), one constraint per line and a solve item. With the tree flag, only
// the decision trees are written.
#pragma once

#include "evaluator/evaluate.h"
#include "reader/loader.h"
#include "terms/context.h"

namespace brimsel {

void add_definition(Context& ctx, const ProgramItem& item);
/// Runs or writes one item of the evaluator's run; a directive's goal
/// syntax is let go once the goal is instantiated.
void interpret(Evaluator& evaluator, bool tree_flag, Output& out, ProgramItem& item);

/// The domain a declaration's type describes, or nothing for other types.
std::optional<Domain> extract_ty(Context& ctx, SyntaxTerm type);

}  // namespace brimsel
