// Habits from Prolog and its finite-domain libraries, and brimsel's way of
// saying the same: the hints that go with the errors and warnings they
// cause. An operator such as `#=` or `is` stops the reader ("Operator
// expected"); a goal such as `label(Vs)` or `fail` reads as a call, which
// no clause defines, and would reach MiniZinc as a constraint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimsel {

/// The hint for an infix operator brimsel does not have, or none.
std::optional<std::string> operator_habit(std::string_view name);
/// The hint for a goal of this name and number of arguments, or none.
std::optional<std::string> goal_habit(std::string_view name, size_t arity);

}  // namespace brimsel
