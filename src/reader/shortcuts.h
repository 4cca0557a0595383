// The switches of the compiler's shortcuts.
//
// A shortcut is a faster way to an outcome that a general path also
// reaches: a clause left out because its head cannot match, a list read
// without the operator stacks, a fact about a term kept instead of found
// again. Each gives exactly what its general path gives: the same model,
// output, messages, status and numbering of generated variables. Each has
// a switch here, on by default; `--no-shortcuts` turns them all off so
// that only the general paths run, and the differential test compares the
// two on every test program. That comparison is what proves a shortcut
// exact, so a new one gets an entry below and a test of its switch where
// it branches off the general path.
//
// The trace (-g) has rules of its own: it shows every step of the general
// path, and so bypasses the head shortcuts whatever the switches say. So
// does the run that explains a failing directive, which also always
// leaves out the clauses whose heads fail at once (its notes say that no
// clause matches a call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brimsel {

enum class Shortcut : uint8_t {
  // Reader: a directive's closed lists and closed compound arguments
  // become their run-time terms as they are read, not first syntax.
  goal_terms_as_read,
  // Reader: integers, atoms and a[i] in a directive's lists are read
  // without the operator stacks.
  simple_list_elements,
  // Evaluator: a clause whose head fails at once against the call is left
  // out of the disjunction.
  head_tests,
  // Evaluator: head variables stand for the parts of the call they would
  // be bound to, instead of fresh variables unified with it.
  head_matching,
  // Evaluator: a leading comparison of known numbers in a body is decided
  // before the body is instantiated (with head_matching).
  leading_tests,
  // Evaluator: a body is instantiated with the integer arithmetic over
  // known values computed (with head_matching).
  body_arithmetic,
  // Evaluator: a compound argument of a body reuses the closed instance
  // made before for the same values of its variables.
  instance_memo,
  // Evaluator: a compound of bound variables in a body is made from their
  // values at once, without the general instantiation.
  bound_variable_compounds,
  // Terms: what is known of open terms (shape hash, groundness, that
  // arithmetic leaves them unchanged) is kept under the substitution.
  open_term_facts,
  // Evaluator: a constraint, comparison or built-in on the left of a
  // conjunction runs where it stands, without a frame or continuation.
  left_goals_in_place,
  // Evaluator: a list rebuilt from the parts of the enclosing call takes
  // over what was found out about the original.
  copied_list_facts,
  // Evaluator: a comparison of two evaluated compounds posts them as they
  // stand, and a body's own comparison is posted as the term it is.
  comparison_operands,
  // Arithmetic: a closed compound of numbers, names and evaluated terms
  // evaluates to itself without a walk of its arguments.
  closed_leaf_compounds,
  // Evaluator: the clauses of a predicate with many are picked by the
  // number or name of the call's first argument (with head_tests).
  first_argument_index,
  // Evaluator: a clause whose match would only bind variables of the call
  // to constants, and whose leading test then fails, is left out before a
  // choice is opened (with head_matching and leading_tests).
  binding_heads_left_out,
  // Evaluator: as binding_heads_left_out, for a match that would bind
  // distinct unbound variables of the call to compound terms (a list
  // cell, a subscript, arithmetic over the head's own variables), and
  // otherwise only bind the head's variables (with leading_tests).
  binding_data_heads_left_out,
  // Evaluator: a head with arithmetic over its variables whose match would
  // only bind (the head's variables and distinct unbound variables of the
  // call) has its variables stand for the call's arguments, as for heads
  // of plain data; its arithmetic is left as evaluation with the variables
  // unbound leaves it (with head_matching).
  computed_heads_matched,
  // Evaluator: the match of a head that would only bind distinct unbound
  // variables of the call binds them where it stands, without
  // unification (with head_matching).
  head_bindings_in_place,
  // Evaluator: a leading test that holds, in a clause whose match would
  // only bind unbound variables of the call as binding_heads_left_out
  // tells, is dropped (with head_matching and leading_tests).
  tests_after_binding_heads,
  // Evaluator: a clause whose match would bind variables of the call to
  // constants and then compare a number or name of the call with a
  // different one of the head is left out before a choice is opened
  // (with head_matching).
  binding_heads_mismatch,
  // Evaluator: a head variable met again inside a data argument is matched
  // against the part of the call it meets, not the whole argument
  // instantiated and unified (with head_matching).
  variables_met_again,
  // Arithmetic: a variable or a number evaluates to its value under the
  // substitution without the evaluator's walk.
  leaf_arithmetic,
  // Arithmetic: a small compound that evaluates to itself (unbound
  // variables, numbers, evaluated parts, no operation to carry out) is
  // taken as it is, without the evaluator's walk.
  open_compound_arithmetic,
  // Evaluator: the shape hash of a compound of variables and numbers is
  // made from them without the walk.
  flat_shape_hashes,
  // Evaluator: the repeated-goal test is passed over for a call with an
  // unbound variable that no enclosing call can match by the numbers
  // among their first arguments (a counter above or below all theirs).
  counted_calls,
  // Arithmetic: an operation rebuilt from operands that evaluate to
  // themselves is marked as evaluating to itself when it is made.
  evaluated_operations,
  // Model: equivalence recognition in a choice whose branches are each a
  // constraint or a conjunction of constraints notes what it removes and
  // ties where the items stand, instead of copying every branch.
  flat_choice_recognition,
  count
};

class Shortcuts {
 public:
  Shortcuts() { on_.fill(true); }
  bool on(Shortcut s) const { return on_[static_cast<size_t>(s)]; }
  void set(Shortcut s, bool on) { on_[static_cast<size_t>(s)] = on; }
  void set_all(bool on) { on_.fill(on); }

 private:
  std::array<bool, static_cast<size_t>(Shortcut::count)> on_;
};

}  // namespace brimsel
