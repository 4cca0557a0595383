// Decision trees, answers and tree builders.
//
// A DecisionTree is an immutable node: False, True, And (children in order),
// Or (a choice point), Annotation (an item that model generation handles
// itself) or Constraint (a model constraint, flagged when equivalence
// recognition ties it to a branch choice). `mk_and` and `mk_or` flatten and
// simplify as they build; a choice whose branches hold such flagged
// constraints is never flattened into an enclosing one, since the
// equivalences hold only for its own branches.
//
// An Answer is a substitution with a builder: a function from the tree of
// everything evaluated afterwards to the tree of the answer followed by it.
// Every builder the evaluator makes has the form t -> mk_and(p, items ++
// [t]) or is the identity, and nested conjunctions flatten into one, so a
// builder is stored as a position and a sequence of items kept as a tree of
// concatenations. Composing two builders is then constant time and applying
// one is linear, however long the conjunction that built it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "evaluator/shared.h"
#include "terms/model_expr.h"
#include "support/output.h"

namespace brimsel {

class TreeNode;
class SourceMap;

// A tree node carries its own reference count in bytes its layout leaves
// free, and is made and freed by its kind's size.
template <>
struct SharedTraits<TreeNode> {
  using Box = TreeNode;
  template <class Kind, class... A>
  static TreeNode* make(Kind kind, const SourcePosition& pos, A&&... a);
  static TreeNode* value(TreeNode* n) { return n; }
  static void retain(TreeNode* n);
  static bool release(TreeNode* n);
  static size_t count(const TreeNode* n);
  static void destroy(TreeNode* n);

 private:
  // A node of type N in a pool block of its size.
  template <class N, class... A>
  static TreeNode* place(A&&... a);
};

using DecisionTree = Shared<const TreeNode>;

// A large model holds a node per constraint, so a node keeps one slot for
// either its expression or its children, and a constraint takes its
// position from its expression: 16 bytes on a 64-bit machine. The other
// kinds keep their position after the node, in 24 bytes.
class TreeNode {
 public:
  enum class Kind : uint8_t { False, True, And, Or, Annotation, Constraint };
  const Kind kind;
  // Constraint: tied to the choice of its branch. Or: some branch holds
  // such a constraint, so the choice stays a choice point of its own.
  const bool equivalence = false;

 private:
  friend struct SharedTraits<TreeNode>;
  // The count sticks at its largest value: a node shared that widely
  // lives as long as the program.
  static constexpr uint16_t immortal = 0xFFFF;
  uint16_t refs_ = 1;
  // Or: made by mk_or from a flat list that flattening would leave as it
  // is, so that an enclosing mk_or may take the list over.
  bool flat_ = false;
  friend DecisionTree mk_or(const SourcePosition& pos, std::vector<DecisionTree>&& children, bool equivalence);
  friend DecisionTree mk_or(const SourcePosition& pos, const std::vector<DecisionTree>& children, bool equivalence);
  friend bool remade_as_is(const DecisionTree& t);
  friend DecisionTree mk_or_of_kept(const SourcePosition& pos, std::vector<DecisionTree> children, bool equivalence);

 public:
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  /// Where the goal that made the node stands.
  const SourcePosition& pos() const;

  /// The children of And and Or; none for the other kinds.
  std::span<const DecisionTree> children() const;
  /// The expression of Annotation and Constraint.
  const ModelExpr& expr() const { return expr_; }
  /// Or: the cell its branches' marks of clauses end in, when that is
  /// known to hold; UINT32_MAX otherwise (see Adopted::context).
  uint32_t context() const;

 private:
  explicit TreeNode(Kind kind);                                                       // False, True
  TreeNode(Kind kind, ModelExpr e, bool equivalence);                                 // Annotation, Constraint
  TreeNode(Kind kind, std::vector<DecisionTree> children, bool equivalence = false);  // And, Or
  ~TreeNode();

  // Every kind but Constraint.
  struct Positioned;

  bool has_expr() const { return kind == Kind::Annotation || kind == Kind::Constraint; }
  // Or: its branches are held elsewhere too now, so the cell its marks end
  // in may no longer be filled in (see Adopted::context).
  void forget_context() const;
  struct Adopted;
  // And, Or: the children held as an Adopted list, made one if need be.
  Adopted& adopted();

