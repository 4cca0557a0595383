// What the evaluator keeps so as not to work out again what it worked out
// before: the shapes of clauses, the indexes of predicates by their first
// argument, the instances of body arguments that may
// be reused, the facts known of open terms, and the choices being watched.
//
// None of it changes what evaluation gives; it is the evaluator's own, kept
// apart from the run's state (the Context) and from the clause database,
// which holds clauses only. The layers below the evaluator never see it:
// arithmetic is handed the open-term facts when it may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "reader/loader.h"
#include "terms/choices.h"
#include "terms/open_terms.h"
#include "terms/term.h"

namespace brimsel {

/// What the evaluator works out about a clause on its first use.
struct ClauseShape {
  bool known = false;
  bool head_data_only = false;  // no head variable below a compound that arithmetic computes
  bool head_pure = false;       // no compound that arithmetic computes in the head at all
  bool head_variables = false;  // the head's arguments are distinct variables
  // Each head argument is a variable or a list of variables ending in a
  // variable or [], no named variable occurs twice, and there are few.
  bool head_lists = false;
  // Each head argument is a variable met in no argument before it (bit i
  // of first_variables) or a term whose evaluation, with the head's
  // variables unbound, has no effect: every compound in it that arithmetic
  // computes is an integer operation over a variable. Matched against the
  // call, such a head only binds variables (at most 64 arguments).
  bool head_binds = false;
  uint64_t first_variables = 0;
  uint64_t variables = 0;  // fresh variables an instance of the clause draws
};

/// A predicate's clauses by the constant their first head argument is,
/// for predicates of many clauses.
struct FirstArgumentIndex {
  std::unordered_map<int64_t, std::vector<uint32_t>> by_int;  // positions, in order
  std::unordered_map<Symbol, std::vector<uint32_t>> by_atom;
  std::vector<uint32_t> others;            // clauses whatever the first argument
  std::vector<uint64_t> variables_before;  // variables the clauses before each draw; last, all of them
  size_t clauses = 0;                      // that the predicate had when it was made
};

struct EvaluatorCaches {
  // The shapes of the clauses, by their numbers.
  std::vector<ClauseShape> clause_shapes;
  // The first-argument indexes, by the numbers of their predicates; made
  // on first use, and again when the predicate has gained clauses since.
  std::vector<std::unique_ptr<FirstArgumentIndex>> first_argument_indexes;

  // The compound arguments in clause bodies that may reuse an earlier
  // instance, with their variables; SyntaxNode::memo numbers them from 1.
  struct PartMemo {
    const SyntaxNode* part = nullptr;
    std::vector<Symbol> variables;
    uint32_t stores = 0;  // instances of it stored, while none was found again
  };
  std::vector<PartMemo> part_memos;
  // Recent closed instances of those arguments, each with the values its
  // variables had: a table indexed by a hash of the argument and the
  // values, a newer instance taking the place of an older one. See
  // BodyInstance in bodies.cpp.
  struct PartInstance {
    const SyntaxNode* part = nullptr;
    uint64_t hash = 0;
    uint64_t used = 0;  // when last made or found, by part_instance_clock
    static constexpr size_t max_values = 4;
    Term values[max_values];  // closed; as many as the argument has variables
    Term result;
  };
  std::vector<PartInstance> part_instances;  // made on first use, grows while it fills and is used
  size_t part_instances_used = 0;
  // Instances found and instances stored since the table last grew.
  size_t part_instance_hits = 0;
  size_t part_instance_stores = 0;
  uint64_t part_instance_clock = 0;

  // What is known of open terms under the substitution of the moment
  // (see OpenTerms); for the evaluation of one directive.
  OpenTerms open_terms;

  OpenChoices choices;  // the disjunctions being evaluated and the variables they watch
  // Registrations of wake flags on variables: a program that keeps ever
  // more choices open over ever more unbound variables is stopped before
  // they exhaust the memory.
  size_t watchers = 0;
  static constexpr size_t max_watchers = 200'000'000;

  /// Lets go of what serves one directive only (instances kept for reuse,
  /// facts about open terms).
  void drop_directive_state() {
    std::vector<PartInstance>().swap(part_instances);
    part_instances_used = 0;
    part_instance_hits = part_instance_stores = 0;
    open_terms.clear();
  }
};

}  // namespace brimsel
