#include "evaluator/explain.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define BRIMSEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMSEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef BRIMSEL_ADDRESS_SANITIZER
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#endif

#include "evaluator/evaluate.h"
#include "terms/printer.h"
#include "terms/value.h"

namespace brimsel {

Explanation::Snapshot Explanation::snapshot(Kind kind, const Term& g, const Substitution& s, size_t leave_out) const {
  Snapshot shot{kind, g, s, {}, chain.size() - std::min(leave_out, chain.size())};
  for (size_t i = shot.depth; i-- > 0 && shot.calls.size() < chain_shown;) shot.calls.push_back(chain[i]);
  return shot;
}

void Explanation::failed(Kind kind, const Term& g, const Substitution& s, size_t leave_out) {
  size_t depth = chain.size() - std::min(leave_out, chain.size());
  if (!deepest || depth >= deepest->depth) deepest = snapshot(kind, g, s, leave_out);
}

void Explanation::enter_negation() { before_negations.push_back(deepest); }

void Explanation::leave_negation() {
  deepest = std::move(before_negations.back());
  before_negations.pop_back();
}

namespace {

// The first nodes of t in breadth-first order, with each part beyond
// them written "...": a long list, a term that shares its parts (and would
// print as a tree of millions of nodes) or a cyclic one prints short, and
// every argument of the top keeps its first nodes.
Term abbreviated(const Substitution& s, const Term& t, size_t budget) {
  struct Node {
    Term term;
    size_t parent, arg;
    std::vector<Term> args;
  };
  const Term ellipsis = Term::make_atom(intern("..."), t.pos());
  std::vector<Node> nodes{Node{Value::deref(s, t), 0, 0, {}}};
  for (size_t i = 0; i < nodes.size(); ++i) {
    Term d = nodes[i].term;
    if (!d.is_compound() || d.arity() == 0) continue;
    nodes[i].args.assign(d.arity(), ellipsis);
    for (size_t k = 0; k < d.arity() && nodes.size() < budget; ++k)
      nodes.push_back(Node{Value::deref(s, d.arg(k)), i, k, {}});
  }
  // Children come after their parents: made from the last to the first.
  for (size_t i = nodes.size(); i-- > 0;) {
    Node& n = nodes[i];
    if (!n.args.empty()) n.term = Term::make_compound(n.term.name(), n.args, n.term.pos());
    if (i > 0) nodes[n.parent].args[n.arg] = n.term;
  }
  return nodes[0].term;
}

// A term as a note quotes it, with the values of its variables.
std::string quoted(const Substitution& s, const Term& t) {
  std::string text(1, '`');
  text += to_string(Substitution(), abbreviated(s, t, 40));
  text += '\'';
  return text;
}

// A number, a string or an atom: what `a = b` compares by value.
bool atomic(const Substitution& s, const Term& t) {
  const Term& d = Value::deref_ref(s, t);
  return !d.is_var() && (!d.is_compound() || d.arity() == 0);
}

Note failure_note(const Explanation::Snapshot& f) {
  const Term& g = f.goal;
  const Substitution& s = f.subst;
  switch (f.kind) {
    case Explanation::Kind::no_clause:
      return Note{g.pos(), "no clause of `" + symbol_name(g.name()) + "/" + std::to_string(g.arity()) + "' matches " +
                               quoted(s, g)};
    case Explanation::Kind::not_unifiable:
      if (atomic(s, g.arg(0)) && atomic(s, g.arg(1))) return Note{g.pos(), quoted(s, g) + " is false"};
      return Note{g.pos(), "the unification of " + quoted(s, g.arg(0)) + " with " + quoted(s, g.arg(1)) + " failed"};
    case Explanation::Kind::negation: return Note{g.pos(), quoted(s, g) + " is false: its goal succeeds"};
    case Explanation::Kind::goal_false: break;
  }
  return Note{g.pos(), quoted(s, g) + " is false"};
}

// The enclosing calls, innermost first, then how many more there are.
void chain_notes(const Explanation::Snapshot& f, std::vector<Note>& notes) {
  for (const Term& call : f.calls) notes.push_back(Note{call.pos(), "in " + quoted(f.subst, call) + ", called here"});
  if (f.depth > f.calls.size())
    notes.push_back(Note{std::nullopt, "and " + std::to_string(f.depth - f.calls.size()) + " more enclosing calls"});
}

void explanation_notes(const Explanation& explanation, const SourceError& e, bool in_tree,
                       const std::optional<SourceError>& again, std::vector<Note>& notes) {
  if (in_tree) {
    if (explanation.deepest) {
      notes.push_back(failure_note(*explanation.deepest));
      chain_notes(*explanation.deepest, notes);
    }
  } else if (again && again->pos == e.pos && again->message == e.message) {
    // Raised during evaluation: the goal that was running, unless it is
    // the very term the error points at, and the calls around it.
    if (explanation.goal && !(explanation.goal.pos() == e.pos)) {
      bool free = e.message == "free variable unallowed";
      notes.push_back(Note{explanation.goal.pos(), (free ? "the free variable is in " : "while running ") +
                                                       quoted(explanation.subst, explanation.goal)});
    }
    chain_notes(explanation.snapshot(Explanation::Kind::goal_false, explanation.goal, explanation.subst), notes);
  } else if (!again && explanation.at_target) {
    chain_notes(*explanation.at_target, notes);
  }
}

// An error thrown out of deep recursion leaves the stack it unwound marked
// as out of scope in an address-sanitizer build, which gives up clearing
// the marks of a stack this large; the second run would use that stack
// again and be reported. Clears the marks below the caller's frame, which
// nothing uses.
#ifdef BRIMSEL_ADDRESS_SANITIZER
__attribute__((noinline)) void clear_stack_below() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    char* bottom = static_cast<char*>(low);
    char* here = static_cast<char*>(__builtin_frame_address(0));
    if (here > bottom + 4096) __asan_unpoison_memory_region(bottom, static_cast<size_t>(here - 4096 - bottom));
  }
  pthread_attr_destroy(&attr);
}
#else
void clear_stack_below() {}
#endif

}  // namespace

