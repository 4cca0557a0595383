#include "model/writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

#include "evaluator/evaluate.h"
#include "evaluator/explain.h"
#include "model/generate.h"
#include "model/negate.h"
#include "support/parallel_write.h"
#include "model/simplify.h"
#include "terms/arithmetic.h"
#include "terms/printer.h"
#include "terms/source_map.h"
#include "terms/value.h"

namespace brimsel {

namespace {

// A fresh variable table and an empty substitution are used, so a bound gets no bindings from its
// surroundings and has to be computable on its own.
int64_t eval_int(Context& ctx, SyntaxTerm bound) {
  VariableTable table;
  Term t = Value::eval(ctx, table, bound);
  Substitution empty;
  Arithmetic a = eval_arithmetic(ctx, empty, t);
  return Value::to_int(empty, a.value);
}

// Anything but the boolean atom or a two-argument range gives nullopt, which extract_ty passes on
// as "no domain". The upper bound is evaluated before the lower, so its failure would be met
// first.
std::optional<Domain> extract_domain(Context& ctx, SyntaxTerm t) {
  if (syntax::is_atom(t) && t->name == sym::bool_) return Domain::boolean();
  if (t->kind == SyntaxNode::Kind::Compound && t->name == sym::dotdot && t->args.size() == 2) {
    int64_t hi = eval_int(ctx, t->args[1]);
    int64_t lo = eval_int(ctx, t->args[0]);
    return Domain::range(lo, hi);
  }
  return std::nullopt;
}

// Writes the name of a constraint, :: "FILE:LINE.COL-COL" followed by a
// blank, for a constraint with a source position. The constraints of a
// model come from a few goals, in turn: the names of the last few
// positions are kept.
class ConstraintName {
 public:
  explicit ConstraintName(const GoalSpans* goals) : goals_(goals) {}
  void put(Output& out, const SourcePosition& p) {
    if (p == empty_position()) return;
    for (const Entry& e : kept_) {
      if (e.pos == p) return e.put(out);
    }
    Entry& e = kept_[next_++ % std::size(kept_)];
    e.pos = p;
    std::string text = ":: " + quoted(format_position(goals_ ? goals_->whole(p) : p)) + " ";
    e.size = text.size();
    e.text.assign((text.size() + block - 1) / block * block, ' ');
    text.copy(e.text.data(), text.size());
    e.put(out);
  }

 private:
  // A name is copied a block at a time, through the room of `out`: it is
  // short, and a copy of a length only known when it runs is slow to start.
  static constexpr size_t block = 16;
  struct Entry {
    SourcePosition pos;  // empty: not used yet
    std::string text;    // the name, and blanks up to a whole number of blocks
    size_t size = 0;     // of the name
    void put(Output& out) const {
      char* to = out.room(text.size());
      for (size_t i = 0; i < text.size(); i += block) std::memcpy(to + i, text.data() + i, block);
      out.advance(to + size);
    }
  };
  const GoalSpans* goals_;  // the whole spans of goals, if read
  Entry kept_[8];
  size_t next_ = 0;
};

// Most texts hold none: memchr passes over them a block at a time.
size_t line_feeds(std::string_view text) {
  size_t n = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p != end; ++n, ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!p) break;
  }
  return n;
}

