// Program items and file loading.
//
// A source file is a sequence of items, each recognised by its first token:
// clauses, directives, declarations, constant definitions, includes, and
// MiniZinc passages. Includes of ".plz" files are replaced by the included
// file's items where they stand; other includes pass to the model as
// MiniZinc text. A file that would include itself, directly or through
// others, is refused at the include.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/parser.h"

namespace brimsel {

struct ProgramItem {
  enum class Kind { MiniZinc, Include, Clause, Directive, Declaration };
  Kind kind;
  std::string text;              // MiniZinc: the passage; Include: the file name
  SourcePosition pos;            // where the item's first token stands; Directive: from ":-" to the final dot
  bool constant = false;         // MiniZinc: the passage a constant definition writes
  Symbol name = 0;               // Clause: predicate name
  std::vector<SyntaxTerm> args;  // Clause: head arguments
  SyntaxTerm term = nullptr;     // Clause: body; Directive: goal; Declaration: the declaration
  // Directive: the arena of its goal, which it may share with the
  // directives read before it. A goal is instantiated once, so its syntax
  // can go before it is evaluated; clauses stay in the run's arena.
  std::shared_ptr<SyntaxArena> arena;
};

/// Named integer constants; a name defined twice answers its last definition,
/// except that a constant set on the command line keeps its value.
/// Evaluation asks for every atom it meets, so the table is indexed by the
/// symbol itself (symbols are numbered densely, and constants are few).
class ConstantTable {
 public:
  /// Defines the constant; false, changing nothing, when the command line set it.
  bool add(Symbol name, int64_t value) {
    if (name >= slots_.size()) slots_.resize(size_t{name} + 1);
    if (slots_[name].fixed) return false;
    slots_[name] = Slot{true, false, value};
    return true;
  }
  /// Defines a constant of the command line, which later definitions leave alone.
  void add_fixed(Symbol name, int64_t value) {
    if (name >= slots_.size()) slots_.resize(size_t{name} + 1);
    slots_[name] = Slot{true, true, value};
  }
  const int64_t* find(Symbol name) const {
    if (name >= slots_.size() || !slots_[name].defined) return nullptr;
    return &slots_[name].value;
  }

 private:
  struct Slot {
    bool defined = false;
    bool fixed = false;
    int64_t value = 0;
  };
  std::vector<Slot> slots_;
};

struct SearchSettings {
  std::vector<std::string> search_path;  // directories tried for includes
  std::vector<std::string> prefix_list;  // sub-directories tried inside each; "." is none
};

/// A regular file the run read: its device and inode, and the name it was read by.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;
};

/// The name under which standard input appears in positions and messages.
inline const std::string standard_input_name = "<stdin>";

/// What the files of a run hold together, against the bounds that stop a
/// program which never ends (a device read as a file, includes that
/// multiply) long before memory runs out.
struct LoadTotals {
  static constexpr uint64_t most_text = uint64_t{1} << 30;  // bytes
  static constexpr uint64_t most_files = 100'000;           // included files
  static constexpr uint64_t most_items = 10'000'000;
  uint64_t text = 0;
  uint64_t files = 0;
  uint64_t items = 0;
};

/// Reads a file named on the command line ("-" is standard input, whose
/// includes are looked up from the working directory) and every file it
/// includes; each regular file read is added to `read` when it is given.
/// The bounds count in `totals` across the files of a run, or for this
/// file alone.
std::vector<ProgramItem> load_file(const std::string& name, const SearchSettings& search, ConstantTable& constants,
                                   std::vector<FileIdentity>* read = nullptr, LoadTotals* totals = nullptr,
                                   const Shortcuts& shortcuts = Shortcuts());

struct Clause {
  std::vector<SyntaxTerm> head;
  SyntaxTerm body;
  SourcePosition pos;   // where the clause begins
  uint32_t number = 0;  // from 0, in the order the database received the clauses
};

/// A predicate's clauses, first to last. Clauses are only ever put in
/// front, so they are stored last to first in one vector and read backwards.
class ClauseList {
 public:
  void push_front(Clause c) { reversed_.push_back(std::move(c)); }
  auto begin() const { return reversed_.rbegin(); }
  auto end() const { return reversed_.rend(); }
  size_t size() const { return reversed_.size(); }
  bool empty() const { return reversed_.empty(); }
  const Clause& operator[](size_t i) const { return reversed_[reversed_.size() - 1 - i]; }
  const Clause& front() const { return reversed_.back(); }
  /// The predicate's number: from 0, in the order the database received
  /// the predicates.
  uint32_t number() const { return number_; }

 private:
  friend class ClauseDatabase;
  std::vector<Clause> reversed_;
  uint32_t number_ = 0;
};

class ClauseDatabase {
 public:
  struct Key {
    Symbol name;
    size_t arity;
    bool operator==(const Key&) const = default;
  };

  /// Puts the clause in front of those stored under its name and arity.
  void asserta(Symbol name, std::vector<SyntaxTerm> head, SyntaxTerm body,
               const SourcePosition& pos = SourcePosition());
  /// Calls f(name, arity, clauses) for every predicate, in no set order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, list] : clauses_) f(key.name, key.arity, list);
  }
  /// How many predicates have clauses.
  size_t predicates() const { return index_.size(); }
  /// The predicate's clauses in order, or nullptr when it has none.
  const ClauseList* find(Symbol name, size_t arity) const {
    for (uint32_t i = name < by_name_.size() ? by_name_[name] : 0; i != 0; i = index_[i - 1].next)
      if (index_[i - 1].arity == arity) return index_[i - 1].list;
    return nullptr;
  }

 private:
  // Every call looks its predicate up, so lookups go through an index by
  // symbol (symbols are numbered densely): per name, a chain of its arities.
  struct IndexEntry {
    size_t arity;
    const ClauseList* list;
    uint32_t next;  // position + 1 of the name's next entry; 0 ends the chain
  };
  std::vector<uint32_t> by_name_;  // position + 1 of the name's first entry; 0 for none
  std::vector<IndexEntry> index_;

  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()((uint64_t{k.name} << 20) ^ k.arity); }
  };
  std::unordered_map<Key, ClauseList, KeyHash> clauses_;
  uint32_t received_ = 0;  // clauses, for their numbers
};

/// The two arguments of a declaration's ":"; "declaration of the shape..." otherwise.
std::pair<SyntaxTerm, SyntaxTerm> expect_colon(SyntaxTerm t);
/// The name of an atom; "identifier expected" otherwise.
Symbol expect_ident(SyntaxTerm t);

/// Joins two path parts with one separator; an empty left part adds nothing.
std::string join_path(const std::string& left, const std::string& right);

}  // namespace brimsel
