// The run-wide state of one compilation.
//
// Everything that outlives a single directive lives here, created empty at
// start-up and never reset between files or directives: the two counters
// behind fresh variables and generated model names, the constant, clause and
// declaration tables, the global values of the built-ins, the auxiliary
// definitions of arithmetic and the objective. Every pass receives it by
// reference; a unit test starts from a fresh one. What the evaluator keeps
// to spare itself work is its own (evaluator/caches.h).
//
// It also owns the run's state (reader/run_state.h: names, file names,
// term nodes), which it makes the current thread's for as long as it lives:
// a Context made after another is a run of its own, and the earlier one's
// is current again once it goes.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "reader/diagnostics.h"
#include "reader/loader.h"
#include "reader/run_state.h"
#include "reader/shortcuts.h"
#include "terms/model_expr.h"

namespace brimsel {

struct Explanation;
class SourceMap;
class GoalSpans;
struct ChoiceCalls;

// What one directive cost, for --stats.
struct DirectiveStats {
  SourcePosition pos;       // the directive
  uint64_t unfoldings = 0;  // calls of user predicates unfolded
  uint64_t choice_points = 0;
  uint64_t variables = 0;    // generated model variables
  uint64_t constraints = 0;  // before simplification
  uint64_t simplified = 0;   // after it
  uint64_t passes = 0;       // of simplification
  double seconds = 0;
};

struct Context;

/// Raises the error for a directive that used up its evaluation steps,
/// naming the predicate unfolded most often.
[[noreturn]] void steps_exhausted(const Context& ctx, const SourcePosition& pos);

struct Context {
  // First, so that they go last: the other members hold terms and names.
  RunState run;
  RunScope current{&run};

  uint64_t variable_counter = 0;                 // identifiers of logical variables
  uint64_t model_variable_counter = 0;           // numbers of the generated names X1, X2, ...
  bool trace = false;                            // -g: evaluation steps on standard error
  uint64_t unfoldings = 0;                       // calls of user predicates unfolded, over the run
  std::vector<DirectiveStats>* stats = nullptr;  // --stats: every directive, as it ends
  bool trees_as_dot = false;                     // --tree-format=dot: -t writes Graphviz DOT
  size_t trees_written = 0;                      // under -t, numbers the digraphs
  ChoiceCalls* choice_calls = nullptr;           // --tree-format=dot: the call of each choice (not owned)
  // While a failing directive is run again to explain it: what that run
  // finds (see evaluator/explain.h).
  Explanation* explain = nullptr;
  // Nested predicate calls before evaluation gives up: room for compile-time
  // loops of a million iterations, while a recursion without end stops in
  // seconds and a few gigabytes at most.
  size_t max_depth = 1'500'000;
  // The work one directive's evaluation may do, in steps: a predicate
  // unfolded, a goal called through a variable, a compound that arithmetic
  // evaluates or that unification takes apart. Every program of the
  // examples, benchmarks and tests stays below a hundredth of the default,
  // while a program that runs away (terms that double, a loop through
  // clause/2) stops within a minute.
  mutable uint64_t steps = 0;
  uint64_t max_steps = 100'000'000;
  // --no-shortcuts turns them all off: only the general paths run.
  Shortcuts shortcuts;

  SearchSettings search;
  ConstantTable constants;
  DeclarationTable declarations;
  ClauseDatabase clauses;
  // How often each predicate was unfolded in the run, by its number.
  std::vector<uint64_t> unfolds;

  std::vector<ModelExpr> auxiliary_definitions;  // X = e, in creation order
  std::unordered_map<Symbol, Term> global_values;
  std::unordered_map<Symbol, uint64_t> backtrackable_globals;
  std::optional<ModelExpr> objective;

  // Tracing the model back to the program: constraints named by the span
  // of the goal that made them, and the map of what every generated
  // variable and model line came from (not owned; null when not asked for).
  bool name_constraints = false;
  SourceMap* source_map = nullptr;
  // The whole spans of the goals read, which names and the map give
  // (not owned; null when neither is asked for).
  const GoalSpans* goal_spans = nullptr;

  /// Counts an evaluation step; past the budget, the error at `pos`.
  void step(const SourcePosition& pos) const {
    if (++steps > max_steps) steps_exhausted(*this, pos);
  }

  Output* standard_output = nullptr;  // print/1 and nl/0
  Output* standard_error = nullptr;   // the trace
  Diagnostics diagnostics;            // errors, warnings and notes
  // The parameters the MiniZinc passages declare (`int: k = 3;`), with the
  // passage and the value it gives ("3", or "..." when it gives none).
  struct Parameter {
    SourcePosition pos;
    std::string value;
  };
  std::unordered_map<Symbol, Parameter> minizinc_parameters;

  // What the last directive built, kept until the next one (or the end of
  // the run) so that a run that exits at once never pays for taking it apart.
  std::shared_ptr<const void> last_directive;
};

}  // namespace brimsel
