#include "model/program_checks.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "evaluator/builtins.h"
#include "evaluator/unify.h"
#include "reader/habits.h"
#include "support/whole_file.h"

namespace brimsel {

namespace {

// ---- What MiniZinc knows ---------------------------------------------------

struct LibraryName {
  const char* name;
  size_t arity;
};

const LibraryName library_names[] = {
#include "model/minizinc_library.inc"
};

const char* const library_files[] = {
#include "model/minizinc_library_files.inc"
};

// The library's rows of a name, found by halving: the tables are sorted,
// and a run that compiles pays for no table built from them.
std::pair<const LibraryName*, const LibraryName*> library_rows(std::string_view name) {
  auto less = [](const LibraryName& row, std::string_view n) { return std::string_view(row.name) < n; };
  const LibraryName* from = std::lower_bound(std::begin(library_names), std::end(library_names), name, less);
  const LibraryName* to = from;
  while (to != std::end(library_names) && to->name == name) ++to;
  return {from, to};
}

bool library_file(std::string_view file) {
  auto it = std::lower_bound(std::begin(library_files), std::end(library_files), file,
                             [](const char* row, std::string_view f) { return std::string_view(row) < f; });
  return it != std::end(library_files) && *it == file;
}

// Names and numbers of arguments of the predicates, tests and functions a
// constraint may call: MiniZinc's library, the program's passages and the
// MiniZinc files it includes.
struct KnownNames {
  // Those the program declares.
  std::unordered_map<std::string, std::vector<size_t>> arities;
  // False when the program includes a MiniZinc file that could not be read:
  // any name may be declared there.
  bool complete = true;

  void add(std::string_view name, size_t arity) {
    std::vector<size_t>& a = arities[std::string(name)];
    for (size_t n : a)
      if (n == arity) return;
    a.push_back(arity);
  }
  bool has(std::string_view name, size_t arity) const {
    auto [from, to] = library_rows(name);
    for (const LibraryName* row = from; row != to; ++row)
      if (row->arity == arity) return true;
    auto it = arities.find(std::string(name));
    if (it == arities.end()) return false;
    for (size_t n : it->second)
      if (n == arity) return true;
    return false;
  }
  /// An arity the name has, or none.
  std::optional<size_t> some_arity(std::string_view name) const {
    auto it = arities.find(std::string(name));
    if (it != arities.end()) return it->second.front();
    auto [from, to] = library_rows(name);
    if (from != to) return from->arity;
    return std::nullopt;
  }
  /// A name of this arity one edit away from `name`, the first in
  /// alphabetical order, or none.
  std::optional<std::string> near(std::string_view name, size_t arity) const;
};

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The number of parameters of the list opening at text[at] == '(', or
// nothing when it does not close.
std::optional<size_t> parameter_count(std::string_view text, size_t at) {
  size_t depth = 0, count = 1;
  bool empty = true;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      if (++depth == 1) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return empty ? 0 : count;
    } else if (c == ',' && depth == 1) {
      ++count;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') empty = false;
  }
  return std::nullopt;
}

// Adds the predicates, tests and functions that MiniZinc text declares:
// `predicate p(...)`, `test p(...)` and `function TYPE: f(...)`.
void scan_declarations(std::string_view text, KnownNames& known) {
  auto skip_blanks = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  auto identifier_at = [&](size_t i) {
    size_t j = i;
    while (j < text.size() && identifier_char(text[j])) ++j;
    return text.substr(i, j - i);
  };
  auto declare_at = [&](size_t i) {
    i = skip_blanks(i);
    std::string_view name = identifier_at(i);
    size_t open = skip_blanks(i + name.size());
    if (name.empty() || open >= text.size() || text[open] != '(') return;
    if (std::optional<size_t> n = parameter_count(text, open)) known.add(name, *n);
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '%') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (!identifier_char(c) || (i > 0 && identifier_char(text[i - 1]))) {
      ++i;
      continue;
    }
    std::string_view word = identifier_at(i);
    i += word.size();
    if (word == "predicate" || word == "test") {
      declare_at(i);
    } else if (word == "function") {
      // The name follows the first colon outside brackets.
      size_t depth = 0;
      for (size_t j = i; j < text.size(); ++j) {
        char d = text[j];
        if (d == '[' || d == '(') ++depth;
        if (d == ']' || d == ')') {
          if (depth == 0) break;
          --depth;
        }
        if (depth == 0 && (d == ';' || d == '=')) break;
        if (depth == 0 && d == ':') {
          declare_at(j + 1);
          break;
        }
      }
    }
  }
}