void write_model(Context& ctx, Output& out, const std::vector<ModelExpr>& constraints,
                 const std::vector<Annotation>& annotations) {
  SourceMap* map = ctx.source_map;
  size_t count = 0;
  std::vector<SourcePosition> spans;  // of the declarations on the line being written
  ctx.declarations.for_each([&](Symbol name, const Domain& d) {
    if (!Value::is_generated_name(name)) return;
    if (count > 0) out.put(count % 3 == 0 ? "\n" : "  ");
    if (map && count > 0 && count % 3 == 0) {
      map->add_lines(SourceMap::LineKind::Generated, 1, spans);
      spans.clear();
    }
    output(out, d);
    out.put(": ");
    out.put(symbol_name(name));
    out.put(';');
    ++count;
    if (map) {
      const SourceMap::Variable* v = map->variable(name);
      spans.push_back(v ? v->span : empty_position());
    }
  });
  if (count > 0) out.put('\n');
  if (map && count > 0) map->add_lines(SourceMap::LineKind::Generated, 1, spans);
  // Printing reads the closed constraints and nothing else: a long model
  // is printed on several threads. Its operator table, which names
  // symbols when it is made, is made first. A map counts the lines of
  // each constraint when a string or a name in one may hold a line feed,
  // which the printer writes as it is; in most programs none does, and
  // every constraint is a line.
  Value::printer_operators();
  const bool count_feeds = map && (Term::strings_with_line_feeds() || ctx.run.symbols.names_with_line_feeds());
  std::vector<uint32_t> feeds(count_feeds ? constraints.size() : 0);
  const bool names = ctx.name_constraints;
  write_in_parallel(out, constraints.size(), [&](Output& o, size_t begin, size_t end) {
    RunScope run(&ctx.run);  // a worker reads the run's names and positions
    Output text;             // a mapped constraint, whose lines are counted
    ConstraintName name(ctx.goal_spans);
    for (size_t i = begin; i < end; ++i) {
      o.put("constraint ");
      if (names) name.put(o, constraints[i].pos());
      if (count_feeds && &o != &out) {
        // A worker's buffer holds all it printed.
        size_t from = o.view().size();
        output(o, constraints[i]);
        feeds[i] = static_cast<uint32_t>(line_feeds(o.view().substr(from)) + 1);
      } else if (count_feeds) {
        // The model's own buffer may be written out while it prints.
        text.clear();
        output(text, constraints[i]);
        feeds[i] = static_cast<uint32_t>(line_feeds(text.view()) + 1);
        o.put(text.view());
      } else {
        output(o, constraints[i]);
      }
      o.put(";\n");
    }
  });
  if (map) {
    for (size_t i = 0; i < constraints.size(); ++i)
      map->add_lines(SourceMap::LineKind::Constraint, count_feeds ? feeds[i] : 1, constraints[i].pos());
    // The solve item: its first and last line are the objective's, each
    // search between them its own.
    std::vector<SourcePosition> objective;
    if (ctx.objective) objective.push_back(ctx.objective->pos());
    map->add_lines(SourceMap::LineKind::Solve, 1, objective);
    if (!annotations.empty()) {
      for (const Annotation& a : annotations) map->add_lines(SourceMap::LineKind::Solve, 1, a.expr.pos());
      map->add_lines(SourceMap::LineKind::Solve, 1, objective);
    }
  }
  ModelExpr objective = ctx.objective ? *ctx.objective : Term::make_atom(sym::satisfy, empty_position());
  if (annotations.empty()) {
    out.put("solve ");
  } else {
    out.put("solve :: seq_search([\n    ");
    for (size_t i = 0; i < annotations.size(); ++i) {
      if (i) out.put(",\n    ");
      output(out, annotations[i].term());
    }
    out.put("\n  ]) ");
  }
  output(out, objective);
  out.put(";\n");
}

// The run-wide state a directive changes as it runs, kept so that it can
// be run again from the same start when it fails.
class StateBefore {
 public:
  explicit StateBefore(Evaluator& evaluator) : StateBefore(evaluator.context(), evaluator.caches().watchers) {}

  void restore(Evaluator& evaluator) const {
    Context& ctx = evaluator.context();
    ctx.variable_counter = variables_;
    ctx.model_variable_counter = model_variables_;
    ctx.auxiliary_definitions.resize(std::min(auxiliary_, ctx.auxiliary_definitions.size()));
    evaluator.caches().watchers = watchers_;
    ctx.objective = objective_;
    ctx.global_values = globals_;
    ctx.backtrackable_globals = backtrackable_;
  }

 private:
  StateBefore(const Context& ctx, size_t watchers)
      : variables_(ctx.variable_counter),
        model_variables_(ctx.model_variable_counter),
        auxiliary_(ctx.auxiliary_definitions.size()),
        watchers_(watchers),
        objective_(ctx.objective),
        globals_(ctx.global_values),
        backtrackable_(ctx.backtrackable_globals) {}

  uint64_t variables_, model_variables_;
  size_t auxiliary_, watchers_;
  std::optional<ModelExpr> objective_;
  std::unordered_map<Symbol, Term> globals_;
  std::unordered_map<Symbol, uint64_t> backtrackable_;
};

}  // namespace

std::optional<Domain> extract_ty(Context& ctx, SyntaxTerm t) {
  if (t->kind != SyntaxNode::Kind::Compound) return std::nullopt;
  if (t->name == sym::var && t->args.size() == 1) return extract_domain(ctx, t->args[0]);
  if (t->name == sym::of && t->args.size() == 2) {
    // array[L1..H1, ..., Lk..Hk] of T: one index range or several.
    SyntaxTerm index = t->args[0];
    if (index->kind == SyntaxNode::Kind::Compound && index->name == sym::nil && index->args.size() >= 2 &&
        syntax::is_atom(index->args[0]) && index->args[0]->name == sym::array) {
      auto is_range = [](SyntaxTerm r) {
        return r->kind == SyntaxNode::Kind::Compound && r->name == sym::dotdot && r->args.size() == 2;
      };
      auto ranges_begin = index->args.begin() + 1;
      if (std::all_of(ranges_begin, index->args.end(), is_range)) {
        std::optional<Domain> element = extract_ty(ctx, t->args[1]);
        if (!element) return std::nullopt;
        // The element type first, then the bounds, the last range first
        // and the upper bound before the lower one.
        std::vector<std::pair<int64_t, int64_t>> ranges(index->args.size() - 1);
        for (size_t i = ranges.size(); i-- > 0;) {
          SyntaxTerm range = index->args[i + 1];
          ranges[i].second = eval_int(ctx, range->args[1]);
          ranges[i].first = eval_int(ctx, range->args[0]);
        }
        return Domain::array(ranges, std::move(*element));
      }
    }
  }
  return std::nullopt;
}

