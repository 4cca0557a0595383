// Decision trees as Graphviz DOT: one digraph per directive, a node per
// tree node (a subtree shared by several parents is drawn under each, as
// in the LaTeX form), labelled as the LaTeX form shows it: the connective,
// or the constraint's text. Each node's tooltip is its source position.
//
// The walk keeps its own stack, so a tree of any depth is written without
// deep recursion. Every text that reaches a label or a tooltip (program
// text, file names) is escaped, so that no input can end a string early.
#include <string>
#include <vector>

#include "evaluator/tree.h"
#include "support/utf8.h"
#include "terms/printer.h"

namespace brimsel {

std::string dot_escaped(std::string_view text) {
  return escaped_utf8(text, "\xEF\xBF\xBD", [](std::string& out, char c) {
    switch (c) {
      // A quote would end the string, a backslash start one of Graphviz's
      // escapes (\n, \N, \G, ...), an ampersand an HTML entity.
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '&': out += "&amp;"; break;
      case '\n': out += "\\n"; break;
      default: out += c < 0x20 || c == 0x7F ? ' ' : c;
    }
  });
}

namespace {

std::string tooltip(const SourcePosition& pos) {
  if (pos.file()->empty()) return "made by the compiler";
  return dot_escaped(format_position(pos));
}

const char* connective(TreeNode::Kind kind) {
  switch (kind) {
    case TreeNode::Kind::False: return "\xE2\x8A\xA5";  // ⊥
    case TreeNode::Kind::True: return "\xE2\x8A\xA4";   // ⊤
    case TreeNode::Kind::And: return "\xE2\x88\xA7";    // ∧
    case TreeNode::Kind::Or: return "\xE2\x88\xA8";     // ∨
    default: return nullptr;
  }
}

}  // namespace

size_t count_choice_points(const DecisionTree& t) {
  size_t count = 0;
  std::vector<const TreeNode*> stack{t.get()};
  while (!stack.empty()) {
    const TreeNode* n = stack.back();
    stack.pop_back();
    count += n->kind == TreeNode::Kind::Or;
    for (const DecisionTree& c : n->children()) stack.push_back(c.get());
  }
  return count;
}

void output_decision_tree_dot(Output& out, const DecisionTree& t, size_t number, const SourcePosition& directive) {
  out.put("digraph directive");
  out.put_int(static_cast<long long>(number));
  out.put(" {\n  tooltip=\"");
  out.put(tooltip(directive));
  out.put("\";\n  ordering=out;\n  node [fontname=\"monospace\"];\n");
  struct Step {
    const TreeNode* node;
    size_t parent;  // 0 for the root
  };
  std::vector<Step> stack{{t.get(), 0}};
  size_t last = 0;
  Output text;
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    const TreeNode& n = *step.node;
    size_t id = ++last;
    out.put("  n");
    out.put_int(static_cast<long long>(id));
    out.put(" [label=\"");
    if (const char* c = connective(n.kind)) {
      out.put(c);
      out.put("\", shape=circle");
    } else {
      text.clear();
      Value::output(Substitution(), text, n.expr());
      out.put(dot_escaped(text.view()));
      out.put(n.kind == TreeNode::Kind::Annotation ? "\", shape=note" : "\", shape=box");
    }
    out.put(", tooltip=\"");
    out.put(tooltip(n.pos()));
    out.put("\"];\n");
    if (step.parent) {
      out.put("  n");
      out.put_int(static_cast<long long>(step.parent));
      out.put(" -> n");
      out.put_int(static_cast<long long>(id));
      out.put(";\n");
    }
    std::span<const DecisionTree> children = n.children();
    for (size_t i = children.size(); i-- > 0;) stack.push_back(Step{children[i].get(), id});
  }
  out.put("}\n");
}

}  // namespace brimsel
