// Running MiniZinc on the model just written, and reading its answers in
// terms of the program.
//
// `check_model` has MiniZinc type-check the model and reports each error
// or warning that points into it at the source position that produced the
// line. `solve_model` solves it and prints each solution with the
// program's own variables and, for every choice variable, the clauses its
// value selects; the end says whether the search was complete. When the
// model has no solution, `--why` searches for a small set of the program's
// goals whose constraints together have none: the constraints are grouped
// by the span of the goal that produced them, and groups are dropped while
// the rest stays unsatisfiable, first in halves, then in ever smaller
// pieces, ending one group at a time, so that what remains is minimal when
// no solver call ran out of time.
//
// MiniZinc is started with an argument vector, never through a shell, so
// no file name can change the command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "terms/context.h"
#include "terms/source_map.h"

namespace brimsel {

struct MiniZincSettings {
  std::string program = "minizinc";     // --minizinc
  std::string solver = "gecode";        // --solver
  bool all_solutions = false;           // -a
  std::optional<long long> time_limit;  // --time-limit, milliseconds
  std::vector<std::string> extra;       // the arguments after --
  std::vector<std::string> include;     // directories given to MiniZinc with -I
  bool json_stream = false;
  bool why = false;
  long long why_call_limit = 10'000;    // --why-call-limit, milliseconds per solver call
  long long why_total_limit = 120'000;  // --why-limit, milliseconds in all
};

/// Type-checks `model`; returns the exit status (0 accepted, 1 rejected or
/// MiniZinc missing).
int check_model(Context& ctx, const MiniZincSettings& settings, const std::string& model, const SourceMap& map);

/// Solves `model`, printing on standard output; returns the exit status
/// (0 a solution found or the search complete, 1 otherwise).
int solve_model(Context& ctx, const MiniZincSettings& settings, const std::string& model, const SourceMap& map);

}  // namespace brimsel
