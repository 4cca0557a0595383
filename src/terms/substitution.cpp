#include "terms/substitution.h"

#include <algorithm>

namespace brimsel {

struct Substitution::Node {
  uint32_t refs;
  int32_t height;
  uint64_t key;
  size_t count;
  Term value;
  Node* left;
  Node* right;
};

namespace {

using Node = Substitution::Node;

void retain(Node* n) {
  if (n) ++n->refs;
}

void release(Node* n) {
  // Depth is logarithmic, so plain recursion is safe here.
  if (n && --n->refs == 0) {
    release(n->left);
    release(n->right);
    delete n;
  }
}

int height(Node* n) { return n ? n->height : 0; }
size_t count(Node* n) { return n ? n->count : 0; }

// Takes ownership of one reference to each child.
Node* make(uint64_t key, Term value, Node* left, Node* right) {
  return new Node{1, 1 + std::max(height(left), height(right)), key, 1 + count(left) + count(right),
                  std::move(value), left, right};
}

// Shares n's children in a new node with other children (owned references).
Node* copy_with(Node* n, Node* left, Node* right) { return make(n->key, n->value, left, right); }

Node* rotate_right(Node* n, Node* left, Node* right) {
  // left becomes the root; n's fields with left->right and right below it.
  Node* lr = left->right;
  Node* ll = left->left;
  retain(lr);
  retain(ll);
  Node* new_right = copy_with(n, lr, right);
  Node* root = copy_with(left, ll, new_right);
  release(left);
  return root;
}

Node* rotate_left(Node* n, Node* left, Node* right) {
  Node* rl = right->left;
  Node* rr = right->right;
  retain(rl);
  retain(rr);
  Node* new_left = copy_with(n, left, rl);
  Node* root = copy_with(right, new_left, rr);
  release(right);
  return root;
}

// Builds the node n with new children (owned), rebalancing once.
Node* balance(Node* n, Node* left, Node* right) {
  int hl = height(left), hr = height(right);
  if (hl > hr + 1) {
    if (height(left->left) < height(left->right)) {
      Node* lr = left->right;
      retain(left->left);
      retain(lr->left);
      retain(lr->right);
      Node* new_left = copy_with(left, left->left, lr->left);
      Node* new_right = copy_with(n, lr->right, right);
      Node* root = copy_with(lr, new_left, new_right);
      release(left);
      return root;
    }
    return rotate_right(n, left, right);
  }
  if (hr > hl + 1) {
    if (height(right->right) < height(right->left)) {
      Node* rl = right->left;
      retain(right->right);
      retain(rl->left);
      retain(rl->right);
      Node* new_left = copy_with(n, left, rl->left);
      Node* new_right = copy_with(right, rl->right, right->right);
      Node* root = copy_with(rl, new_left, new_right);
      release(right);
      return root;
    }
    return rotate_left(n, left, right);
  }
  return copy_with(n, left, right);
}

Node* insert(Node* n, uint64_t key, const Term& value) {
  if (!n) return make(key, value, nullptr, nullptr);
  if (key < n->key) {
    Node* left = insert(n->left, key, value);
    retain(n->right);
    return balance(n, left, n->right);
  }
  if (key > n->key) {
    Node* right = insert(n->right, key, value);
    retain(n->left);
    return balance(n, n->left, right);
  }
  retain(n->left);
  retain(n->right);
  return make(key, value, n->left, n->right);
}

}  // namespace

Substitution::Substitution(const Substitution& o) : root_(o.root_) { retain(root_); }
Substitution::~Substitution() { release(root_); }

const Term* Substitution::find(uint64_t id) const {
  Node* n = root_;
  while (n) {
    if (id < n->key) {
      n = n->left;
    } else if (id > n->key) {
      n = n->right;
    } else {
      return &n->value;
    }
  }
  return nullptr;
}

Substitution Substitution::bind(uint64_t id, Term value) const { return Substitution(insert(root_, id, value)); }

size_t Substitution::size() const { return count(root_); }

}  // namespace brimsel
