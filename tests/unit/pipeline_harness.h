// Test support for the evaluator and model-generation tests: programs loaded
// from text, decision trees in a compact text form, model expressions parsed
// from text, and errors caught as text.
//
// Compact tree form: T and F for True and False, and(..) and or(..) with the
// children separated by ", ", c(e) for a constraint, c*(e) for one flagged
// as equivalent to its branch choice, a(e) for an annotation.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "evaluator/evaluate.h"
#include "evaluator/tree.h"
#include "model/generate.h"
#include "model/negate.h"
#include "model/simplify.h"
#include "model/writer.h"
#include "reader/parser.h"
#include "terms/printer.h"
#include "terms/value.h"
#include "raised.h"

namespace brimsel::pipeline_test {
namespace {

inline std::string expr_text(const ModelExpr& e) {
  Output out;
  output(out, e);
  return out.text();
}

inline std::string tree_text(const DecisionTree& t) {
  switch (t->kind) {
    case TreeNode::Kind::False: return "F";
    case TreeNode::Kind::True: return "T";
    case TreeNode::Kind::Annotation: return "a(" + expr_text(t->expr()) + ")";
    case TreeNode::Kind::Constraint: return (t->equivalence ? "c*(" : "c(") + expr_text(t->expr()) + ")";
    case TreeNode::Kind::And:
    case TreeNode::Kind::Or: {
      std::string s = t->kind == TreeNode::Kind::And ? "and(" : "or(";
      for (size_t i = 0; i < t->children().size(); ++i) s += (i ? ", " : "") + tree_text(t->children()[i]);
      return s + ")";
    }
  }
  return "?";
}

inline std::string join(const std::vector<ModelExpr>& list, const char* sep = "; ") {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? sep : "") + expr_text(list[i]);
  return s;
}
inline std::string join(const std::vector<Annotation>& list, const char* sep = "; ") {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? sep : "") + expr_text(list[i].term());
  return s;
}

/// The message of the error `f` raises, prefixed by "line.column: " when it
/// has a position; "no error" when it returns normally.
inline std::string error_of(const std::function<void()>& f) {
  Raised r = raised_by(f);
  if (r.error)
    return std::to_string(r.error->pos.start().line) + "." + std::to_string(r.error->pos.start().column) + ": " +
           r.error->message;
  return r.failure ? *r.failure : "no error";
}

/// A source program's whole run state: loaded from text, clauses and
/// declarations registered, its directives ready to be evaluated.
class Program {
 public:
  explicit Program(const std::string& text = "") {
    ctx.standard_output = &out;
    ctx.standard_error = &err;
    ctx.search.prefix_list = {"."};
    if (!text.empty()) load(text);
  }
  Program(const Program&) = delete;

  /// Loads more program text; its items join the earlier ones.
  void load(const std::string& text) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("brimsel-unit-" + std::to_string(::getpid()) + "-" + std::to_string(++files_) + ".plz");
    {
      std::ofstream f(file, std::ios::binary);
      f << text;
    }
    std::vector<ProgramItem> more;
    std::string problem = error_of([&] { more = load_file(file.string(), ctx.search, ctx.constants); });
    std::filesystem::remove(file);
    if (problem != "no error") throw std::runtime_error("program does not load: " + problem);
    for (size_t i = more.size(); i-- > 0;) add_definition(ctx, more[i]);
    for (ProgramItem& item : more) items.push_back(std::move(item));
  }

  /// The goal of the n-th directive, instantiated with fresh variables.
  Term goal(size_t n = 0) {
    size_t seen = 0;
    for (const ProgramItem& item : items) {
      if (item.kind != ProgramItem::Kind::Directive) continue;
      if (seen++ == n) {
        VariableTable table;
        return Value::eval(ctx, table, item.term);
      }
    }
    throw std::runtime_error("no such directive");
  }

  DecisionTree tree(size_t n = 0) { return evaluator.evaluate(goal(n)); }

  /// The whole pipeline over every item, as the model writer writes it.
  std::string model() {
    Output model;
    for (ProgramItem& item : items) interpret(evaluator, false, model, item);
    return model.text();
  }

  Context ctx;  // first: the run that everything below lives in
  SyntaxArena arena;
  SyntaxArena::Scope scope{arena};
  Output out, err;
  Evaluator evaluator{ctx};
  std::vector<ProgramItem> items;

 private:
  int files_ = 0;
};

namespace detail {
// A syntax term read as a model expression: a source variable (a capitalised
// name such as X1) stands for the atom of that name.
inline ModelExpr model_of_syntax(SyntaxTerm st) {
  switch (st->kind) {
    case SyntaxNode::Kind::Var: return Term::make_atom(st->name, st->pos);
    case SyntaxNode::Kind::Int: return Term::make_int(st->value, st->pos);
    case SyntaxNode::Kind::String: return Term::make_string(std::string(st->text()), st->pos);
    case SyntaxNode::Kind::Built: return Term::from_node(st->instance);  // parse_term makes none
    case SyntaxNode::Kind::Compound: break;
  }
  std::vector<Term> args;
  for (SyntaxTerm a : st->args) args.push_back(model_of_syntax(a));
  return Term::make_compound(st->name, args, st->pos);
}
}  // namespace detail

/// Parses an expression such as "X1 = x + 1 -> X2 < 3"; capitalised names
/// are model-variable atoms, not logical variables.
inline ModelExpr expr(const std::string& text) {
  SyntaxArena arena;
  SyntaxArena::Scope scope(arena);
  LexerState lexer(text + " .", intern_file_name("expr"));
  ParsedTerm t = parse_term(create_op_table(), lexer);
  return detail::model_of_syntax(t.term);
}

inline std::vector<ModelExpr> exprs(const std::vector<std::string>& texts) {
  std::vector<ModelExpr> out;
  for (const std::string& t : texts) out.push_back(expr(t));
  return out;
}

/// Annotations parsed as exprs does, each an annotation of its own.
inline std::vector<Annotation> annotations(const std::vector<std::string>& texts) {
  std::vector<Annotation> out;
  for (ModelExpr& e : exprs(texts)) out.push_back(Annotation{std::move(e)});
  return out;
}

}  // namespace
}  // namespace brimsel::pipeline_test
