// The compilation run: command line, loading, the two passes, output, and
// the one place where errors become messages and exit statuses.
#pragma once

#include <string>
#include <vector>

namespace brimsel {

/// Runs the compiler on a command line (args[0] is the invocation name) and
/// returns the exit status: 0 success, 1 error, 2 command-line error.
int run(const std::vector<std::string>& args);

/// Runs `run` on a thread whose stack is large enough for deeply nested
/// programs; the stack guard stops evaluation well before it overflows.
int run_with_large_stack(const std::vector<std::string>& args);

}  // namespace brimsel