  // The count and then the children, in one allocation; or, for a long
  // list taken over whole, the marker and that list.
  struct Children {
    size_t size;
  };
  struct Adopted : Children {
    static constexpr size_t marker = SIZE_MAX;
    std::vector<DecisionTree> items;
    size_t first = 0;  // the children are items[first..]; the room before is empty
    // Or, with a source map: the cell of the clauses chosen outside the
    // choice, empty yet, that the marks of all its branches end in (see
    // SourceMap); none when that is not known to hold.
    static constexpr uint32_t no_context = UINT32_MAX;
    uint32_t context = no_context;
  };
  union {
    ModelExpr expr_;
    Children* children_;
  };
};

struct TreeNode::Positioned final : TreeNode {
  template <class... A>
  explicit Positioned(const SourcePosition& p, A&&... a) : TreeNode(std::forward<A>(a)...), at(p) {}
  SourcePosition at;
};

inline const SourcePosition& TreeNode::pos() const {
  if (kind == Kind::Constraint) return expr_.pos();
  return static_cast<const Positioned*>(this)->at;
}

template <class N, class... A>
TreeNode* SharedTraits<TreeNode>::place(A&&... a) {
  void* memory = run_state().pool.allocate(sizeof(N));
  try {
    return new (memory) N(std::forward<A>(a)...);
  } catch (...) {
    run_state().pool.deallocate(memory, sizeof(N));
    throw;
  }
}
template <class Kind, class... A>
TreeNode* SharedTraits<TreeNode>::make(Kind kind, const SourcePosition& pos, A&&... a) {
  if (kind == TreeNode::Kind::Constraint) return place<TreeNode>(kind, std::forward<A>(a)...);
  return place<TreeNode::Positioned>(pos, kind, std::forward<A>(a)...);
}
inline void SharedTraits<TreeNode>::destroy(TreeNode* n) {
  static_assert(sizeof(void*) != 8 || (sizeof(TreeNode) == 16 && sizeof(TreeNode::Positioned) == 24));
  if (n->kind == TreeNode::Kind::Constraint) {
    n->~TreeNode();
    run_state().pool.deallocate(n, sizeof(TreeNode));
    return;
  }
  auto* p = static_cast<TreeNode::Positioned*>(n);
  p->~Positioned();
  run_state().pool.deallocate(p, sizeof(TreeNode::Positioned));
}
inline void SharedTraits<TreeNode>::retain(TreeNode* n) {
  if (n->refs_ != TreeNode::immortal) ++n->refs_;
}
inline bool SharedTraits<TreeNode>::release(TreeNode* n) { return n->refs_ != TreeNode::immortal && --n->refs_ == 0; }
inline size_t SharedTraits<TreeNode>::count(const TreeNode* n) { return n->refs_; }

namespace tree {
DecisionTree make_false(const SourcePosition& pos);
DecisionTree make_true(const SourcePosition& pos);
DecisionTree make_annotation(const SourcePosition& pos, ModelExpr e);
DecisionTree make_constraint(const SourcePosition& pos, ModelExpr e, bool equivalence = false);
DecisionTree make_and(const SourcePosition& pos, std::vector<DecisionTree> children);  // no simplification
DecisionTree make_or(const SourcePosition& pos, std::vector<DecisionTree> children,    // no simplification
                     bool equivalence = false);
}  // namespace tree

DecisionTree mk_and(const SourcePosition& pos, const std::vector<DecisionTree>& children);

/// Whether a node is the mark of the clauses a branch chose (see SourceMap),
/// a constraint for the map that no solver sees.
bool is_clause_mark(const TreeNode& n);

/// With `equivalence`, the choice is marked as holding constraints tied to
/// its branches (when it remains a choice of several branches).
DecisionTree mk_or(const SourcePosition& pos, const std::vector<DecisionTree>& children, bool equivalence = false);
/// As above; a last child that is a flat choice held nowhere else gives
/// up its list to the result, so that choices nested in the last branch
/// of one another flatten in time linear in their branches.
DecisionTree mk_or(const SourcePosition& pos, std::vector<DecisionTree>&& children, bool equivalence = false);
/// mk_or of children that its flattening keeps as they are (none false, a
/// choice or a marked choice), made without that walk.
DecisionTree mk_or_of_kept(const SourcePosition& pos, std::vector<DecisionTree> children, bool equivalence);
/// Whether the choice t is what mk_or at its position makes again of its
/// branches, each rebuilt by mk_and at that position from its items: a
/// flat choice without ties whose branches flattening leaves as they are.
bool remade_as_is(const DecisionTree& t);

/// A sequence of trees with constant-time concatenation.
class ItemSeq {
 public:
  ItemSeq() = default;
  explicit ItemSeq(std::vector<DecisionTree> items);
  static ItemSeq concat(const ItemSeq& a, const ItemSeq& b);
  /// Appends b. A short b is copied into this sequence's own leaf when no
  /// other sequence shares it, so a loop that adds an item per step builds
  /// one vector rather than a node per item; anything else is concatenated.
  void append(const ItemSeq& b);
  /// Appends one item, into this sequence's own leaf when no other
  /// sequence shares it.
  void append(DecisionTree item);
  bool empty() const { return !node_; }
  /// The items when the sequence is one leaf no other sequence shares,
  /// moved out and leaving this sequence empty; otherwise nothing.
  std::optional<std::vector<DecisionTree>> take_items();
  /// Appends the items to `out`, flattening nested conjunctions, and
  /// leaves this sequence empty; false when an item is False.
  bool flatten_into(std::vector<DecisionTree>& out) &&;
  /// The items, in order, as the runs of its leaves.
  std::vector<std::span<const DecisionTree>> pieces() const;
  /// The first item, or null when there is none.
  const DecisionTree* front() const;

