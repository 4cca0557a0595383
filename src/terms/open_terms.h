// What is known of open terms (terms with variables) under a substitution:
// a term's shape hash, whether it is ground, whether a MiniZinc expression
// occurs in it, and that arithmetic evaluation leaves it as it is. Closed
// terms keep such facts on their node for good; an open term's facts hold
// while the part of it that bindings can still change stays as it was.
// A recursion that passes a long open list down then walks each cell once
// rather than once per call, and a term whose parts are shared is walked
// once per part, not once per path.
//
// The table follows the substitution it is asked under. Each entry notes
// what its facts rest on: the unbound variables its arguments lead to and
// the entries of its open arguments. When the next substitution only adds
// bindings to the last one, just the entries resting on a newly bound
// variable go (and those resting on them); a recursion that binds the
// elements of an open list one by one keeps the facts of the rest of the
// list. Any other substitution starts the table afresh. An entry made
// before the entries of its open arguments rests on what was not noted,
// and goes at the next binding.
//
// The substitution and the terms are held, so that no other substitution
// or term can appear at their addresses while the facts stand. A term
// the program has let go would then stay for as long as the table does,
// so the table is swept of them each time it doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "terms/substitution.h"

namespace brimsel {

class OpenTerms {
 public:
  enum class Fact : uint8_t { ground = 1, zinc_free = 2, unchanged = 4 };

  std::optional<uint64_t> hash(const Substitution& s, const Term& t) {
    const Facts* f = find(s, t);
    if (!f || !f->hashed) return std::nullopt;
    return f->hash;
  }
  void set_hash(const Substitution& s, const Term& t, uint64_t h) {
    Facts& f = entry(s, t);
    f.hash = h;
    f.hashed = true;
  }

  /// Whether the fact holds of t, when that is known.
  std::optional<bool> known(const Substitution& s, const Term& t, Fact fact) {
    const Facts* f = find(s, t);
    auto bit = static_cast<uint8_t>(fact);
    if (!f || !(f->known & bit)) return std::nullopt;
    return (f->holds & bit) != 0;
  }
  void set(const Substitution& s, const Term& t, Fact fact, bool holds) {
    Facts& f = entry(s, t);
    auto bit = static_cast<uint8_t>(fact);
    f.known |= bit;
    f.holds = holds ? f.holds | bit : f.holds & ~bit;
  }

  void clear() { reset(Substitution()); }
  /// How many terms have facts (for tests).
  size_t size() const { return entries_.size(); }

 private:
  struct Facts {
    Term term;
    uint64_t hash = 0;
    bool hashed = false;
    uint8_t known = 0;  // Fact bits
    uint8_t holds = 0;
    bool noted = false;  // everything the facts rest on is noted
    // Entries resting on this one: mostly one (the cell before, in a list).
    const TermNode* dependent = nullptr;
    std::vector<const TermNode*> more_dependents;
  };

  const Facts* find(const Substitution& s, const Term& t) {
    follow(s);
    auto it = entries_.find(t.node());
    return it == entries_.end() ? nullptr : &it->second;
  }
  Facts& entry(const Substitution& s, const Term& t);

  // Brings the table from the substitution it holds to s.
  void follow(const Substitution& s);
  // Takes out the entry of n and every entry resting on it.
  void drop(const TermNode* n);
  void reset(const Substitution& s);
  // Takes out the entries of terms nothing else holds.
  void sweep();

  Substitution subst_;
  std::unordered_map<const TermNode*, Facts> entries_;
  // Unbound variable to the entries resting on its staying so.
  std::unordered_multimap<uint64_t, const TermNode*> watchers_;
  std::vector<const TermNode*> unnoted_;  // entries that go at the next binding
  // The table is swept once it has this many entries, and then once it
  // has doubled since the last sweep.
  static constexpr size_t first_sweep = size_t{1} << 16;
  size_t sweep_at_ = first_sweep;
  std::vector<uint64_t> added_;
  std::vector<const TermNode*> work_;
  std::vector<const TermNode*> resting_;
};

}  // namespace brimsel
