// Constraint simplification, to a fixed point.
//
// Each pass folds constants and Boolean identities, decides comparisons
// against declared domains, and replaces generated variables (names
// beginning with X) that an equation defines by their values, removing
// their declarations. A variable is replaced only when its value is known
// to stay inside the variable's declared domain (interval bounds over
// constants, declared variables and + - *), so no domain is ever lost. The
// replacements of one pass are applied with memoisation, so chains of
// definitions cost linear time; a cycle among them is broken by keeping one
// of the variables. Passes repeat until one defines nothing.
#pragma once

#include <optional>
#include <vector>

#include "model/generate.h"
#include "terms/context.h"

namespace brimsel {

struct SimplifiedModel {
  std::vector<ModelExpr> constraints;
  std::vector<Annotation> annotations;
  size_t passes = 0;  // the passes it took
};

/// With an objective, the variables that are replaced in the constraints
/// are replaced in it too, so that it never names a variable the model no
/// longer declares.
SimplifiedModel simplify_constraints(DeclarationTable& decls, std::vector<ModelExpr> constraints,
                                     std::vector<Annotation> annotations,
                                     std::optional<ModelExpr>* objective = nullptr);

/// One expression under no substitution (for tests and single rewrites).
ModelExpr simplify_expression(const DeclarationTable& decls, const ModelExpr& e);

}  // namespace brimsel