// The file an include passage names, or "" for other passages.
std::string_view included_file(std::string_view passage) {
  constexpr std::string_view head = "include \"";
  if (!passage.starts_with(head) || !passage.ends_with("\";")) return {};
  return passage.substr(head.size(), passage.size() - head.size() - 2);
}

KnownNames known_names(const Context& ctx, const std::vector<ProgramItem>& items) {
  KnownNames known;
  for (const ProgramItem& item : items) {
    if (item.kind != ProgramItem::Kind::MiniZinc) continue;
    std::string_view file = included_file(item.text);
    if (file.empty()) {
      scan_declarations(item.text, known);
      continue;
    }
    if (library_file(file)) continue;
    // A file of the user's, found where MiniZinc would look first (beside
    // the model) or in the search directories.
    std::string text;
    bool found = read_whole_file(std::string(file), text);
    for (size_t i = 0; !found && i < ctx.search.search_path.size(); ++i)
      found = read_whole_file(join_path(ctx.search.search_path[i], std::string(file)), text);
    if (found) {
      scan_declarations(text, known);
    } else {
      known.complete = false;
    }
  }
  return known;
}

// ---- Passages --------------------------------------------------------------

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Records the parameters a passage declares, `int: k = 3;` and the like,
// which compile-time arithmetic cannot read.
void record_parameters(Context& ctx, const ProgramItem& item) {
  std::string_view text = item.text;
  for (size_t from = 0; from < text.size();) {
    size_t semi = text.find(';', from);
    std::string_view item_text = trimmed(text.substr(from, semi == std::string_view::npos ? semi : semi - from));
    from = semi == std::string_view::npos ? text.size() : semi + 1;
    if (item_text.starts_with("par ")) item_text = trimmed(item_text.substr(4));
    size_t colon = item_text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view type = trimmed(item_text.substr(0, colon));
    if (type != "int" && type != "float" && type != "bool") continue;
    std::string_view rest = trimmed(item_text.substr(colon + 1));
    size_t n = 0;
    while (n < rest.size() && identifier_char(rest[n])) ++n;
    if (n == 0) continue;
    std::string_view value = "...";
    if (std::string_view after = trimmed(rest.substr(n)); after.starts_with("="))
      value = trimmed(after.substr(1));
    else if (!after.empty())
      continue;
    ctx.minizinc_parameters.insert_or_assign(intern(rest.substr(0, n)),
                                             Context::Parameter{item.pos, std::string(value)});
  }
}

// Words of MiniZinc that cannot name anything in a model.
bool minizinc_keyword(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {
      "ann",      "annotation", "any",    "array",    "bool", "case",   "constraint", "default",   "else",   "elseif",
      "endif",    "enum",       "float",  "function", "if",   "in",     "include",    "int",       "let",    "list",
      "maximize", "minimize",   "of",     "op",       "opt",  "output", "par",        "predicate", "record", "satisfy",
      "set",      "solve",      "string", "test",     "then", "tuple",  "type",       "var",       "where"};
  return words.count(w) > 0;
}

void warn_keyword(Context& ctx, const SourcePosition& pos, std::string_view name, const char* what) {
  std::string message(1, '`');
  message.append(name).append("' is a keyword of MiniZinc, which refuses it as the name of ").append(what);
  ctx.diagnostics.warning(Warning::keyword_name, pos, std::move(message));
}

// ---- The goals of the program ------------------------------------------------

bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() == b.size()) {
    // One letter replaced, or two neighbours swapped.
    if (i == a.size()) return false;
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
  }
  return a.substr(i) == b.substr(i + 1);
}

struct Predicate {
  std::string name;
  size_t arity;
};

std::string name_arity(std::string_view name, size_t arity) { return std::string(name) + "/" + std::to_string(arity); }

// A name of another arity, or a user predicate one edit away, or a name
// of MiniZinc one edit away.
std::optional<std::string> suggestion(std::string_view name, size_t arity, const std::vector<Predicate>& user,
                                      const KnownNames& known) {
  for (const Predicate& p : user)
    if (p.name == name) return name_arity(p.name, p.arity);
  if (std::optional<size_t> n = known.some_arity(name)) return name_arity(name, *n);
  const Predicate* near = nullptr;
  for (const Predicate& p : user)
    if (one_edit_apart(p.name, name) && (!near || (p.arity == arity && near->arity != arity))) near = &p;
  if (near) return name_arity(near->name, near->arity);
  // Then the names MiniZinc knows (alldiferent).
  if (std::optional<std::string> n = known.near(name, arity)) return name_arity(*n, arity);
  return std::nullopt;
}

