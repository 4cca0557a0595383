// Decision trees as Graphviz DOT: one digraph per directive, a node per
// tree node (a subtree shared by several parents is drawn under each, as
// in the LaTeX form), labelled as the LaTeX form shows it: the connective,
// or the constraint's text. A choice between the clauses of a call also
// shows the call, and each of its branches is labelled with the clause it
// stands for (the clauses chosen on the way to it, when a choice inside
// the clause was merged into this one). The branches know their clauses by
// the marks each alternative clause posts first; the marks themselves are
// not drawn, so the tree drawn is the one the LaTeX form shows. Each node's
// tooltip is its source position: the whole goal that made it, as in the
// names of constraints and the map.
//
// The walk keeps its own stack, so a tree of any depth is written without
// deep recursion. Every text that reaches a label or a tooltip (program
// text, file names) is escaped, so that no input can end a string early.
#include <string>
#include <vector>

#include "evaluator/tree.h"
#include "support/utf8.h"
#include "terms/printer.h"
#include "terms/source_map.h"
#include "terms/value.h"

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

// The call with its arguments bound, cut short: past a dozen compounds an
// argument is written as "...", so that a call on a long list costs no
// more than one on a short one, and a long text ends in "...".
Term abbreviated(const Substitution& s, const Term& t0, int& budget) {
  Term t = Value::deref(s, t0);
  if (!t.is_compound() || t.arity() == 0) return t;
  if (budget-- <= 0) {
    return Term::make_atom(intern("..."), t.pos());
  }
  std::vector<Term> args;
  args.reserve(t.arity());
  for (const Term& a : t.args()) args.push_back(abbreviated(s, a, budget));
  return Term::make_compound(t.name(), args, t.pos());
}

