// The compilation run: command line, loading, the two passes, output, and
// the one place where errors become messages and exit statuses.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brimsel {

/// Runs the compiler on a command line (args[0] is the invocation name) and
/// returns the exit status: 0 success, 1 error, 2 command-line error.
/// With `exit_at_once`, a successful run ends the process as soon as its
/// output is complete, without taking its data structures apart.
int run(const std::vector<std::string>& args, bool exit_at_once = false);

/// Runs `body` and returns its status. An exception that escapes it (a
/// fault of the compiler: run reports every error of a program itself) is
/// reported on standard error as an internal error, with status 1.
int guarded(const std::function<int()>& body);

/// Runs `body` on a thread with a 4 GiB reserved stack registered with the
/// stack guard and waits for it; false when no such thread could be made.
/// Exceptions must not leave `body`.
bool run_on_large_stack(const std::function<void()>& body);

/// Runs the compiler as the program does: on a thread whose stack is large
/// enough for deeply nested programs (the stack guard stops evaluation well
/// before it overflows), ending the process at once on success.
int run_with_large_stack(const std::vector<std::string>& args);

}  // namespace brimsel
