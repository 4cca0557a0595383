// Model expressions, domains and the declaration table.
//
// A ModelExpr is a closed Term (see term.h): converting a term with
// `of_value` replaces every bound variable by its value and refuses unbound
// ones, and a closed sub-term is reused as it stands. `compare` is a total
// order on expressions that ignores positions; zero is the equality of the
// simplifier and of equivalence recognition.
//
// The DeclarationTable maps a model variable's name to its Domain. A name may
// be bound several times: lookup and removal concern the most recent
// binding, and iteration visits every live binding in the order bindings
// were added, so one input always writes the same model.
#pragma once

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "support/output.h"
#include "terms/substitution.h"

namespace brimsel {

// An array of several dimensions, array[1..n, 1..m] of T, is an Array over
// 1..n whose element is an Array over 1..m marked `further_index`: it is
// the second index of the same array, written g[i, j], not an array of
// arrays, whose elements would be a[i].
struct Domain {
  enum class Kind { Bool, Range, Array };
  Kind kind = Kind::Bool;
  int64_t lo = 0;
  int64_t hi = 0;
  std::shared_ptr<const Domain> element;  // Array
  bool further_index = false;             // Array: a further index of the enclosing array

  static Domain boolean() { return Domain{}; }
  static Domain range(int64_t lo, int64_t hi) { return Domain{Kind::Range, lo, hi, nullptr}; }
  static Domain array(int64_t lo, int64_t hi, Domain element) {
    return Domain{Kind::Array, lo, hi, std::make_shared<const Domain>(std::move(element))};
  }
  /// The array with one index over each range, the first range outermost.
  static Domain array(const std::vector<std::pair<int64_t, int64_t>>& ranges, Domain element);

  /// The number of indices a subscript of this domain takes: 0 for a
  /// variable, 1 for an array of one dimension or an array of arrays.
  size_t dimensions() const;
  /// The domain of d[i1, ..., ik] for k indices (with k the number of
  /// dimensions), or nullptr when k does not match.
  const Domain* element_of(size_t indices) const;
};

/// The bounds of an integer domain (of the innermost element for arrays);
/// "integer domain expected" at `pos` for a Boolean one.
std::pair<int64_t, int64_t> get_int(const SourcePosition& pos, const Domain& d);
void output(Output& out, const Domain& d);

class DeclarationTable {
 public:
  void add(Symbol name, Domain d);
  /// The most recent binding of the name, or nullptr.
  const Domain* find(Symbol name) const;
  /// Removes the most recent binding of the name, if any.
  void remove(Symbol name);

  /// Visits every live binding in the order the bindings were added.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& e : entries_) {
      if (!e.removed) f(e.name, e.domain);
    }
  }

 private:
  // The live bindings of a name form a chain from its newest one, each
  // entry naming the one before it: a model of a million generated
  // variables costs one small map node each.
  struct Entry {
    Domain domain;
    Symbol name;
    uint32_t older : 31;  // position + 1 of the name's previous live binding, 0 for none
    uint32_t removed : 1;
  };
  // A deque: growing copies nothing, so adding the last of a million
  // bindings does not hold the table twice.
  std::deque<Entry> entries_;
  // Position + 1 of each name's newest live binding, 0 for none, by symbol:
  // symbols are numbered densely, and 4 bytes a name are less than a map
  // node a binding.
  std::vector<uint32_t> newest_;
};

namespace Value {

/// The ground form of a term; "free variable unallowed" at an unbound variable.
ModelExpr of_value(const Substitution& s, const Term& t);
/// A ModelExpr is already a Term.
inline const Term& to_value(const ModelExpr& e) { return e; }
/// Total order ignoring positions: negative, zero or positive.
int compare(const ModelExpr& a, const ModelExpr& b);
/// The elements of a list expression; "list expected" at a bad cell.
std::vector<ModelExpr> to_list(const ModelExpr& e);
ModelExpr of_list(const SourcePosition& pos, const std::vector<ModelExpr>& elements);

}  // namespace Value

}  // namespace brimsel
