// Run-time terms.
//
// A Term is a handle to an immutable node: a variable, an integer, a float, a
// string, or a compound (a functor applied to arguments; an atom has none).
// Nodes are shared freely between substitutions, trees and constraint lists
// and carry the source position where they were read or built.
//
// Memory: each node holds a plain (non-atomic) reference count, since the
// compiler runs on one thread; the arguments of a compound are stored inline
// after the node, one allocation per node. A node is two words, the count
// with the kind and flags and the functor, and the position; after them
// comes the one value its kind has (a number, a variable's identifier, a
// string, a compound's cached hash), except for an atom, which has none,
// and then a compound's arguments or a variable's watcher list.
// Releasing the last handle of a long list would recurse along its spine,
// so destruction is a loop over an explicit work list instead.
//
// Each node also knows, from construction, whether it is closed: whether no
// variable occurs in it. Closed terms need no substitution to be read, so
// walks such as ground, deep_deref, mark or conversion to a model expression
// stop at them at once. A ModelExpr is a closed Term.
//
// The only mutable part of a term is the watcher list of a variable: the
// wake flags registered on it, shared by every occurrence of the variable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "reader/position.h"
#include "reader/symbol.h"
#include "reader/run_state.h"

namespace brimsel {

enum class TermKind : uint8_t { Var, Int, Float, String, Compound };

/// A wake flag: false when created, set when a watched variable is bound.
using WakeFlag = bool;

struct TermNode;

class Term {
 public:
  Term() = default;
  Term(const Term& o) : p_(o.p_) { retain(); }
  Term(Term&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Term& operator=(const Term& o) {
    Term copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  Term& operator=(Term&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Term() { release(); }

  explicit operator bool() const { return p_ != nullptr; }
  bool same(const Term& o) const { return p_ == o.p_; }
  const TermNode* node() const { return p_; }

  TermKind kind() const;
  const SourcePosition& pos() const;
  bool closed() const;

  bool is_var() const { return kind() == TermKind::Var; }
  bool is_int() const { return kind() == TermKind::Int; }
  bool is_float() const { return kind() == TermKind::Float; }
  bool is_string() const { return kind() == TermKind::String; }
  bool is_compound() const { return kind() == TermKind::Compound; }
  bool is_atom() const;
  bool is_atom(Symbol name) const;
  bool is_compound(Symbol name, size_t arity) const;

  uint64_t var_id() const;
  /// The wake flags registered on a variable (possibly none).
  std::span<WakeFlag* const> watchers() const;
  void add_watcher(WakeFlag* flag) const;
  /// The list behind watchers(), null until a flag is first registered.
  std::vector<WakeFlag*>* watcher_list() const;
  int64_t int_value() const;
  double float_value() const;
  const std::string& string_value() const;
  Symbol name() const;
  size_t arity() const;
  const Term& arg(size_t i) const;
  std::span<const Term> args() const;

  // Cached result of arithmetic evaluation: the term evaluates to itself.
  bool inert() const;
  void set_inert() const;

  static Term make_var(uint64_t id, const SourcePosition& pos);
  static Term make_int(int64_t v, const SourcePosition& pos);
  static Term make_float(double v, const SourcePosition& pos);
  static Term make_string(std::string s, const SourcePosition& pos);
  /// Whether some string made so far, in any run of the process, holds a
  /// line feed: until one does, a printed term's lines are its line feeds
  /// only when some symbol's name holds one.
  static bool strings_with_line_feeds();
  static Term make_compound(Symbol name, std::span<const Term> args, const SourcePosition& pos);
  static Term make_compound(Symbol name, std::initializer_list<Term> args, const SourcePosition& pos) {
    return make_compound(name, std::span<const Term>(args.begin(), args.size()), pos);
  }
  static Term make_atom(Symbol name, const SourcePosition& pos) { return make_compound(name, {}, pos); }
  /// As make_compound, taking the arguments over (they are left empty):
  /// no reference is taken per argument only to be dropped by the caller.
  static Term make_compound_from(Symbol name, std::span<Term> args, const SourcePosition& pos);
  /// A compound of k arguments made in place, in order, by make(i): no
  /// list of them is built first. Should make throw, the arguments made so
  /// far are released with the node.
  template <class Make>
  static Term make_compound_with(Symbol name, size_t k, const SourcePosition& pos, Make&& make);

  /// Gives up this handle's reference without releasing it.
  TermNode* leak() {
    TermNode* p = p_;
    p_ = nullptr;
    return p;
  }
  /// Takes over a reference given up by leak.
  static Term adopt(TermNode* p) {
    Term t;
    t.p_ = p;
    return t;
  }
  /// A new handle (a new reference) to a node.
  static Term from_node(const TermNode* p) { return Term(const_cast<TermNode*>(p)); }

 private:
  explicit Term(TermNode* p) : p_(p) { retain(); }
  template <class Arg>
  static Term compound_of(Symbol name, std::span<Arg> args, const SourcePosition& pos);
  static uint32_t unpacked_functor(Symbol name, size_t arity);
  void retain() const;
  void release();
  TermNode* p_ = nullptr;
  friend struct TermNode;
  friend void destroy_terms(TermNode* n);
};

/// A ground expression of the model: a Term in which no variable occurs.
using ModelExpr = Term;

struct TermNode {
  // The low byte holds the kind (3 bits) and the flags (5 bits), the rest
  // the reference count, which sticks at its largest value: a node shared
  // that widely lives as long as the program.
  uint32_t header = 0;
  // Compound: the name in the low 24 bits and the arity above it; a functor
  // that does not fit (arity 255 or more, or a name past 2^24) has the
  // arity bits all set and the rest indexes the table of such functors.
  // Zero for the other kinds.
  uint32_t functor = 0;
  SourcePosition pos;

  // The word after the node; an atom has none.
  union Value {
    int64_t i;
    double f;
    uint64_t id;
    std::string* string;
    uint64_t hash;  // Compound: cached shape hash of a closed term (see the evaluator)
  };

  static constexpr uint8_t closed_flag = 1;
  static constexpr uint8_t inert_flag = 2;
  static constexpr uint8_t hash_flag = 4;
  static constexpr uint8_t zinc_free_known = 8;  // see is_zinc_free in the unifier
  static constexpr uint8_t zinc_free = 16;

  static constexpr uint32_t one_ref = 256;
  static constexpr uint32_t stuck = 0xFFFFFF00u;  // the count bits all set
  static constexpr uint32_t unpacked = 0xFF000000u;

  TermKind kind() const { return static_cast<TermKind>(header & 7); }
  uint8_t flags() const { return static_cast<uint8_t>(header >> 3); }
  void set_flags(uint8_t f) { header |= uint32_t{f} << 3; }
  uint32_t refs() const { return header >> 8; }
  void retain() {
    if (header < stuck) header += one_ref;
  }
  /// Drops a reference; true when it was the last.
  bool release() {
    if (header >= stuck) return false;
    header -= one_ref;
    return header < one_ref;
  }

  /// The packed functor word of a name and arity, or `unpacked` when they
  /// do not fit into one.
  static constexpr uint32_t pack(Symbol name, size_t arity) {
    return arity < 255 && name <= 0xFFFFFF ? name | static_cast<uint32_t>(arity) << 24 : unpacked;
  }
  /// The functor word of a name and arity, entering them into the table
  /// when they do not pack.
  static uint32_t functor_word(Symbol name, size_t arity) {
    uint32_t f = pack(name, arity);
    return f != unpacked ? f : unpacked_functor(name, arity);
  }
  Symbol name() const { return functor < unpacked ? functor & 0xFFFFFF : unpacked_name(); }
  size_t arity() const { return functor < unpacked ? functor >> 24 : unpacked_arity(); }

  Value& value() { return *reinterpret_cast<Value*>(this + 1); }
  const Value& value() const { return *reinterpret_cast<const Value*>(this + 1); }
  Term* args() { return reinterpret_cast<Term*>(&value() + 1); }
  const Term* args() const { return reinterpret_cast<const Term*>(&value() + 1); }
  // A variable's wake flags, made on first use, sit in the one slot after
  // its value, where a compound's arguments would be.
  std::vector<WakeFlag*>*& watchers() { return *reinterpret_cast<std::vector<WakeFlag*>**>(args()); }

 private:
  static uint32_t unpacked_functor(Symbol name, size_t arity);
  Symbol unpacked_name() const;
  size_t unpacked_arity() const;
};

static_assert(sizeof(TermNode) % alignof(TermNode::Value) == 0);
static_assert(sizeof(TermNode::Value) % alignof(Term) == 0);
static_assert(sizeof(Term) == sizeof(std::vector<WakeFlag*>*));
// Millions of nodes are alive in a large model: keep the header at two words.
static_assert(sizeof(TermNode) == 16);

inline void Term::retain() const {
  if (p_) p_->retain();
}
void destroy_terms(TermNode* n);
inline void Term::release() {
  if (p_ && p_->release()) destroy_terms(p_);
  p_ = nullptr;
}

// A compound is made where it is asked for: the evaluator makes several
// for each step of a recursion, and most of the work is the few stores
// below. A functor that does not pack goes through its table.
template <class Arg>
inline Term Term::compound_of(Symbol name, std::span<Arg> args, const SourcePosition& pos) {
  size_t k = args.size();
  uint32_t functor = TermNode::pack(name, k);
  if (functor == TermNode::unpacked) functor = unpacked_functor(name, k);
  // An atom has no value word; any other compound has its cached hash.
  size_t size = sizeof(TermNode) + (k > 0 ? sizeof(TermNode::Value) + k * sizeof(Term) : 0);
  bool closed = true;
  for (const Term& a : args) closed = closed && a.closed();
  uint32_t header = static_cast<uint32_t>(TermKind::Compound) | TermNode::one_ref |
                    (closed ? uint32_t{TermNode::closed_flag} << 3 : 0);
  auto* n = new (run_state().pool.allocate(size)) TermNode{header, functor, pos};
  if (k == 0) return adopt(n);
  new (&n->value()) TermNode::Value{};
  Term* slots = n->args();
  for (size_t i = 0; i < k; ++i) {
    if constexpr (std::is_const_v<Arg>) {
      new (&slots[i]) Term(args[i]);
    } else {
      new (&slots[i]) Term(std::move(args[i]));
    }
  }
  return adopt(n);
}

template <class Make>
inline Term Term::make_compound_with(Symbol name, size_t k, const SourcePosition& pos, Make&& make) {
  if (k == 0) return compound_of(name, std::span<const Term>(), pos);
  uint32_t functor = TermNode::pack(name, k);
  if (functor == TermNode::unpacked) functor = unpacked_functor(name, k);
  size_t size = sizeof(TermNode) + sizeof(TermNode::Value) + k * sizeof(Term);
  uint32_t header = static_cast<uint32_t>(TermKind::Compound) | TermNode::one_ref;
  auto* n = new (run_state().pool.allocate(size)) TermNode{header, functor, pos};
  new (&n->value()) TermNode::Value{};
  Term* slots = n->args();
  for (size_t i = 0; i < k; ++i) new (&slots[i]) Term();
  Term result = adopt(n);
  bool closed = true;
  for (size_t i = 0; i < k; ++i) {
    slots[i] = make(i);
    closed = closed && slots[i].closed();
  }
  if (closed) n->set_flags(TermNode::closed_flag);
  return result;
}

inline Term Term::make_compound(Symbol name, std::span<const Term> args, const SourcePosition& pos) {
  return compound_of(name, args, pos);
}

inline Term Term::make_compound_from(Symbol name, std::span<Term> args, const SourcePosition& pos) {
  return compound_of(name, args, pos);
}

inline TermKind Term::kind() const { return p_->kind(); }
inline const SourcePosition& Term::pos() const { return p_->pos; }
inline bool Term::closed() const { return p_->flags() & TermNode::closed_flag; }
inline bool Term::is_atom() const { return p_->kind() == TermKind::Compound && p_->arity() == 0; }
inline bool Term::is_atom(Symbol name) const { return is_compound(name, 0); }
inline bool Term::is_compound(Symbol name, size_t arity) const {
  if (p_->kind() != TermKind::Compound) return false;
  uint32_t f = TermNode::pack(name, arity);
  if (f != TermNode::unpacked) return p_->functor == f;
  return p_->name() == name && p_->arity() == arity;
}
inline uint64_t Term::var_id() const { return p_->value().id; }
inline std::span<WakeFlag* const> Term::watchers() const {
  const std::vector<WakeFlag*>* w = p_->watchers();
  if (!w) return {};
  return {w->data(), w->size()};
}
inline std::vector<WakeFlag*>* Term::watcher_list() const { return p_->watchers(); }
inline void Term::add_watcher(WakeFlag* flag) const {
  std::vector<WakeFlag*>*& w = p_->watchers();
  if (!w) w = new std::vector<WakeFlag*>();
  w->push_back(flag);
}
inline int64_t Term::int_value() const { return p_->value().i; }
inline double Term::float_value() const { return p_->value().f; }
inline const std::string& Term::string_value() const { return *p_->value().string; }
inline Symbol Term::name() const { return p_->name(); }
inline size_t Term::arity() const { return p_->arity(); }
inline const Term& Term::arg(size_t i) const { return p_->args()[i]; }
inline std::span<const Term> Term::args() const { return {p_->args(), p_->arity()}; }
inline bool Term::inert() const { return p_->flags() & TermNode::inert_flag; }
inline void Term::set_inert() const { p_->set_flags(TermNode::inert_flag); }

}  // namespace brimsel