 private:
  struct Node {
    std::vector<DecisionTree> items;  // a leaf when left is null
    Shared<const Node> left, right;
  };
  Shared<const Node> node_;

 public:
  /// The nodes of sequences that without_front made anew, by the node
  /// they replace.
  using Copies = std::unordered_map<const Node*, Shared<const Node>>;
  /// The sequence without its first item. A node that other sequences
  /// share is copied once, into `copies`, for all of them.
  ItemSeq without_front(Copies& copies) const;
};

class Builder {
 public:
  /// The identity.
  Builder() = default;
  /// t -> mk_and(pos, items ++ [t]).
  Builder(const SourcePosition& pos, ItemSeq items) : identity_(false), pos_(pos), items_(std::move(items)) {}

  /// The builder of `outer` applied after `inner`: t -> outer(inner(t)).
  static Builder compose(const Builder& outer, const Builder& inner);
  /// *this = compose(*this, inner), reusing this builder's own items.
  void append(const Builder& inner);
  /// *this = compose(*this, Builder(pos, [item])), without making that builder.
  void append(const SourcePosition& pos, DecisionTree item);
  DecisionTree apply(const DecisionTree& t) const;
  /// apply(t), using up this builder: a list of items no one else holds
  /// becomes the conjunction itself rather than being copied.
  DecisionTree apply_once(const DecisionTree& t);
  bool identity() const { return identity_; }
  /// The first item, or null for the identity.
  const DecisionTree* front() const { return identity_ ? nullptr : items_.front(); }
  /// The item when there is exactly one, or null.
  const DecisionTree* only() const;
  /// Leaves out the first item (see ItemSeq::without_front).
  void drop_front(ItemSeq::Copies& copies) { items_ = items_.without_front(copies); }

 private:
  bool identity_ = true;
  SourcePosition pos_;
  ItemSeq items_;
};

struct Answer {
  Substitution subst;
  Builder wrap;
};

using Answers = std::vector<Answer>;

Answers ok(const Substitution& s);
/// The choice between the answers' trees, using up the answers: each one's
/// substitution is dropped before its tree is made.
DecisionTree close_true_list(const SourcePosition& pos, Answers&& answers);
Answers add_items(const SourcePosition& pos, std::vector<DecisionTree> items, const Substitution& s);
std::vector<DecisionTree> make_search(const SourcePosition& pos, const std::vector<ModelExpr>& items);
/// The leaves of two side-item lists, the first one's first.
std::vector<DecisionTree> make_search(const SourcePosition& pos, const std::vector<ModelExpr>& first,
                                      const std::vector<ModelExpr>& second);

/// For the DOT form of the trees: the call whose clauses each choice
/// chooses between, shortened, by the choice's Or node. While a directive
/// runs, the disjunctions that chain a call's clauses are noted with the
/// call, and a choice such a disjunction makes takes the call over. Terms
/// and nodes noted are kept, so that no other one takes their address; a
/// choice that only this keeps (merged into an enclosing one, say) is let go
/// whenever the number kept has doubled.
struct ChoiceCalls {
  /// Calls nested deeper than this are not marked: their branches are
  /// drawn without clauses.
  static constexpr size_t deepest_marked = 64;

  /// Notes the disjunctions of `chain`, the clauses of `call` (each marked).
  void note_chain(const Substitution& s, const Term& call, const Term& chain);
  /// Notes that the disjunction `goal` made the choice `choice`.
  void note_choice(const Term& goal, const DecisionTree& choice);
  /// The call of an Or node, or null.
  const std::string* call_of(const TreeNode* n) const;
  /// Forgets everything, once a directive's trees are written.
  void clear();

 private:
  std::unordered_map<const void*, size_t> chains_;  // a disjunction's index in calls_
  std::vector<Term> chain_terms_;
  std::unordered_map<const TreeNode*, size_t> choices_;
  std::vector<DecisionTree> kept_;
  size_t swept_ = 0;  // how many were kept after the last sweep
  std::vector<std::string> calls_;
};

/// The number of Or nodes in the tree, a subtree counted wherever it occurs.
size_t count_choice_points(const DecisionTree& t);
/// The tree in LaTeX qtree syntax.
void output_decision_tree(Output& out, const DecisionTree& t);
/// The tree as the Graphviz digraph "directive<number>", whose tooltip is
/// the directive's position.
/// Its choices are labelled with their calls and their branches with the
/// clauses they stand for, as `calls` and the marks of `map` tell; the
/// marks themselves are not drawn.
void output_decision_tree_dot(Output& out, const DecisionTree& t, size_t number, const SourcePosition& directive,
                              const ChoiceCalls* calls, const SourceMap* map);
/// Text for a quoted DOT string: quotes, backslashes, ampersands and line
/// breaks escaped, other control characters as blanks, and bytes that are
/// not UTF-8 as U+FFFD.
std::string dot_escaped(std::string_view text);
/// Writes model text as LaTeX in which none of it is live: \lstinline with
/// a delimiter the text lacks where TeX can read the text as it is, else
/// \texttt with every special character escaped.
void put_latex_code(Output& out, std::string_view text);

}  // namespace brimsel