std::string shortened_call(const Substitution& s, const Term& call) {
  constexpr size_t longest = 60;
  int budget = 12;
  std::string text = to_string(Substitution(), abbreviated(s, call, budget));
  if (text.size() <= longest) return text;
  size_t cut = longest - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

// The clauses a mark names, one a line: "clause 2 (p.plz:8.1-9)", and for
// a clause of another predicate than the choice's own call its name too.
void describe_marks(std::string& out, const TreeNode& mark, const SourceMap& map, bool first_is_own) {
  std::vector<size_t> ids;
  mark_clauses(mark.expr(), ids);
  for (size_t id : ids) {
    const SourceMap::ClauseMark& c = map.mark(id);
    if (!out.empty()) out += '\n';
    if (!out.empty() || !first_is_own) out += predicate_indicator(c) + " ";
    out += "clause " + std::to_string(c.number) + " (" + format_position(c.clause) + ")";
    first_is_own = false;
  }
}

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

void ChoiceCalls::note_chain(const Substitution& s, const Term& call, const Term& chain) {
  Symbol mark = clause_mark_symbol();
  size_t index = calls_.size();
  bool noted = false;
  // The clauses chain to the left, ((c1 ; c2) ; c3), each one (mark, body).
  for (const Term* t = &chain; t->is_compound(sym::semicolon, 2) && t->arg(1).is_compound(sym::comma, 2) &&
                               t->arg(1).arg(0).is_compound(mark, 2);
       t = &t->arg(0)) {
    chains_.emplace(t->node(), index);
    noted = true;
  }
  if (!noted) return;
  chain_terms_.push_back(chain);
  calls_.push_back(shortened_call(s, call));
}

void ChoiceCalls::note_choice(const Term& goal, const DecisionTree& choice) {
  if (choice->kind != TreeNode::Kind::Or) return;
  auto it = chains_.find(goal.node());
  if (it == chains_.end()) return;
  // A choice already noted (a single branch passed on) keeps its call.
  if (!choices_.emplace(choice.get(), it->second).second) return;
  kept_.push_back(choice);
  if (kept_.size() < 2 * swept_ + 64) return;
  std::erase_if(kept_, [&](const DecisionTree& c) {
    if (SharedTraits<TreeNode>::count(c.get()) != 1) return false;
    choices_.erase(c.get());
    return true;
  });
  swept_ = kept_.size();
}

const std::string* ChoiceCalls::call_of(const TreeNode* n) const {
  auto it = choices_.find(n);
  return it == choices_.end() ? nullptr : &calls_[it->second];
}

void ChoiceCalls::clear() {
  chains_.clear();
  chain_terms_.clear();
  choices_.clear();
  kept_.clear();
  swept_ = 0;
  calls_.clear();
}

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

void output_decision_tree_dot(Output& out, const DecisionTree& t, size_t number, const SourcePosition& directive,
                              const ChoiceCalls* calls, const SourceMap* map) {
  out.put("digraph directive");
  out.put_int(static_cast<long long>(number));
  out.put(" {\n  tooltip=\"");
  out.put(tooltip(directive));
  out.put("\";\n  ordering=out;\n  node [fontname=\"monospace\"];\n  edge [fontname=\"monospace\", fontsize=10];\n");
  struct Step {
    const TreeNode* node;
    size_t parent;            // 0 for the root
    const std::string* call;  // the parent's call, when it is a choice between clauses
    bool under_choice;
  };
  std::vector<Step> stack{{t.get(), 0, nullptr, false}};
  std::vector<const TreeNode*> shown;  // the children drawn under a node
  size_t last = 0;
  Output text;
  std::string edge;
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    // Marks are left out: one alone stands for a branch with nothing to
    // post, and a conjunction left with one child is drawn as that child.
    // Under a choice, the marks in front of a branch name its clauses.
    edge.clear();
    const TreeNode* n = step.node;
    bool alone_mark = false;
    shown.clear();
    for (;;) {
      if (map && is_clause_mark(*n)) {
        if (step.under_choice) describe_marks(edge, *n, *map, step.call != nullptr);
        alone_mark = true;
        break;
      }
      if (!map || n->kind != TreeNode::Kind::And) break;
      shown.clear();
      for (const DecisionTree& c : n->children()) {
        if (is_clause_mark(*c)) {
          if (step.under_choice && shown.empty()) describe_marks(edge, *c, *map, step.call != nullptr);
        } else {
          shown.push_back(c.get());
        }
      }
      if (shown.size() > 1) break;
      if (shown.empty()) {
        alone_mark = true;
        break;
      }
      n = shown.front();
      shown.clear();
    }
    size_t id = ++last;
    out.put("  n");
    out.put_int(static_cast<long long>(id));
    out.put(" [label=\"");
    const std::string* call = n->kind == TreeNode::Kind::Or && calls && !alone_mark ? calls->call_of(n) : nullptr;
    if (alone_mark) {
      out.put(connective(TreeNode::Kind::True));
      out.put("\", shape=circle");
    } else if (const char* c = connective(n->kind)) {
      out.put(c);
      if (call) {
        out.put("\\n");
        out.put(dot_escaped(*call));
        out.put("\", shape=ellipse");
      } else {
        out.put("\", shape=circle");
      }
    } else {
      text.clear();
      Value::output(Substitution(), text, n->expr());
      out.put(dot_escaped(text.view()));
      out.put(n->kind == TreeNode::Kind::Annotation ? "\", shape=note" : "\", shape=box");
    }
    out.put(", tooltip=\"");
    out.put(tooltip(map ? map->goal_span(n->pos()) : n->pos()));
    out.put("\"];\n");
    if (step.parent) {
      out.put("  n");
      out.put_int(static_cast<long long>(step.parent));
      out.put(" -> n");
      out.put_int(static_cast<long long>(id));
      if (!edge.empty()) {
        out.put(" [label=\"");
        out.put(dot_escaped(edge));
        out.put("\"]");
      }
      out.put(";\n");
    }
    if (alone_mark) continue;
    bool choice = n->kind == TreeNode::Kind::Or;
    if (shown.empty())
      for (const DecisionTree& c : n->children()) shown.push_back(c.get());
    for (size_t i = shown.size(); i-- > 0;) stack.push_back(Step{shown[i], id, call, choice});
  }
  out.put("}\n");
}

}  // namespace brimsel
