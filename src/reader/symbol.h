// Interned names. Every functor, atom and variable name of the system is a
// Symbol: comparing two names compares two integers. The table belongs to
// the run (see reader/run_state.h) and only grows while the run lasts; the
// names the compiler itself tests for are entered first, in a fixed order,
// so they are compile-time constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/run_state.h"
#include "reader/symbol_table.h"

namespace brimsel {

/// The symbol of a name in the current run, entered on first use.
Symbol intern(std::string_view name);

/// The name of a symbol; the printer asks for one per node it writes.
inline const std::string& symbol_name(Symbol s) { return run_state().symbols.name(s); }

namespace sym {
// Keep this list in step with the table in symbol.cpp.
enum : Symbol {
  comma,
  semicolon,
  dot,
  nil,
  true_,
  false_,
  minus,
  plus,
  times,
  slash,
  div,
  rem,
  mod,
  lt,
  le,
  gt,
  ge,
  eq,
  eqeq,
  neq_prolog,
  neq,
  not_,
  naf,
  arrow,
  equiv,
  and_,
  or_,
  dotdot,
  colon,
  var,
  of,
  array,
  bool_,
  neck,
  min,
  max,
  card,
  dom_nth,
  floor,
  ceil,
  log,
  matrix,
  domain,
  g_assign,
  g_assignb,
  g_read,
  int_search,
  maximize,
  minimize,
  nl,
  print,
  retrieve,
  satisfy,
  store,
  clause,
  fail_,
  indexical_min,
  indexical_max,
  indexical_card,
  indexical_dom_nth,
  input_order,
  indomain_min,
  complete,
  caret,
  univ,
  anonymous,
  abs,
  findall,
  count_  // number of predefined symbols
};
}  // namespace sym

}  // namespace brimsel