void add_definition(Context& ctx, const ProgramItem& item) {
  switch (item.kind) {
    case ProgramItem::Kind::Clause: {
      ctx.clauses.asserta(item.name, item.args, item.term, item.pos);
      const SourcePosition& p = item.term->pos;
      SyntaxTerm head = syntax::make_compound(item.name, item.args, p);
      ctx.clauses.asserta(sym::clause, {head, item.term}, syntax::make_atom(sym::true_, p));
      return;
    }
    case ProgramItem::Kind::Declaration: {
      auto [type, name_term] = expect_colon(item.term);
      Symbol name = expect_ident(name_term);
      if (Value::is_generated_name(name))
        error_at(name_term->pos, "identifiers beginning with an X are reserved for brimsel");
      if (std::optional<Domain> d = extract_ty(ctx, type)) ctx.declarations.add(name, std::move(*d));
      return;
    }
    default: return;
  }
}

void interpret(Evaluator& evaluator, bool tree_flag, Output& out, ProgramItem& item) {
  Context& ctx = evaluator.context();
  switch (item.kind) {
    case ProgramItem::Kind::MiniZinc:
      if (!tree_flag) {
        out.put(item.text);
        out.put('\n');
        if (ctx.source_map)
          ctx.source_map->add_lines(SourceMap::LineKind::Passage, line_feeds(item.text) + 1, item.pos);
      }
      return;
    case ProgramItem::Kind::Declaration:
      if (!tree_flag) {
        VariableTable table;
        Term declaration = Value::eval(ctx, table, item.term);
        if (ctx.source_map) {
          Output text;
          Value::output(Substitution(), text, declaration);
          ctx.source_map->add_lines(SourceMap::LineKind::Declaration, line_feeds(text.view()) + 1, item.term->pos);
        }
        Value::output(Substitution(), out, declaration);
        out.put(";\n");
      }
      return;
    case ProgramItem::Kind::Directive: {
      // What a directive leaves in ctx.last_directive: its goal (which may
      // hold a long literal list), its tree and its model.
      using Kept = std::tuple<Term, DecisionTree, std::shared_ptr<SimplifiedModel>>;
      // What the previous directive built is not needed any more: let it go
      // before this one builds its own, so two large directives are never
      // held at once.
      ctx.last_directive.reset();
      VariableTable table;
      Term goal = Value::eval(ctx, table, item.term);
      // The goal's syntax is not read again: a long literal list in it is
      // not held twice while the goal runs.
      item.term = nullptr;
      item.arena.reset();
      StateBefore before(evaluator);
      // --stats: the counters as the directive starts.
      auto started = std::chrono::steady_clock::now();
      DirectiveStats stats{item.pos, ctx.unfoldings, 0, ctx.model_variable_counter};
      auto record = [&](const SimplifiedModel* simple) {
        stats.unfoldings = ctx.unfoldings - stats.unfoldings;
        stats.variables = ctx.model_variable_counter - stats.variables;
        if (simple) stats.simplified = simple->constraints.size(), stats.passes = simple->passes;
        stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ctx.stats->push_back(stats);
      };
      try {
        if (ctx.choice_calls) ctx.choice_calls->clear();
        DecisionTree tree = evaluator.evaluate(goal);
        if (ctx.stats) stats.choice_points = count_choice_points(tree);
        if (tree_flag && ctx.trees_as_dot) {
          output_decision_tree_dot(out, tree, ++ctx.trees_written, item.pos, ctx.choice_calls, ctx.source_map);
        } else if (tree_flag) {
          out.put("\\Tree ");
          output_decision_tree(out, tree);
          out.put('\n');
        }
        if (tree_flag) {
          if (ctx.stats) record(nullptr);
          ctx.last_directive = std::make_shared<Kept>(std::move(goal), std::move(tree), nullptr);
          return;
        }
        tree = recognize_equiv(std::move(tree), ctx.shortcuts.on(Shortcut::flat_choice_recognition));
        GeneratedModel model = generate_csp_to_simplify(ctx, tree);
        for (const ModelExpr& aux : ctx.auxiliary_definitions) model.constraints.push_back(aux);
        stats.constraints = model.constraints.size();
        auto simple = std::make_shared<SimplifiedModel>(simplify_constraints(
            ctx.declarations, std::move(model.constraints), std::move(model.annotations), &ctx.objective));
        write_model(ctx, out, simple->constraints, simple->annotations);
        if (ctx.stats) record(simple.get());
        ctx.last_directive = std::make_shared<Kept>(std::move(goal), std::move(tree), std::move(simple));
      } catch (SourceError& e) {
        // The directive runs again from where it started, watched, to say why.
        if (!e.from_warning) {
          before.restore(evaluator);
          std::vector<Note> notes = explain_failure(evaluator, goal, e, item.pos);
          e.notes.insert(e.notes.begin(), notes.begin(), notes.end());
        }
        throw;
      }
      return;
    }
    default: return;
  }
}

}  // namespace brimsel
