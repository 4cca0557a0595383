/*
 * Finds the hint for a Prolog or clpfd spelling in one constant table that infix operators and
 * goals share. Both public functions run the same linear search and differ only in the arity they
 * pass.
 */
#include "reader/habits.h"

namespace brimsel {

namespace {

struct Habit {
  std::string_view name;
  int arity;  // -1: an infix operator
  std::string_view hint;
};

// A goal needs a row for each arity it is to be recognised with: `format` has rows for 1 and 2
// arguments, so a call with 3 gets no hint.
constexpr Habit habits[] = {
    {"#=", -1, "`#=' is clpfd's; brimsel writes `=', which posts an equation on model variables"},
    {"#\\=", -1, "`#\\=' is clpfd's; brimsel writes `!='"},
    {"#<", -1, "`#<' is clpfd's; brimsel writes `<'"},
    {"#>", -1, "`#>' is clpfd's; brimsel writes `>'"},
    {"#=<", -1, "`#=<' is clpfd's; brimsel writes `<='"},
    {"#>=", -1, "`#>=' is clpfd's; brimsel writes `>='"},
    {"=<", -1, "`=<' is Prolog's; brimsel writes `<='"},
    {"is", -1, "`is' is Prolog's; brimsel computes arithmetic on known values where it stands: write `N1 = N + 1'"},
    {"in", -1, "`in' is clpfd's; declare the variable `var 1..9: x;' or post `domain(X, 1, 9)'"},
    {"ins", -1, "`ins' is clpfd's; declare the variables `array[1..n] of var 1..9: x;'"},
    {"label", 1,
     "brimsel leaves the search to MiniZinc: leave the labelling out, or ask for one with "
     "`int_search(Vars, input_order, indomain_min, complete)'"},
    {"labeling", 2,
     "brimsel leaves the search to MiniZinc: leave the labelling out, or ask for one with "
     "`int_search(Vars, input_order, indomain_min, complete)'"},
    {"fail", 0, "`fail' is Prolog's; brimsel writes `false'"},
    {"!", 0, "brimsel has no cut: make the clauses exclusive with tests instead"},
    {"write", 1, "brimsel prints with `print(X)' and `nl'"},
    {"writeln", 1, "brimsel prints with `print(X)' and `nl'"},
    {"format", 1, "brimsel prints with `print(X)' and `nl'"},
    {"format", 2, "brimsel prints with `print(X)' and `nl'"},
};

// Name and arity must both match: `is` as an operator finds its hint, while a goal `is(X, Y)` has
// arity 2 and finds none.
std::optional<std::string> find(std::string_view name, int arity) {
  for (const Habit& h : habits)
    if (h.arity == arity && h.name == name) return std::string(h.hint);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> operator_habit(std::string_view name) { return find(name, -1); }

std::optional<std::string> goal_habit(std::string_view name, size_t arity) {
  // An ordinary argument count is zero or more, so it cannot meet the -1 that marks operators.
  return find(name, static_cast<int>(arity));
}

}  // namespace brimsel
