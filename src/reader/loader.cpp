#include "reader/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "support/internal_error.h"

namespace brimsel {

namespace {

using K = Token::Kind;

struct OpenedFile {
  std::string text;
  std::string identity;  // canonical path, to recognise a file already being read
  FileIdentity file{};   // device and inode, for a regular file
};

// Reads a whole file, or `most` bytes and one more when it is longer (a
// device such as /dev/zero never ends); on failure returns the system's
// message naming it. The input file "-" is standard input.
std::optional<OpenedFile> read_file(const std::string& name, std::string& message, uint64_t most,
                                    bool standard_input = false) {
  errno = 0;
  FILE* f = standard_input ? stdin : std::fopen(name.c_str(), "r");
  if (!f) {
    message = name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  OpenedFile out;
  // A regular file's size is known: its text is read into room made once
  // instead of a buffer doubled (and copied) along the way. Text is read
  // straight into the string, in blocks, with no buffer on the stack.
  constexpr size_t block = size_t{1} << 16;
  struct stat info;
  size_t expected = 0;
  if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode)) {
    out.file = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), {}};
    if (info.st_size > 0) expected = static_cast<size_t>(std::min<uint64_t>(info.st_size, most));
  }
  out.text.reserve(expected + 1);
  for (;;) {
    size_t used = out.text.size();
    if (used > most) break;
    if (out.text.capacity() - used < block / 4)
      out.text.reserve(std::min<uint64_t>(std::max(used * 2, used + block), most + 1));
    size_t room = std::min<uint64_t>(out.text.capacity() - used, most + 1 - used);
    out.text.resize(used + room);
    size_t n = std::fread(out.text.data() + used, 1, room, f);
    out.text.resize(used + n);
    if (n < room) break;
  }
  bool failed = std::ferror(f);
  int err = errno;
  if (!standard_input) std::fclose(f);
  if (failed) {
    message = name + ": " + std::strerror(err ? err : EIO);
    return std::nullopt;
  }
  if (standard_input) {
    out.identity = name;
    return out;
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(name, ec);
  out.identity = ec ? name : canonical.string();
  return out;
}

std::string too_much_text() {
  return "the program text exceeds " + std::to_string(LoadTotals::most_text >> 20) +
         " MiB in all (a file that never ends, such as a device?)";
}

bool ends_with_plz(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  // The cast matters because tolower is undefined for negative char values other than EOF. Case is
  // ignored, so `A.PLZ` matches too.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".plz";
}

class Loader {
 public:
  Loader(const SearchSettings& search, ConstantTable& constants, std::vector<FileIdentity>* read, LoadTotals& totals,
         const Shortcuts& shortcuts)
      : search_(search), constants_(constants), shortcuts_(shortcuts), read_(read), totals_(totals) {}

  /// The bytes the next file may hold.
  uint64_t text_left() const { return LoadTotals::most_text - totals_.text; }

  void parse_file(const std::string& name, OpenedFile file, std::vector<ProgramItem>& items) {
    totals_.text += file.text.size();
    if (read_ && file.file.inode != 0) read_->push_back(FileIdentity{file.file.device, file.file.inode, name});
    open_.push_back(file.identity);
    names_.push_back(name);
    LexerState lexer(std::move(file.text), intern_file_name(name));
    OperatorTable table = create_op_table();
    for (;;) {
      std::optional<ProgramItem> item = parse_entry(table, lexer);
      if (!item) break;
      if (++totals_.items > LoadTotals::most_items)
        error_at(lexer.position(), "the program has more than " + std::to_string(LoadTotals::most_items) +
                                       " items (clauses, directives, declarations and passages) in all");
      if (item->kind == ProgramItem::Kind::Include) {
        include(*item, items);
      } else if (!std::exchange(overridden_, false)) {
        items.push_back(std::move(*item));
      }
    }
    open_.pop_back();
    names_.pop_back();
  }

