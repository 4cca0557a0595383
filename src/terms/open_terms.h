// What is known of open terms (terms with variables) under one
// substitution: a term's shape hash, whether it is ground, whether a
// MiniZinc expression occurs in it, and that arithmetic evaluation leaves
// it as it is. Closed terms keep such facts on their node for good; an
// open term's facts hold only while nothing is bound, so they are kept
// here for the substitution they were found under and dropped when another
// one asks. A recursion that passes a long open list down without binding
// anything then walks each cell once rather than once per call, and a term
// whose parts are shared is walked once per part, not once per path.
//
// The substitution and the terms are held, so that no other substitution
// or term can appear at their addresses while the facts stand. An entry
// costs about what the node it describes does, and only nodes that were
// walked get one.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "terms/substitution.h"

namespace brimsel {

class OpenTerms {
 public:
  enum class Fact : uint8_t { ground = 1, zinc_free = 2, unchanged = 4 };

  std::optional<uint64_t> hash(const Substitution& s, const Term& t) const {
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
  std::optional<bool> known(const Substitution& s, const Term& t, Fact fact) const {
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

 private:
  struct Facts {
    Term term;
    uint64_t hash = 0;
    bool hashed = false;
    uint8_t known = 0;  // Fact bits
    uint8_t holds = 0;
  };

  const Facts* find(const Substitution& s, const Term& t) const {
    if (entries_.empty() || !s.same(subst_)) return nullptr;
    auto it = entries_.find(t.node());
    return it == entries_.end() ? nullptr : &it->second;
  }

  Facts& entry(const Substitution& s, const Term& t) {
    if (!s.same(subst_)) reset(s);
    auto [it, added] = entries_.try_emplace(t.node());
    if (added) it->second.term = t;
    return it->second;
  }

  // Clearing costs as much as the table has buckets: a table that grew
  // large once is let go instead, or a run that binds at every step would
  // pay for its largest table each time.
  void reset(const Substitution& s) {
    if (entries_.bucket_count() > 1024) {
      entries_ = {};
    } else {
      entries_.clear();
    }
    subst_ = s;
  }

  Substitution subst_;
  std::unordered_map<const TermNode*, Facts> entries_;
};

}  // namespace brimsel