std::vector<Note> explain_failure(Evaluator& evaluator, const Term& goal, const SourceError& e,
                                  const SourcePosition& directive) {
  Context& ctx = evaluator.context();
  // Errors raised while the model is made from the tree point at an item
  // of it; "false in decision tree" has no position, and the deepest
  // failure tells why.
  bool in_tree = e.message == "false in decision tree" && e.pos == empty_position();
  // A run stopped by a bound on its resources (steps, open choices, the
  // stack) would spend them all again: its message names the cause.
  std::vector<Note> notes{Note{directive, "the directive that failed"}};
  for (std::string_view bound :
       {"evaluation took more than ", "too many open choices", "nesting too deep for the compiler"})
    if (e.message.starts_with(bound)) return notes;
  Explanation explanation;
  if (!in_tree) explanation.target = e.pos;

  // The second run prints nothing, traces nothing and warns of nothing: it
  // only watches.
  Output quiet;
  Output* standard_output = ctx.standard_output;
  bool trace = ctx.trace;
  Diagnostics::WarningMode warnings = ctx.diagnostics.warnings;
  ctx.standard_output = &quiet;
  ctx.trace = false;
  ctx.diagnostics.warnings = Diagnostics::WarningMode::silence;
  ctx.explain = &explanation;
  std::optional<SourceError> again;
  evaluator.drop_directive_state();
  clear_stack_below();
  try {
    evaluator.evaluate(goal);
  } catch (const SourceError& raised) {
    again = raised;
  } catch (const Failure&) {
  }
  evaluator.drop_directive_state();
  ctx.explain = nullptr;
  ctx.diagnostics.warnings = warnings;
  ctx.trace = trace;
  ctx.standard_output = standard_output;

  // What the second run found is printed below; a term it cannot print
  // (a cyclic one is cut short, so this is rare) leaves the notes out.
  try {
    explanation_notes(explanation, e, in_tree, again, notes);
  } catch (const SourceError&) {
  } catch (const Failure&) {
  }
  return notes;
}

}  // namespace brimsel