std::optional<std::string> KnownNames::near(std::string_view name, size_t arity) const {
  std::optional<std::string> best;
  auto consider = [&](std::string_view candidate) {
    if (one_edit_apart(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  };
  for (const LibraryName& row : library_names)
    if (row.arity == arity) consider(row.name);
  for (const auto& [known_name, known_arities] : arities)
    for (size_t n : known_arities)
      if (n == arity) consider(known_name);
  return best;
}

class GoalChecks {
 public:
  GoalChecks(Context& ctx, const std::vector<ProgramItem>& items) : ctx_(ctx), known_(known_names(ctx, items)) {
    for (const ProgramItem& item : items)
      if (item.kind == ProgramItem::Kind::Clause) {
        auto [it, added] = user_keys_.insert(name_arity(symbol_name(item.name), item.args.size()));
        if (added) user_.push_back(Predicate{std::string(symbol_name(item.name)), item.args.size()});
      }
  }

  // Walks the control structure of a body or a directive's goal, goals in
  // source order.
  void walk(SyntaxTerm body) {
    std::vector<SyntaxTerm> pending{body};
    std::vector<Term> built;
    while (!pending.empty() || !built.empty()) {
      if (!built.empty()) {
        Term t = std::move(built.back());
        built.pop_back();
        if (!t.is_compound()) continue;
        if (control(t.name(), t.arity())) {
          for (size_t i = t.arity(); i-- > 0;) built.push_back(t.arg(i));
          continue;
        }
        if (collects(t.name(), t.arity())) {
          built.push_back(t.arg(1));
          continue;
        }
        goal(t.name(), t.arity(), t.pos(), [&](auto&& atom) { term_atoms(t, atom); });
        continue;
      }
      SyntaxTerm t = pending.back();
      pending.pop_back();
      if (t->kind == SyntaxNode::Kind::Built) {
        built.push_back(Term::from_node(t->instance));
        continue;
      }
      if (t->kind != SyntaxNode::Kind::Compound) continue;
      if (control(t->name, t->args.size())) {
        for (size_t i = t->args.size(); i-- > 0;) pending.push_back(t->args[i]);
        continue;
      }
      if (collects(t->name, t->args.size())) {
        pending.push_back(t->args[1]);
        continue;
      }
      goal(t->name, t->args.size(), t->pos, [&](auto&& atom) { syntax_atoms(t, atom); });
    }
  }

 private:
  // The atoms among the first nodes of a goal's arguments.
  static constexpr size_t atoms_looked_at = 256;
  template <class F>
  static void syntax_atoms(SyntaxTerm goal, F&& atom) {
    std::vector<SyntaxTerm> pending(goal->args.begin(), goal->args.end());
    for (size_t seen = 0; !pending.empty() && seen < atoms_looked_at; ++seen) {
      SyntaxTerm t = pending.back();
      pending.pop_back();
      if (t->kind == SyntaxNode::Kind::Built) {
        term_atoms_from(Term::from_node(t->instance), atom, atoms_looked_at - seen);
      } else if (t->kind == SyntaxNode::Kind::Compound) {
        if (t->args.empty()) atom(t->name, t->pos);
        for (SyntaxTerm a : t->args) pending.push_back(a);
      }
    }
  }
  template <class F>
  static void term_atoms(const Term& goal, F&& atom) {
    for (const Term& a : goal.args()) term_atoms_from(a, atom, atoms_looked_at);
  }
  template <class F>
  static void term_atoms_from(const Term& root, F&& atom, size_t budget) {
    std::vector<Term> pending{root};
    for (size_t seen = 0; !pending.empty() && seen < budget; ++seen) {
      Term t = std::move(pending.back());
      pending.pop_back();
      if (!t.is_compound()) continue;
      if (t.arity() == 0) atom(t.name(), t.pos());
      for (const Term& a : t.args()) pending.push_back(a);
    }
  }

  static bool control(Symbol name, size_t arity) {
    return (arity == 2 && (name == sym::comma || name == sym::semicolon)) || (arity == 1 && name == sym::naf);
  }
  // findall/3 of the evaluator, whose second argument is a goal: unless
  // the program defines findall/3 itself.
  bool collects(Symbol name, size_t arity) const {
    if (name != sym::findall || arity != 3) return false;
    const ClauseList* c = ctx_.clauses.find(name, arity);
    return !c || c->empty();
  }

  // A goal that is no control construct: a call of a user predicate or a
  // built-in, or a constraint for MiniZinc. `args` gives its arguments.
  template <class Args>
  void goal(Symbol name, size_t arity, const SourcePosition& pos, Args&& args) {
    if (const ClauseList* c = ctx_.clauses.find(name, arity); c && !c->empty()) return;
    // The atoms of a constraint, an equation or a comparison, or a solve
    // or search item, reach the model as they are.
    Builtin b = find_builtin(name, arity);
    if (b == Builtin::none || b == Builtin::unify || b == Builtin::lt || b == Builtin::le || b == Builtin::gt ||
        b == Builtin::ge || b == Builtin::minimize || b == Builtin::maximize || b == Builtin::int_search)
      args([&](Symbol atom, const SourcePosition& at) {
        std::string_view text = symbol_name(atom);
        if (minizinc_keyword(text) && !ctx_.declarations.find(atom) && !ctx_.constants.find(atom) &&
            keywords_.insert(atom).second)
          warn_keyword(ctx_, at, text, "a value");
      });
    if (b != Builtin::none || is_zinc_operator(name, arity)) return;
    if (arity == 0 && ctx_.declarations.find(name)) return;  // a Boolean model variable
    std::string_view text = symbol_name(name);
    std::string key = name_arity(text, arity);
    if (arity == 0 && minizinc_keyword(text) && warned_.insert(key).second)
      warn_keyword(ctx_, pos, text, "a constraint");
    if (!warned_.insert(key).second) return;
    std::string constraint(1, '`');
    constraint.append(key).append("' is passed to MiniZinc as a constraint");
    if (std::optional<std::string> hint = goal_habit(text, arity)) {
      ctx_.diagnostics.warning(Warning::prolog_habit, pos, constraint + "; " + *hint);
      return;
    }
    if (!known_.complete || known_.has(text, arity)) return;
    std::string message = constraint + ", but no predicate or function of that name and arity is defined";
    if (std::optional<std::string> s = suggestion(text, arity, user_, known_))
      message += "; did you mean `" + *s + "'?";
    ctx_.diagnostics.warning(Warning::unknown_constraint, pos, message);
  }

  Context& ctx_;
  KnownNames known_;
  std::vector<Predicate> user_;
  std::unordered_set<std::string> user_keys_;
  std::unordered_set<std::string> warned_;
  std::unordered_set<Symbol> keywords_;
};

}  // namespace

void check_program(Context& ctx, const std::vector<ProgramItem>& items, bool tree_flag) {
  // The decision trees of -t are one per directive by design.
  if (!tree_flag) {
    const ProgramItem* first = nullptr;
    for (const ProgramItem& item : items) {
      if (item.kind != ProgramItem::Kind::Directive) continue;
      if (!first) {
        first = &item;
        continue;
      }
      ctx.diagnostics.warning(Warning::several_directives, item.pos,
                              "a second directive: each directive writes a solve item of its own, and MiniZinc "
                              "accepts only one",
                              {Note{first->pos, "the first directive is here"}});
      break;
    }
  }

  for (size_t i = 0; i < items.size(); ++i) {
    const ProgramItem& item = items[i];
    if (item.kind == ProgramItem::Kind::Declaration) {
      SyntaxTerm name = expect_colon(item.term).second;
      if (minizinc_keyword(symbol_name(expect_ident(name))))
        warn_keyword(ctx, name->pos, symbol_name(name->name), "a variable");
    }
    if (item.kind != ProgramItem::Kind::MiniZinc) continue;
    if (item.constant) {
      std::string_view name = std::string_view(item.text).substr(0, item.text.find(' '));
      if (minizinc_keyword(name)) warn_keyword(ctx, item.pos, name, "a constant");
      continue;
    }
    if (!included_file(item.text).empty()) continue;
    record_parameters(ctx, item);
    // MiniZinc items begin with a word; one that begins with a digit is
    // the rest of a number whose "." the reader took for the end of the
    // item before it (brimsel reads no float literals).
    if (!item.text.empty() && item.text[0] >= '0' && item.text[0] <= '9') {
      // At that "." when the item before is a directive, whose position
      // ends there; else at the passage (its last character).
      SourcePosition at = item.pos;
      if (i > 0 && items[i - 1].kind == ProgramItem::Kind::Directive) {
        Point end = items[i - 1].pos.end();
        at = SourcePosition(items[i - 1].pos.file_number(), Point{end.line, end.column - 1}, end);
      }
      ctx.diagnostics.warning(Warning::split_float, at,
                              "this `.' ended the item, and the digits after it became a MiniZinc passage: "
                              "brimsel reads no float literal such as `2.5'; write a fraction such as `5 / 2'");
    }
  }

  GoalChecks goals(ctx, items);
  for (const ProgramItem& item : items)
    if ((item.kind == ProgramItem::Kind::Clause || item.kind == ProgramItem::Kind::Directive) && item.term)
      goals.walk(item.term);
}

}  // namespace brimsel
