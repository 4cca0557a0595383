#include "evaluator/tree.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <string_view>

#include "support/stack_guard.h"
#include "terms/printer.h"
#include "terms/source_map.h"

namespace brimsel {

TreeNode::TreeNode(Kind k) : kind(k), children_(nullptr) {}

// expr_ and children_ share storage, and has_expr() tells from the kind which one is live. Each
// constructor sets up just the one that fits its kind.
TreeNode::TreeNode(Kind k, ModelExpr e, bool eq) : kind(k), equivalence(eq), expr_(std::move(e)) {}

TreeNode::TreeNode(Kind k, std::vector<DecisionTree> children, bool eq) : kind(k), equivalence(eq), children_(nullptr) {
  if (children.empty()) return;
  // A long list is kept as it is unless most of its room is unused: the
  // conjunction of a whole directive can hold a million items, and copying
  // it would hold two lists at once.
  constexpr size_t long_list = 64;
  if (children.size() >= long_list && children.capacity() - children.size() <= children.size()) {
    children_ = new Adopted{{Adopted::marker}, std::move(children)};
    return;
  }
  static_assert(sizeof(Children) % alignof(DecisionTree) == 0);
  void* memory = ::operator new(sizeof(Children) + children.size() * sizeof(DecisionTree));
  children_ = new (memory) Children{children.size()};
  auto* items = reinterpret_cast<DecisionTree*>(children_ + 1);
  for (size_t i = 0; i < children.size(); ++i) new (&items[i]) DecisionTree(std::move(children[i]));
}

TreeNode::~TreeNode() {
  if (has_expr()) {
    expr_.~ModelExpr();
    return;
  }
  if (!children_) return;
  // For an adopted list, size holds the marker and not a length, so this test has to come before
  // any use of size as a count.
  if (children_->size == Adopted::marker) {
    delete static_cast<Adopted*>(children_);
    return;
  }
  // The items were constructed by hand in raw memory, so each is destroyed by hand before the
  // block goes back.
  auto* items = reinterpret_cast<DecisionTree*>(children_ + 1);
  for (size_t i = 0; i < children_->size; ++i) items[i].~DecisionTree();
  ::operator delete(children_);
}

std::span<const DecisionTree> TreeNode::children() const {
  if (has_expr() || !children_) return {};
  if (children_->size == Adopted::marker) {
    const auto* a = static_cast<const Adopted*>(children_);
    return std::span<const DecisionTree>(a->items).subspan(a->first);
  }
  return {reinterpret_cast<const DecisionTree*>(children_ + 1), children_->size};
}

void TreeNode::forget_context() const {
  if (kind == Kind::Or && children_ && children_->size == Adopted::marker)
    static_cast<Adopted*>(children_)->context = Adopted::no_context;
}

TreeNode::Adopted& TreeNode::adopted() {
  if (children_->size != Adopted::marker) {
    std::span<const DecisionTree> cs = children();
    auto* a = new Adopted{{Adopted::marker}, std::vector<DecisionTree>(cs.begin(), cs.end())};
    auto* items = reinterpret_cast<DecisionTree*>(children_ + 1);
    for (size_t i = 0; i < children_->size; ++i) items[i].~DecisionTree();
    ::operator delete(children_);
    children_ = a;
  }
  return *static_cast<Adopted*>(children_);
}

uint32_t TreeNode::context() const {
  if (kind == Kind::Or && children_ && children_->size == Adopted::marker)
    return static_cast<const Adopted*>(children_)->context;
  return Adopted::no_context;
}

namespace tree {

DecisionTree make_false(const SourcePosition& pos) { return make_shared_node<TreeNode>(TreeNode::Kind::False, pos); }
DecisionTree make_true(const SourcePosition& pos) { return make_shared_node<TreeNode>(TreeNode::Kind::True, pos); }

DecisionTree make_annotation(const SourcePosition& pos, ModelExpr e) {
  return make_shared_node<TreeNode>(TreeNode::Kind::Annotation, pos, std::move(e), false);
}

DecisionTree make_constraint(const SourcePosition& pos, ModelExpr e, bool equivalence) {
  return make_shared_node<TreeNode>(TreeNode::Kind::Constraint, pos, std::move(e), equivalence);
}

DecisionTree make_and(const SourcePosition& pos, std::vector<DecisionTree> children) {
  return make_shared_node<TreeNode>(TreeNode::Kind::And, pos, std::move(children));
}

DecisionTree make_or(const SourcePosition& pos, std::vector<DecisionTree> children, bool equivalence) {
  return make_shared_node<TreeNode>(TreeNode::Kind::Or, pos, std::move(children), equivalence);
}

}  // namespace tree

namespace {

// What flattening does with one node of a list.
enum class Flat { keep, skip, open, stop };

// Appends the nodes of children to out in order, opening in place each
// nested node that step says to open (its own nodes are visited the same
// way), leaving out those it skips; false as soon as step says stop. An
// explicit stack, as nesting can be as deep as a list is long.
template <class Step>
bool flatten(std::span<const DecisionTree> children, std::vector<DecisionTree>& out, Step step) {
  std::vector<std::pair<std::span<const DecisionTree>, size_t>> stack{{children, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i == list.size()) {
      stack.pop_back();
      continue;
    }
    const DecisionTree& c = list[i++];
    switch (step(c)) {
      case Flat::keep: out.push_back(c); break;
      case Flat::skip: break;
      case Flat::open: stack.emplace_back(c->children(), 0); break;
      case Flat::stop: return false;
    }
  }
  return true;
}

// Collects the flattened children of a conjunction; false when one is False.
bool flatten_and(std::span<const DecisionTree> children, std::vector<DecisionTree>& out) {
  return flatten(children, out, [](const DecisionTree& c) {
    switch (c->kind) {
      case TreeNode::Kind::True: return Flat::skip;
      case TreeNode::Kind::False: return Flat::stop;
      case TreeNode::Kind::And: return Flat::open;
      default: return Flat::keep;
    }
  });
}

// True when an item of a conjunction is not kept as it is.
bool nested_and(const DecisionTree& c) {
  return c->kind == TreeNode::Kind::True || c->kind == TreeNode::Kind::False || c->kind == TreeNode::Kind::And;
}

// The empty conjunction is True, and a single item stands for itself, keeping its own position
// rather than taking pos.
DecisionTree and_of(const SourcePosition& pos, std::vector<DecisionTree> flat, bool ok) {
  if (!ok) return tree::make_false(pos);
  if (flat.empty()) return tree::make_true(pos);
  if (flat.size() == 1) return flat.front();
  return tree::make_and(pos, std::move(flat));
}

// Counts items before flattening, so the result serves to reserve room and is not the final
// length: True items drop out and nested Ands add more.
size_t item_count(const std::vector<std::span<const DecisionTree>>& pieces) {
  size_t n = 0;
  for (std::span<const DecisionTree> p : pieces) n += p.size();
  return n;
}

}  // namespace

DecisionTree mk_and(const SourcePosition& pos, const std::vector<DecisionTree>& children) {
  std::vector<DecisionTree> flat;
  bool ok = flatten_and(children, flat);
  return and_of(pos, std::move(flat), ok);
}

bool is_clause_mark(const TreeNode& n) {
  return n.kind == TreeNode::Kind::Constraint && n.expr().is_compound(clause_mark_symbol(), 2);
}

namespace {

bool is_clause_mark(const DecisionTree& t) { return is_clause_mark(*t); }

// A branch that is only the marks of the clauses it chose followed by a
// choice, which would be a choice alone were the clauses not marked (and
// which, like that choice, stays whole when it ties constraints).
bool is_marked_choice(const DecisionTree& t) {
  if (t->kind != TreeNode::Kind::And) return false;
  std::span<const DecisionTree> cs = t->children();
  if (cs.size() < 2 || cs.back()->kind != TreeNode::Kind::Or || cs.back()->equivalence) return false;
  return std::all_of(cs.begin(), cs.end() - 1, is_clause_mark);
}

// The branch b with its leading mark, or a mark of no clause where it has
// none, naming its clauses after those of cell `context`.
DecisionTree rerooted(const DecisionTree& b, uint32_t context, const SourcePosition& p, std::vector<size_t>& ids) {
  ids.clear();
  std::span<const DecisionTree> rest(&b, 1);
  const SourcePosition* at = &p;
  if (is_clause_mark(b)) {
    mark_clauses(b->expr(), ids);
    at = &b->pos();
    rest = {};
  } else if (b->kind == TreeNode::Kind::And && is_clause_mark(b->children().front())) {
    mark_clauses(b->children().front()->expr(), ids);
    at = &b->children().front()->pos();
    rest = b->children().subspan(1);
  }
  uint32_t own = no_mark_cell;
  if (!ids.empty()) {
    own = static_cast<uint32_t>(ids.back());
    for (size_t i = 0; i + 1 < ids.size(); ++i) context = new_mark_cell(static_cast<uint32_t>(ids[i]), context);
  }
  std::vector<DecisionTree> items{tree::make_constraint(*at, make_clause_mark(own, context, *at))};
  items.insert(items.end(), rest.begin(), rest.end());
  return mk_and(b->pos(), items);
}

bool begins_with_mark(const DecisionTree& b) {
  return is_clause_mark(b) || (b->kind == TreeNode::Kind::And && is_clause_mark(b->children().front()));
}

// The clauses of the marks before the choice of the marked choice t,
// outermost first.
void outer_clauses(const DecisionTree& t, std::vector<size_t>& ids) {
  std::span<const DecisionTree> cs = t->children();
  for (size_t i = 0; i + 1 < cs.size(); ++i) mark_clauses(cs[i]->expr(), ids);
}

// Merges the choice of a marked choice into the enclosing one, as an
// unmarked choice is merged: each of its branches takes the marks in front
// of its own, so the marks a branch ends up with name every clause chosen
// on the way to it, outermost first. Returns the cell, empty yet, that the
// marks of the branches added all end in, or none.
uint32_t merge_marked_choice(const DecisionTree& t, std::vector<DecisionTree>& flat) {
  std::vector<size_t> ids;
  outer_clauses(t, ids);
  const DecisionTree& choice = t->children().back();
  if (uint32_t cell = choice->context(); cell != no_mark_cell && t.use_count() == 1 && choice.use_count() == 1) {
    // Held only here, and every branch's marks end in one cell: the cell
    // takes the clauses outside, which end in a new one, and the branches
    // stay as they are, where rebuilding each one's marks would cost the
    // depth of its path. Merged again, it is filled in again alike.
    uint32_t around = new_mark_cell(no_mark_cell, no_mark_cell);
    uint32_t before = around;
    for (size_t i = 0; i + 1 < ids.size(); ++i) before = new_mark_cell(static_cast<uint32_t>(ids[i]), before);
    set_mark_cell(cell, ids.empty() ? no_mark_cell : static_cast<uint32_t>(ids.back()), before);
    for (const DecisionTree& b : choice->children())
      if (b->kind != TreeNode::Kind::False) flat.push_back(b);
    return around;
  }
  uint32_t outer = no_mark_cell;
  for (size_t id : ids) outer = new_mark_cell(static_cast<uint32_t>(id), outer);
  const SourcePosition& p = t->children().front()->pos();
  for (const DecisionTree& b : t->children().back()->children())
    if (b->kind != TreeNode::Kind::False) flat.push_back(rerooted(b, outer, p, ids));
  return no_mark_cell;
}

}  // namespace

DecisionTree mk_or(const SourcePosition& pos, const std::vector<DecisionTree>& children, bool equivalence) {
  std::vector<DecisionTree> flat;
  // The cell that the marks of all branches end in, when they all come
  // from one marked choice merged as it was.
  uint32_t context = no_mark_cell;
  bool others = false;
  flatten(children, flat, [&](const DecisionTree& c) {
    switch (c->kind) {
      case TreeNode::Kind::False: return Flat::skip;
      case TreeNode::Kind::Or:
        if (c->equivalence) break;
        c->forget_context();
        return Flat::open;
      case TreeNode::Kind::And: {
        if (!is_marked_choice(c)) break;
        others = others || !flat.empty();
        uint32_t cell = merge_marked_choice(c, flat);
        others = others || context != no_mark_cell || cell == no_mark_cell;
        context = cell;
        return Flat::skip;
      }
      default: break;
    }
    others = true;
    return Flat::keep;
  });
  if (flat.empty()) return tree::make_false(pos);
  if (flat.size() == 1) return flat.front();
  bool stays_flat = std::none_of(flat.begin(), flat.end(), is_marked_choice);
  DecisionTree result = tree::make_or(pos, std::move(flat), equivalence);
  const_cast<TreeNode*>(result.get())->flat_ = stays_flat;
  if (!others && context != no_mark_cell) const_cast<TreeNode*>(result.get())->adopted().context = context;
  return result;
}

DecisionTree mk_or_of_kept(const SourcePosition& pos, std::vector<DecisionTree> children, bool equivalence) {
  if (children.empty()) return tree::make_false(pos);
  if (children.size() == 1) return children.front();
  DecisionTree result = tree::make_or(pos, std::move(children), equivalence);
  const_cast<TreeNode*>(result.get())->flat_ = true;
  return result;
}

bool remade_as_is(const DecisionTree& t) {
  if (t->kind != TreeNode::Kind::Or || t->equivalence || !t->flat_ || t->children().size() < 2) return false;
  return std::all_of(t->children().begin(), t->children().end(), [&](const DecisionTree& c) {
    switch (c->kind) {
      // mk_and makes a true or false branch anew at the choice's position;
      // mk_or leaves out a false one and opens a choice without ties.
      case TreeNode::Kind::True:
      case TreeNode::Kind::False: return false;
      case TreeNode::Kind::Or: return c->equivalence;
      case TreeNode::Kind::And: {
        std::span<const DecisionTree> items = c->children();
        return c->pos() == t->pos() && items.size() >= 2 && std::none_of(items.begin(), items.end(), nested_and) &&
               !is_marked_choice(c);
      }
      default: return true;
    }
  });
}

DecisionTree mk_or(const SourcePosition& pos, std::vector<DecisionTree>&& children, bool equivalence) {
  // A flat choice among the children would be walked and copied with the
  // others'; a flat one held only here, the last child or else the first,
  // is grown at its front or back instead. So is the choice of a marked
  // choice held only here, when every other branch is marked too: its
  // branches' marks end in one cell, which takes the marks' clauses, and
  // the other branches' marks end in a new one. A recursion grows the
  // choice of its deepest call by a branch a level, whichever of its
  // clauses comes first.
  if (equivalence || children.size() < 2) return mk_or(pos, std::as_const(children), equivalence);
  // Whether a child is such a choice, or the marked choice of one.
  auto growable = [](const DecisionTree& grown) {
    const DecisionTree& choice = is_marked_choice(grown) ? grown->children().back() : grown;
    return choice->kind == TreeNode::Kind::Or && !choice->equivalence && choice->flat_ && grown.use_count() == 1 &&
           choice.use_count() == 1;
  };
  bool at_back = !growable(children.back()) && growable(children.front());
  if (!at_back && !growable(children.back())) return mk_or(pos, std::as_const(children), equivalence);
  DecisionTree& grown = at_back ? children.front() : children.back();
  bool marked = grown->kind == TreeNode::Kind::And;
  DecisionTree whole = std::move(grown);
  if (at_back)
    children.erase(children.begin());
  else
    children.pop_back();
  DecisionTree others = mk_or(pos, std::as_const(children), false);
  std::vector<DecisionTree> add;
  if (others->kind == TreeNode::Kind::Or && !others->equivalence) {
    std::span<const DecisionTree> cs = others->children();
    add.assign(cs.begin(), cs.end());
  } else if (others->kind != TreeNode::Kind::False) {
    add.push_back(others);
  }
  if (marked && !std::all_of(add.begin(), add.end(), begins_with_mark)) {
    children.insert(at_back ? children.begin() : children.end(), std::move(whole));
    return mk_or(pos, std::as_const(children), equivalence);
  }
  DecisionTree tail = marked ? whole->children().back() : whole;
  auto* node = const_cast<TreeNode*>(tail.get());
  TreeNode::Adopted* a = &node->adopted();
  if (!marked) {
    a->context = TreeNode::Adopted::no_context;  // the branches added do not end in it
  } else {
    std::vector<size_t> ids;
    const SourcePosition& p = whole->children().front()->pos();
    if (a->context == TreeNode::Adopted::no_context) {
      a->context = new_mark_cell(no_mark_cell, no_mark_cell);
      for (size_t i = a->first; i < a->items.size(); ++i) a->items[i] = rerooted(a->items[i], a->context, p, ids);
    }
    ids.clear();
    outer_clauses(whole, ids);
    uint32_t around = new_mark_cell(no_mark_cell, no_mark_cell);
    uint32_t before = around;
    for (size_t i = 0; i + 1 < ids.size(); ++i) before = new_mark_cell(static_cast<uint32_t>(ids[i]), before);
    set_mark_cell(a->context, ids.empty() ? no_mark_cell : static_cast<uint32_t>(ids.back()), before);
    a->context = around;
    // The branches of the other children end in one cell of their own
    // when they are those of one marked choice merged as it was: that
    // cell takes this one's place, instead of each branch's marks being
    // made anew.
    if (uint32_t cell = others->context(); others->kind == TreeNode::Kind::Or && cell != no_mark_cell)
      set_mark_cell(cell, no_mark_cell, around);
    else
      for (DecisionTree& b : add) b = rerooted(b, around, p, ids);
  }
  node->flat_ = node->flat_ && std::none_of(add.begin(), add.end(), is_marked_choice);
  if (at_back) {
    a->items.insert(a->items.end(), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
  } else {
    if (a->first < add.size()) {
      // Room at the front for as many again as there are.
      size_t size = a->items.size() - a->first;
      size_t room = std::max(add.size(), size + add.size());
      std::vector<DecisionTree> grown_items(room + size);
      std::move(a->items.begin() + static_cast<std::ptrdiff_t>(a->first), a->items.end(),
                grown_items.begin() + static_cast<std::ptrdiff_t>(room));
      a->items = std::move(grown_items);
      a->first = room;
    }
    a->first -= add.size();
    std::move(add.begin(), add.end(), a->items.begin() + static_cast<std::ptrdiff_t>(a->first));
  }
  static_cast<TreeNode::Positioned*>(node)->at = pos;
  return tail;
}

// Nodes are made mutable and kept as const: append may grow a leaf that no
// one else holds.
ItemSeq::ItemSeq(std::vector<DecisionTree> items) {
  // No items means no node, so a null node_ is the empty sequence. In a node, a null left marks a
  // leaf; an inner node has both sides set and no items of its own.
  if (!items.empty()) node_ = make_shared_node<Node>(Node{std::move(items), nullptr, nullptr});
}

ItemSeq ItemSeq::concat(const ItemSeq& a, const ItemSeq& b) {
  if (!a.node_) return b;
  if (!b.node_) return a;
  ItemSeq r;
  r.node_ = make_shared_node<Node>(Node{{}, a.node_, b.node_});
  return r;
}

void ItemSeq::append(const ItemSeq& b) {
  if (!b.node_) return;
  if (!node_) {
    node_ = b.node_;
    return;
  }
  // Only short pieces are copied, so no item is copied again and again.
  constexpr size_t short_piece = 8;
  // Growing in place needs a sole owner, since other sequences sharing the leaf would otherwise
  // see the new items too. Appending 3 items to an unshared leaf copies 3 handles; appending 9
  // makes an inner node over both.
  if (node_.use_count() == 1 && !node_->left && !b.node_->left && b.node_->items.size() <= short_piece) {
    std::vector<DecisionTree>& items = const_cast<Node&>(*node_).items;
    items.insert(items.end(), b.node_->items.begin(), b.node_->items.end());
    return;
  }
  *this = concat(*this, b);
}

void ItemSeq::append(DecisionTree item) {
  if (node_ && node_.use_count() == 1 && !node_->left) {
    const_cast<Node&>(*node_).items.push_back(std::move(item));
    return;
  }
  append(ItemSeq(std::vector<DecisionTree>{std::move(item)}));
}

// Succeeds only for a single leaf held nowhere else, and then leaves this sequence empty. An
// empty, shared or joined sequence gives nullopt and is unchanged.
std::optional<std::vector<DecisionTree>> ItemSeq::take_items() {
  if (!node_ || node_.use_count() != 1 || node_->left) return std::nullopt;
  std::vector<DecisionTree> items = std::move(const_cast<Node&>(*node_).items);
  node_.reset();
  return items;
}

bool ItemSeq::flatten_into(std::vector<DecisionTree>& out) && {
  // Nodes held only here are taken apart as they are visited, so each
  // leaf's list is freed once its items are moved out.
  std::vector<Shared<const Node>> stack;
  if (node_) stack.push_back(std::move(node_));
  while (!stack.empty()) {
    // Moved, not copied: a second handle would raise the count and make every node look shared.
    Shared<const Node> n = std::move(stack.back());
    stack.pop_back();
    if (n.use_count() != 1) {
      // Someone else still holds this subtree, so its items are copied out. The local sequence
      // keeps the nodes alive while their pieces are read.
      ItemSeq shared;
      shared.node_ = std::move(n);
      for (std::span<const DecisionTree> p : shared.pieces())
        if (!flatten_and(p, out)) return false;
      continue;
    }
    Node& own = const_cast<Node&>(*n);
    if (own.left) {
      // The right side goes in first so that the left is popped first, which keeps the items in
      // order.
      stack.push_back(std::move(own.right));
      stack.push_back(std::move(own.left));
      continue;
    }
    for (DecisionTree& item : own.items) {
      if (!nested_and(item))
        out.push_back(std::move(item));
      else if (!flatten_and(std::span<const DecisionTree>(&item, 1), out))
        return false;
    }
  }
  return true;
}

std::vector<std::span<const DecisionTree>> ItemSeq::pieces() const {
  std::vector<std::span<const DecisionTree>> out;
  std::vector<const Node*> stack;
  if (node_) stack.push_back(node_.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!n->left) {
      out.emplace_back(n->items);
      continue;
    }
    stack.push_back(n->right.get());
    stack.push_back(n->left.get());
  }
  return out;
}

const DecisionTree* ItemSeq::front() const {
  const Node* n = node_.get();
  if (!n) return nullptr;
  while (n->left) n = n->left.get();
  return n->items.empty() ? nullptr : &n->items.front();
}

ItemSeq ItemSeq::without_front(Copies& copies) const {
  // The nodes from this one down to the first leaf, or to a shared one
  // copied before; then, upwards, each without its first item.
  std::vector<const Shared<const Node>*> path;
  Shared<const Node> below;
  for (const Shared<const Node>* n = &node_; *n; n = &(*n)->left) {
    if (n->use_count() > 1)
      if (auto it = copies.find(n->get()); it != copies.end()) {
        below = it->second;
        break;
      }
    path.push_back(n);
  }
  for (size_t k = path.size(); k-- > 0;) {
    const Node& n = **path[k];
    ItemSeq left;
    if (!n.left) {
      if (n.items.size() > 1) left = ItemSeq(std::vector<DecisionTree>(n.items.begin() + 1, n.items.end()));
    } else {
      left.node_ = below;
      ItemSeq right;
      right.node_ = n.right;
      left = concat(left, right);
    }
    below = left.node_;
    if (path[k]->use_count() > 1) copies.emplace(path[k]->get(), below);
  }
  ItemSeq r;
  r.node_ = std::move(below);
  return r;
}

const DecisionTree* Builder::only() const {
  if (identity_) return nullptr;
  std::vector<std::span<const DecisionTree>> pieces = items_.pieces();
  return item_count(pieces) == 1 ? items_.front() : nullptr;
}

// The outer position wins and the inner one is dropped. An identity builder has no position to
// offer, so the other builder is returned whole.
Builder Builder::compose(const Builder& outer, const Builder& inner) {
  if (outer.identity_) return inner;
  if (inner.identity_) return outer;
  return Builder(outer.pos_, ItemSeq::concat(outer.items_, inner.items_));
}

void Builder::append(const Builder& inner) {
  if (inner.identity_) return;
  if (identity_) {
    *this = inner;
    return;
  }
  items_.append(inner.items_);
}

// The position counts only for the first item; later items join under the position already set.
void Builder::append(const SourcePosition& pos, DecisionTree item) {
  if (identity_) {
    identity_ = false;
    pos_ = pos;
  }
  items_.append(std::move(item));
}

// mk_and(pos, items ++ [t]), flattening the pieces straight into one
// vector of the right size: the conjunction of a whole directive can hold a
// million items, and every extra copy of its list is held at the peak.
DecisionTree Builder::apply(const DecisionTree& t) const {
  // With nothing to add, t comes back untouched, not even flattened.
  if (identity_) return t;
  std::vector<std::span<const DecisionTree>> pieces = items_.pieces();
  std::vector<DecisionTree> flat;
  flat.reserve(item_count(pieces) + 1);
  bool ok = true;
  for (std::span<const DecisionTree> p : pieces)
    if (!(ok = flatten_and(p, flat))) break;
  // The final tree is flattened like any item: an And is spliced in, a True vanishes, and a False
  // makes the whole result False.
  if (ok) ok = flatten_and(std::span<const DecisionTree>(&t, 1), flat);
  return and_of(pos_, std::move(flat), ok);
}

// Gives the same tree as apply but empties the item sequence where it can, so the builder must not
// be applied again afterwards.
DecisionTree Builder::apply_once(const DecisionTree& t) {
  if (identity_) return t;
  std::vector<DecisionTree> flat;
  if (std::optional<std::vector<DecisionTree>> items = items_.take_items()) {
    // One leaf: it becomes the conjunction unless some item needs flattening.
    if (std::none_of(items->begin(), items->end(), nested_and)) {
      // The leaf's own vector travels on into the And node, which may adopt it, so a long plain
      // list need never be copied.
      flat = std::move(*items);
    } else {
      flat.reserve(items->size() + 1);
      if (!flatten_and(*items, flat)) return tree::make_false(pos_);
    }
  } else {
    // The pieces are used for the count alone and are gone before flatten_into starts taking the
    // nodes apart.
    flat.reserve(item_count(items_.pieces()) + 1);
    if (!std::move(items_).flatten_into(flat)) return tree::make_false(pos_);
  }
  bool ok = flatten_and(std::span<const DecisionTree>(&t, 1), flat);
  return and_of(pos_, std::move(flat), ok);
}

Answers ok(const Substitution& s) { return Answers{Answer{s, Builder()}}; }

DecisionTree close_true_list(const SourcePosition& pos, Answers&& answers) {
  std::vector<DecisionTree> branches;
  branches.reserve(answers.size());
  for (Answer& a : answers) {
    a.subst = Substitution();
    branches.push_back(a.wrap.apply_once(tree::make_true(pos)));
  }
  answers.clear();
  return mk_or(pos, std::move(branches));
}

Answers add_items(const SourcePosition& pos, std::vector<DecisionTree> items, const Substitution& s) {
  // Without items the builder stays free of a position, so it cannot impose pos on what is
  // composed with it later.
  if (items.empty()) return ok(s);
  return Answers{Answer{s, Builder(pos, ItemSeq(std::move(items)))}};
}

std::vector<DecisionTree> make_search(const SourcePosition& pos, const std::vector<ModelExpr>& items) {
  std::vector<DecisionTree> out;
  if (items.empty()) return out;
  out.reserve(items.size());
  for (const ModelExpr& e : items) out.push_back(tree::make_annotation(pos, e));
  return out;
}

std::vector<DecisionTree> make_search(const SourcePosition& pos, const std::vector<ModelExpr>& first,
                                      const std::vector<ModelExpr>& second) {
  std::vector<DecisionTree> out = make_search(pos, first);
  for (const ModelExpr& e : second) out.push_back(tree::make_annotation(pos, e));
  return out;
}

namespace {

// Whether `text` can stand inside \lstinline in the argument of \node as
// it is: TeX reads that argument before \lstinline sees it, so braces must
// balance and nothing may end or bend the reading (a comment sign, a
// parameter sign, ^^ notation, control characters, a control word, a
// backslash that would take the closing delimiter).
bool verbatim_safe(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c < 0x20 || c == 0x7f || c == '%' || c == '#' || (c == '^' && next == '^')) return false;
    if (c == '\\' && (next == '\0' || std::isalpha(static_cast<unsigned char>(next)))) return false;
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

void put_latex_code(Output& out, std::string_view text) {
  if (verbatim_safe(text)) {
    for (char delimiter : std::string_view("|!@+=/;:'\"")) {
      if (text.find(delimiter) != std::string_view::npos) continue;
      out.put("\\lstinline");
      out.put(delimiter);
      out.put(text);
      out.put(delimiter);
      return;
    }
  }
  // Every character that means something to TeX is written as its escape.
  out.put("\\texttt{");
  for (char c : text) {
    switch (c) {
      case '\\': out.put("\\textbackslash{}"); break;
      case '^': out.put("\\textasciicircum{}"); break;
      case '~': out.put("\\textasciitilde{}"); break;
      case '|': out.put("\\textbar{}"); break;
      case '{':
      case '}':
      case '%':
      case '#':
      case '$':
      case '&':
      case '_':
        out.put('\\');
        out.put(c);
        break;
      default: out.put(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    }
  }
  out.put('}');
}

namespace {

// Leaves are printed one at a time, each into `text` first: one buffer
// serves them all.
void write_tree(Output& out, const DecisionTree& t, Output& text) {
  check_stack(t->pos());
  switch (t->kind) {
    case TreeNode::Kind::False: out.put("[.\\node{$\\bot$};]"); return;
    case TreeNode::Kind::True: out.put("[.\\node{$\\top$};]"); return;
    case TreeNode::Kind::And:
    case TreeNode::Kind::Or:
      out.put(t->kind == TreeNode::Kind::And ? "[.\\node{$\\wedge$};" : "[.\\node{$\\vee$};");
      for (const DecisionTree& c : t->children()) write_tree(out, c, text);
      out.put(']');
      return;
    case TreeNode::Kind::Annotation:
    case TreeNode::Kind::Constraint:
      // The tree is no model: a float that is not finite is shown as it is.
      text.clear();
      Value::output(Substitution(), text, t->expr());
      out.put("[.\\node{");
      put_latex_code(out, text.view());
      out.put("};]");
      return;
  }
}

}  // namespace

void output_decision_tree(Output& out, const DecisionTree& t) {
  Output text;
  write_tree(out, t, text);
}

}  // namespace brimsel
