// From decision tree to constraint model.
//
// Every choice point gets an integer choice variable whose value says which
// branch is taken; every constraint is guarded by the conjunction of the
// choice values on its path. Choice points at the same depth in mutually
// exclusive parts of the tree share one variable, sized for the widest of
// them; a variable whose choice point is not reached is fixed to 0 by a
// reject constraint. Annotations become search annotations or the
// objective.
#pragma once

#include <utility>
#include <vector>

#include "evaluator/tree.h"
#include "terms/context.h"

namespace brimsel {

/// An item of the solve annotation. The search of a choice variable,
/// int_search([X], input_order, indomain_min, complete), is held as X
/// alone, or as what simplification has put in X's place: a model of a
/// million choices then holds no node for the searches but the variables.
struct Annotation {
  ModelExpr expr;
  bool choice_search = false;

  /// The annotation as a term; a choice search's is made for the occasion.
  ModelExpr term() const;
};

struct GeneratedModel {
  std::vector<ModelExpr> constraints;
  std::vector<Annotation> annotations;
};

GeneratedModel generate_csp(Context& ctx, const DecisionTree& t);

/// The same model for a caller that simplifies it next, in a form that
/// simplifies to the same constraints but holds far fewer nodes: a
/// constraint outside every choice comes out as c rather than true -> c,
/// which the first simplification pass would turn into c anyway, the
/// condition of a choice extends the one of the choice around it instead
/// of ending in true, so nested conditions share their prefixes, and a
/// choice outside every choice gets no bound and its variable no reject
/// constraint, which simplification would drop.
GeneratedModel generate_csp_to_simplify(Context& ctx, const DecisionTree& t);

}  // namespace brimsel
