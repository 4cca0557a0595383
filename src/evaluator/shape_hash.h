// Shape hashes of calls: equal for any two terms that same_goal matches.
//
// The enclosing-call index files calls under these hashes, so the
// repeated-goal test compares a call with a handful of candidates instead
// of every ancestor. A closed compound keeps its hash in its value word;
// an open one has it kept in the context's table of open terms.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "evaluator/caches.h"
#include "terms/context.h"
#include "terms/term.h"

namespace brimsel {

// 64 bits: hashes of list tails are iterated once per cell, and a narrower
// hash would start repeating after some tens of thousands of cells.
constexpr uint64_t var_hash = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t zinc_hash = 0x7f4a7c159e3779b9ULL;

inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// One multiplication a step: a call's hash is built along its whole term,
// and the index mixes the result again (check_of) before it picks a bucket.
inline uint64_t combine(uint64_t h, uint64_t v) { return (std::rotl(h, 26) ^ v) * 0x9e3779b97f4a7c15ULL; }

inline uint64_t leaf_hash(const Term& t) {
  switch (t.kind()) {
    case TermKind::Var: return var_hash;
    case TermKind::Int: return mix(static_cast<uint64_t>(t.int_value()));
    case TermKind::Float: {
      double f = t.float_value();
      if (f == 0) f = 0;  // 0.0 and -0.0 compare equal
      uint64_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return mix(bits ^ 0x5555);
    }
    case TermKind::String: return mix(std::hash<std::string>()(t.string_value()));
    case TermKind::Compound: break;
  }
  return 0;
}

// A closed compound keeps its hash in its value word. An atom has none: its
// hash is made again from its name.
inline const uint64_t* kept_hash(const Term& t) {
  return t.node()->flags() & TermNode::hash_flag ? &t.node()->value().hash : nullptr;
}

// `keep_root`: whether an open t0 keeps its hash too; a call is a new term
// each time, so only its parts do.
uint64_t shape_hash(const Context& ctx, EvaluatorCaches& caches, const Substitution& s, const Term& t0,
                    bool keep_root = true);

}  // namespace brimsel