 private:
  std::optional<ProgramItem> parse_entry(const OperatorTable& table, LexerState& lexer) {
    Token first = lexer.main();
    SourcePosition pos = lexer.position();
    ProgramItem item;
    item.pos = pos;
    switch (first.kind) {
      case K::Eof: return std::nullopt;
      case K::NameDot:
        item.kind = ProgramItem::Kind::Clause;
        item.name = intern(first.text);
        item.term = term_true(pos);
        return item;
      case K::NameNeck: {
        ParsedTerm body = parse_term(table, lexer);
        check_dot(body.lookahead);
        item.kind = ProgramItem::Kind::Clause;
        item.name = intern(first.text);
        item.term = body.term;
        return item;
      }
      case K::NameParen: {
        ParsedList args = parse_term_list(table, lexer);
        check_par_close(args.lookahead);
        item.kind = ProgramItem::Kind::Clause;
        item.name = intern(first.text);
        item.args = std::move(args.terms);
        Token next = lexer.term();
        SourcePosition next_pos = lexer.position();
        if (next.is_name(".")) {
          item.term = term_true(next_pos);
        } else if (next.is_name(":-")) {
          ParsedTerm body = parse_term(table, lexer);
          check_dot(body.lookahead);
          item.term = body.term;
        } else {
          error_at(next_pos, "Clause body expected");
        }
        return item;
      }
      case K::NameEquals: {
        Token value = lexer.term();
        if (value.kind != K::Integer) error_at(lexer.position(), "Integer value expected");
        Token semi = lexer.term();
        if (!semi.is_name(";")) error_at(lexer.position(), "`;' expected");
        // A constant set on the command line keeps its value, and the
        // model assigns it once, where the command line put it.
        overridden_ = !constants_.add(intern(first.text), value.value);
        item.kind = ProgramItem::Kind::MiniZinc;
        item.constant = true;
        item.text = std::string(first.text) + " = " + std::to_string(value.value) + ";";
        return item;
      }
      case K::Name:
        if (first.text == ":-") {
          item.kind = ProgramItem::Kind::Directive;
          if (!directives_ || directives_->nodes() >= directive_arena_nodes)
            directives_ = std::make_shared<SyntaxArena>();
          item.arena = directives_;
          SyntaxArena::Scope scope(*item.arena);
          ParsedTerm goal = parse_goal(table, lexer, shortcuts_);
          check_dot(goal.lookahead);
          item.term = goal.term;
          item.pos = SourcePosition(pos.file_number(), pos.start(), goal.lookahead.pos.end());
          return item;
        } else {
          // "var" or "array": the keyword is the declaration's first token.
          ParsedTerm decl = parse_left_term(table, lexer, true, first, pos);
          if (!decl.lookahead.token.is_name(";")) error_at(decl.lookahead.pos, "`;' expected");
          item.kind = ProgramItem::Kind::Declaration;
          item.term = decl.term;
          return item;
        }
      case K::MiniZincText:
        item.kind = ProgramItem::Kind::MiniZinc;
        item.text = lexer.take_passage();
        return item;
      case K::IncludeFile:
        // The system would read the name only up to the NUL byte: a file
        // other than the one named, and with no regard to its extension.
        if (first.text.find('\0') != std::string_view::npos)
          error_at(pos, "the name of an included file contains a NUL byte");
        if (ends_with_plz(first.text)) {
          item.kind = ProgramItem::Kind::Include;
          item.text = lexer.take_passage();
        } else {
          item.kind = ProgramItem::Kind::MiniZinc;
          item.text = "include \"" + std::string(first.text) + "\";";
        }
        return item;
      default:
        internal_error("no program item begins with a token of kind " + std::to_string(static_cast<int>(first.kind)));
    }
  }

