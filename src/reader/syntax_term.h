// SyntaxTerm: the term as the parser delivers it, variables still known by
// their source names. Syntax terms are built while files are read and live
// for the whole run (clauses are instantiated from them again and again), so
// they sit in an arena that grows and is dropped whole at the end of the
// run; a SyntaxTerm is a pointer into it. Nothing in them is freed one by
// one, so a long list costs no recursive destruction. While a directive's
// goal is read, the arena is also rewound to a mark: the syntax of a part
// just made into its run-time term is given back at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "support/chunked_stack.h"
#include "reader/position.h"
#include "reader/symbol.h"

namespace brimsel {

struct TermNode;

struct SyntaxNode {
  // Built: a closed term the reader made into its run-time term as soon as
  // it was read (see parse_goal); `instance` holds it and nothing else of
  // its syntax is kept. Only the goals of directives have such nodes.
  enum class Kind : uint8_t { Var, Int, String, Compound, Built };
  Kind kind;
  bool closed = true;  // no variable occurs in it
  Symbol name = 0;     // Var: source name; Compound: functor
  SourcePosition pos;
  // The number of this node's entry among the evaluator's memos of
  // instances in clause bodies, from 1 (0: none yet, no_memo: never); kept
  // in what would be padding.
  static constexpr uint32_t no_memo = UINT32_MAX;
  mutable uint32_t memo = 0;
  // One of the three, by kind; a variable's args are empty. Each is read
  // only for its kind: the node is 48 bytes instead of 72, and a large
  // source file holds millions of them.
  union {
    std::span<const SyntaxNode* const> args{};  // Compound (kept by the arena)
    int64_t value;                              // Int
    struct {
      const char* data;
      size_t size;
    } chars;  // String, quotes included (kept by the arena)
  };
  std::string_view text() const { return {chars.data, chars.size}; }
  // A closed syntax term is instantiated once; the run-time term is kept
  // here (one reference held for the rest of the run).
  mutable TermNode* instance = nullptr;
};

static_assert(sizeof(void*) != 8 || sizeof(SyntaxNode) == 48);

using SyntaxTerm = const SyntaxNode*;

/// The arena of one run. While a SyntaxArena::Scope is alive, syntax terms
/// are allocated in its arena; without one, in an arena of the run's own.
class SyntaxArena {
 public:
  SyntaxArena() = default;
  SyntaxArena(const SyntaxArena&) = delete;
  SyntaxArena& operator=(const SyntaxArena&) = delete;
  ~SyntaxArena();

  SyntaxNode* allocate() {
    if (node_blocks_.empty() || nodes_in_last_ == block_size(node_blocks_.size() - 1)) {
      node_blocks_.push_back(std::make_unique<SyntaxNode[]>(block_size(node_blocks_.size())));
      nodes_in_last_ = 0;
    }
    return &node_blocks_.back()[nodes_in_last_++];
  }
  // Blocks double from a small first one up to a large size, so that a big
  // file asks the system for memory a few times rather than once per
  // handful of nodes, and a small one stays small.
  static size_t block_size(size_t block) { return size_t{1} << (block < 12 ? 4 + block : 16); }
  /// How many nodes the arena holds.
  size_t nodes() const {
    size_t n = nodes_in_last_;
    for (size_t b = 0; b + 1 < node_blocks_.size(); ++b) n += block_size(b);
    return n;
  }
  /// Room for n argument pointers, contiguous, for the arena's lifetime.
  const SyntaxNode** allocate_args(size_t n);
  std::string_view keep(std::string_view text) { return strings_.emplace_back(text); }

  /// How far the arena is filled: rewind takes back everything allocated
  /// after it.
  struct Mark {
    size_t node_blocks, nodes_in_last, arg_blocks, strings;
    size_t block_left;
    const SyntaxNode** block_next;
  };
  Mark mark() const {
    return Mark{node_blocks_.size(), nodes_in_last_, blocks_.size(), strings_.size(), block_left_, block_next_};
  }
  /// Drops the nodes, arguments and strings allocated since `m` (releasing
  /// the run-time terms they hold), to be used again. Nothing may point to
  /// them any more.
  void rewind(const Mark& m);

  // The run-time terms of syntax: the reader declares these, and the terms
  // library, which owns run-time terms, defines them.

  /// Releases the run-time term cached in a node.
  static void release_instance(TermNode* n);
  /// Makes the run-time term of a closed syntax term, handing over one
  /// reference to it. The nodes it reads cache nothing (the reader gives
  /// them back at once), so a node met twice would be built twice.
  static TermNode* build_instance(const SyntaxNode* st);
  /// The run-time terms of a list's elements, one reference held for each,
  /// in chunks of 16 KiB.
  using HeldNodes = ChunkedStack<TermNode*>;
  /// Makes the run-time term of the closed list of these elements ending
  /// in `tail`, every cell at `pos`, as build_instance would make it from
  /// the list's syntax. It takes the elements from the back, each
  /// reference handed over as it is taken: those left when making a cell
  /// fails stay with the caller.
  static TermNode* build_list(HeldNodes& elements, const SyntaxNode* tail, const SourcePosition& pos);

  /// Makes the run-time term of `array[index]`, the atom at `array_pos`,
  /// the integer at `index_pos` and the term at `pos`, as build_instance
  /// would make it from that syntax.
  static TermNode* build_index(Symbol array, const SourcePosition& array_pos, int64_t index,
                               const SourcePosition& index_pos, const SourcePosition& pos);

  class Scope {
   public:
    explicit Scope(SyntaxArena& a);
    ~Scope();

   private:
    SyntaxArena* previous_;
  };

 private:
  std::vector<std::unique_ptr<SyntaxNode[]>> node_blocks_;
  size_t nodes_in_last_ = 0;
  std::deque<std::string> strings_;
  std::vector<std::unique_ptr<const SyntaxNode*[]>> blocks_;
  size_t block_left_ = 0;
  const SyntaxNode** block_next_ = nullptr;
  // The last argument block that rewind gave back, kept for the next block
  // of its size: a goal whose every list element opens a block and is then
  // rewound would otherwise allocate and free one per element.
  std::unique_ptr<const SyntaxNode*[]> spare_block_;
  size_t spare_size_ = 0;
};

namespace syntax {
SyntaxTerm make_var(Symbol name, const SourcePosition& pos);
SyntaxTerm make_int(int64_t v, const SourcePosition& pos);
/// The text is copied into the arena.
SyntaxTerm make_string(std::string_view text, const SourcePosition& pos);
/// The arguments are copied into the arena.
SyntaxTerm make_compound(Symbol name, std::span<const SyntaxTerm> args, const SourcePosition& pos);
inline SyntaxTerm make_compound(Symbol name, std::initializer_list<SyntaxTerm> args, const SourcePosition& pos) {
  return make_compound(name, std::span<const SyntaxTerm>(args.begin(), args.size()), pos);
}
inline SyntaxTerm make_atom(Symbol name, const SourcePosition& pos) {
  return make_compound(name, std::span<const SyntaxTerm>(), pos);
}
/// A Built node for a closed term's run-time term (one reference handed over).
SyntaxTerm make_built(TermNode* instance, const SourcePosition& pos);
/// The current arena (see SyntaxArena::Scope).
SyntaxArena& current_arena();
inline bool is_atom(SyntaxTerm t) { return t->kind == SyntaxNode::Kind::Compound && t->args.empty(); }
}  // namespace syntax

/// The atom "true" at a position: the body of a fact.
inline SyntaxTerm term_true(const SourcePosition& pos) { return syntax::make_atom(sym::true_, pos); }

}  // namespace brimsel
