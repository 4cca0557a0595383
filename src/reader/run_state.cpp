#include "reader/run_state.h"

#include "reader/operators.h"
#include "reader/syntax_term.h"

namespace brimsel {

constinit thread_local RunState* detail::current_run = nullptr;

RunState::RunState() = default;

RunState::~RunState() {
  // What the run's own arena and tables still hold is released into this
  // run, whichever is current now.
  RunScope scope(this);
  own_arena.reset();
  printer_operators.reset();
}

}  // namespace brimsel