  void include(const ProgramItem& inc, std::vector<ProgramItem>& items) {
    std::string first_message;
    std::string found = inc.text;
    if (++totals_.files > LoadTotals::most_files)
      error_at(inc.pos, "more than " + std::to_string(LoadTotals::most_files) +
                            " files included in all (files that include each other over and over?)");
    std::optional<OpenedFile> file = read_file(inc.text, first_message, text_left());
    std::string ignored;
    for (size_t d = 0; !file && d < search_.search_path.size(); ++d) {
      for (size_t p = 0; !file && p < search_.prefix_list.size(); ++p) {
        const std::string& prefix = search_.prefix_list[p];
        found = prefix == "." ? join_path(search_.search_path[d], inc.text)
                              : join_path(join_path(search_.search_path[d], prefix), inc.text);
        file = read_file(found, ignored, text_left());
      }
    }
    // Found nowhere else, a relative name is looked for beside the file
    // that includes it, so a program and its parts can be moved together.
    if (!file && !inc.text.empty() && inc.text.front() != '/' && !names_.empty()) {
      std::string dir = std::filesystem::path(names_.back()).parent_path().string();
      if (!dir.empty() && names_.back() != standard_input_name) {
        found = join_path(dir, inc.text);
        file = read_file(found, ignored, text_left());
      }
    }
    if (!file) error_at(inc.pos, first_message);
    for (const std::string& open : open_) {
      if (open == file->identity) error_at(inc.pos, "file `" + found + "' includes itself");
    }
    if (open_.size() >= max_include_depth) error_at(inc.pos, "includes nested too deeply");
    if (file->text.size() > text_left()) error_at(inc.pos, "`" + found + "': " + too_much_text());
    parse_file(found, std::move(*file), items);
  }

  static constexpr size_t max_include_depth = 256;
  // Goals of directives go to an arena of their own, which each directive
  // parsed into it holds, so that it is let go once the last of them has
  // run. Consecutive directives share one until it holds this many nodes
  // (some 14 MB): a program of many small directives does not pay
  // for an arena each, and a large goal is not kept for those after it.
  static constexpr size_t directive_arena_nodes = size_t{1} << 18;
  std::shared_ptr<SyntaxArena> directives_;
  const SearchSettings& search_;
  ConstantTable& constants_;
  const Shortcuts& shortcuts_;
  std::vector<std::string> open_;    // files being read, outermost first
  std::vector<std::string> names_;   // their names as they were opened
  std::vector<FileIdentity>* read_;  // where the files read are recorded, if anywhere
  LoadTotals& totals_;
  bool overridden_ = false;  // the item just read defined a constant of the command line
};

}  // namespace

std::string join_path(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/') return left + right;
  return left + "/" + right;
}

std::vector<ProgramItem> load_file(const std::string& name, const SearchSettings& search, ConstantTable& constants,
                                   std::vector<FileIdentity>* read, LoadTotals* totals, const Shortcuts& shortcuts) {
  LoadTotals own;
  LoadTotals& counted = totals ? *totals : own;
  std::string message;
  bool standard_input = name == "-";
  const std::string& shown = standard_input ? standard_input_name : name;
  uint64_t left = LoadTotals::most_text - counted.text;
  std::optional<OpenedFile> file = read_file(shown, message, left, standard_input);
  if (!file) fail(message);
  if (file->text.size() > left) fail(shown + ": " + too_much_text());
  std::vector<ProgramItem> items;
  Loader(search, constants, read, counted, shortcuts).parse_file(shown, std::move(*file), items);
  return items;
}

void ClauseDatabase::asserta(Symbol name, std::vector<SyntaxTerm> head, SyntaxTerm body, const SourcePosition& pos) {
  size_t arity = head.size();
  auto [it, added] = clauses_.try_emplace(Key{name, arity});
  it->second.push_front(Clause{std::move(head), body, pos, received_++});
  if (!added) return;
  it->second.number_ = static_cast<uint32_t>(index_.size());
  // Map nodes stay where they are, so the index can point at the list.
  if (name >= by_name_.size()) by_name_.resize(size_t{name} + 1, 0);
  index_.push_back(IndexEntry{arity, &it->second, by_name_[name]});
  by_name_[name] = static_cast<uint32_t>(index_.size());
}

std::pair<SyntaxTerm, SyntaxTerm> expect_colon(SyntaxTerm t) {
  if (t->kind != SyntaxNode::Kind::Compound || t->name != sym::colon || t->args.size() != 2)
    error_at(t->pos, "declaration of the shape `type: var' expected");
  return {t->args[0], t->args[1]};
}

Symbol expect_ident(SyntaxTerm t) {
  if (!syntax::is_atom(t)) error_at(t->pos, "identifier expected");
  return t->name;
}

}  // namespace brimsel
