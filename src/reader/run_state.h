// The state of one run: every table, free list and counter that a
// compilation fills as it goes, from the names it reads to the nodes of
// its terms. Each Context owns one (terms/context.h), so two runs in one
// process, such as two unit tests or two inputs of a fuzzer, share none of
// it, and all of it goes when the run ends.
//
// The lowest layers reach it through one thread-local pointer, set by a
// RunScope: interning a name, reading a position's file or allocating a
// term node happens in millions of places that have no Context at hand,
// and threading one through all of them would cost every call an argument
// for what is one run per thread. The stack guard's own thread-locals stay
// apart: they describe the thread's stack, not the run. So does the
// program's operator new (support/allocator.cpp): it is the process's heap,
// which every run shares as it would share the C library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/position.h"
#include "reader/symbol_table.h"
#include "support/pool.h"

namespace brimsel {

struct Context;
class GoalSpans;
class OperatorTable;
class Substitution;
class SyntaxArena;
struct TermNode;

struct RunState {
  RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  ~RunState();

  // Declared first, so that it goes last: everything below may hold nodes.
  TermPool pool;

  SymbolTable symbols;
  FileTable files;  // file names, and positions that do not pack

  // The syntax arena that syntax terms are allocated in (see
  // SyntaxArena::Scope), and the goal spans the parser records into (see
  // GoalSpans::Installed); when no scope set one, the run's own arena and
  // no recording.
  SyntaxArena* arena = nullptr;
  std::unique_ptr<SyntaxArena> own_arena;
  GoalSpans* goal_spans = nullptr;

  // Term nodes whose count dropped to zero, freed by the outermost release
  // (see destroy_terms), and whether one is freeing them now.
  std::vector<TermNode*> dying;
  bool draining = false;

  // The functors too large to pack into a node, each entered once.
  std::vector<std::pair<Symbol, size_t>> unpacked_functors;
  std::unordered_map<uint64_t, uint32_t> unpacked_functor_index;

  // The walks over terms running now (see TermWalk): how deep they are,
  // the depth of the next cycle check, and where the outermost started.
  struct Walk {
    static constexpr size_t first_check = 4096;
    size_t depth = 0;
    size_t next_check = first_check;
    const Substitution* root_subst = nullptr;  // alive while depth > 0
    const TermNode* root = nullptr;
  } walk;

  // The evaluation budget that cycle checks spend (see
  // Value::check_acyclic), and the context whose budget printing spends
  // (see PrintBudget), while the evaluation of a directive sets them.
  uint64_t* check_steps = nullptr;
  const Context* print_budget = nullptr;

  // The printer's operator table, and the name that marks the clauses a
  // choice selects (see clause_mark_symbol), made on first use.
  std::unique_ptr<const OperatorTable> printer_operators;
  std::optional<Symbol> clause_mark;
  // The cells that marks of clauses name as what was chosen before them
  // (see make_clause_mark): a clause, or none, and the cell before it.
  struct MarkCell {
    uint32_t clause;
    uint32_t parent;
  };
  std::vector<MarkCell> mark_cells;
};

namespace detail {
// The current thread's run; see the comment at the top. Constant-
// initialised, so reading it needs no call to set it up first.
extern constinit thread_local RunState* current_run;
}  // namespace detail

/// The current thread's run state. A RunScope must be alive.
inline RunState& run_state() { return *detail::current_run; }

/// Makes a run state the current thread's while it lives, and the one
/// before it current again at the end. Each Context holds one for its own
/// state; a thread that works for a run (the large stack the compiler runs
/// on, the model's printers) opens one for the run that started it.
class RunScope {
 public:
  explicit RunScope(RunState* state) : previous_(detail::current_run) { detail::current_run = state; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() { detail::current_run = previous_; }

 private:
  RunState* previous_;
};

}  // namespace brimsel
