// Unit tests of program items and file loading.
//
// Every test runs in a fresh temporary directory that is also the working
// directory, so that file names stay short and relative, exactly as a user
// would write them; the directory is removed afterwards. Items are compared
// through `render_item` (reader_support.h): kind, payload and the position
// of the body, goal or declaration, with its file name.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reader_support.h"

namespace brimsel {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh instance, so the search settings and the constant table start anew for a
// test but are shared by all `load` calls within it. Tests change `search_` directly before
// loading.
class LoaderTest : public ReaderFixture<> {
 protected:
  void SetUp() override {
    // Saved before anything can fail, because TearDown runs even after a fatal failure in SetUp
    // and needs a directory to go back to.
    old_cwd_ = fs::current_path();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer that lives on after
    // the call, and `dir_` is then taken from that same string.
    std::string tmpl = (fs::temp_directory_path() / "brimsel-loader-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The working directory belongs to the whole process, so two of these tests cannot run on
    // different threads of one process.
    fs::current_path(dir_);
    // With "." as the one prefix, a search directory is tried just as itself; tests that set
    // `search_path` alone rely on this.
    search_.prefix_list = {"."};
  }

  void TearDown() override {
    // Leave the temporary directory before deleting it, so that the process is not left with a
    // working directory that no longer exists.
    fs::current_path(old_cwd_);
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of TearDown; the
    // code is ignored on purpose, as cleanup is not what is tested.
    fs::remove_all(dir_, ec);
  }

  // Replaces a file that already exists, which several tests use to change an included file
  // between two loads.
  void write(const std::string& name, const std::string& text) {
    fs::path p(name);
    // A bare name such as "main.plz" has an empty parent path, and there is no directory to create
    // for it.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // loader sees the complete text.
    std::ofstream(p, std::ios::binary) << text;
  }

  // Passes the fixture's own `constants_`, which is not cleared between calls: a second load adds
  // to what the first one recorded. Errors leave as exceptions; use `load_or_error` to compare
  // them as text.
  std::vector<std::string> load(const std::string& name) {
    std::vector<std::string> out;
    for (const ProgramItem& item : load_file(name, search_, constants_)) out.push_back(render_item(item));
    return out;
  }

  /// The items of a file, or its error as "error FILE:POS: message" or
  /// "failure message".
  std::vector<std::string> load_or_error(const std::string& name) {
    try {
      return load(name);
    } catch (const SourceError& e) {
      return {cat("error ", format_error(e))};
    } catch (const Failure& f) {
      return {cat("failure ", f.message)};
    }
  }

  // Turns the table's null pointer into an empty optional, so that a constant that was never
  // defined differs from one defined as 0.
  std::optional<int64_t> constant(std::string_view name) const {
    const int64_t* v = constants_.find(intern(name));
    if (!v) return std::nullopt;
    return *v;
  }

  fs::path old_cwd_;
  fs::path dir_;
  SearchSettings search_;
  ConstantTable constants_;
};

using Items = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Item kinds, one file.

class LoaderItems : public LoaderTest, public ::testing::WithParamInterface<ReaderCase> {};

// Items and errors go through the same body, since an error arrives as a one-element list. A file
// without items joins to the empty string, which is what the first case expects.
TEST_P(LoaderItems, OneFile) {
  write("main.plz", GetParam().source);
  Items got = load_or_error("main.plz");
  std::string joined;
  for (const std::string& s : got) joined += (joined.empty() ? "" : " | ") + s;
  EXPECT_EQ(joined, GetParam().expected);
}

// Positions are line.column from 1 with the end column excluded. A body that is an operator term
// is placed at its operator: in ":- p, q." the comma is column 5, hence 1.5-6. MiniZinc items
// carry no position and are rebuilt from tokens, so spacing is normalised, "n=007;" becomes "n =
// 7;", and a line break inside a string vanishes. Includes whose name lacks the ".plz" suffix,
// even "plz" alone, are passed on as text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LoaderItems,
    ::testing::Values(ReaderCase{"", ""},
                      // A fact's body "true" sits at the first token, or at the dot after
                      // the head's arguments.
                      ReaderCase{"p.", "clause p :- true@main.plz:1.1-3"},
                      ReaderCase{"p .", "clause p :- true@main.plz:1.1-4"},
                      ReaderCase{"p :- q.", "clause p :- q@main.plz:1.6-7"},
                      ReaderCase{"p(X).", "clause p(X) :- true@main.plz:1.5-6"},
                      ReaderCase{"p(X) .", "clause p(X) :- true@main.plz:1.6-7"},
                      ReaderCase{"p(X, f(Y)) :- q(X), r.", "clause p(X,f(Y)) :- ','(q(X),r)@main.plz:1.19-20"},
                      ReaderCase{"p([H|T], 3) :-\n  q.", "clause p('.'(H,T),3) :- q@main.plz:2.3-4"},
                      ReaderCase{"<=(X, Y) :- X < Y.", "clause <=(X,Y) :- '<'(X,Y)@main.plz:1.15-16"},
                      ReaderCase{":- p, q.", "directive ','(p,q)@main.plz:1.5-6"},
                      ReaderCase{":- X = 1..3.", "directive '='(X,'..'(1,3))@main.plz:1.6-7"},
                      ReaderCase{"var 1..3: x;", "declaration ':'(var('..'(1,3)),x)@main.plz:1.9-10"},
                      ReaderCase{"array[1..3] of var 0..1: q;",
                                 "declaration ':'(of('[]'(array,'..'(1,3)),var('..'(0,1))),q)@main.plz:1.24-25"},
                      ReaderCase{"var bool: b;", "declaration ':'(var(bool),b)@main.plz:1.9-10"},
                      ReaderCase{"constraint x > 0;", "minizinc «constraint x > 0;»"},
                      ReaderCase{"X = 1.", "minizinc «X = 1.»"}, ReaderCase{"foo\n.", "minizinc «foo.»"},
                      ReaderCase{"n = 10;", "minizinc «n = 10;»"}, ReaderCase{"n=007;", "minizinc «n = 7;»"},
                      ReaderCase{"n = 10\n ;", "minizinc «n = 10;»"}, ReaderCase{"== 3;", "minizinc «= = 3;»"},
                      ReaderCase{"include \"globals.mzn\";", "minizinc «include \"globals.mzn\";»"},
                      ReaderCase{"include \"a\nb.mzn\";", "minizinc «include \"ab.mzn\";»"},
                      ReaderCase{"include \"lib.pl\";", "minizinc «include \"lib.pl\";»"},
                      ReaderCase{"include \"plz\";", "minizinc «include \"plz\";»"},
                      ReaderCase{"p :- q. % done\n", "clause p :- q@main.plz:1.6-7"},
                      // The first rule needs only ":-" after the name; the term rule glues
                      // symbol characters into one name.
                      ReaderCase{"p:-\\+q.", "clause p :- '\\+'(q)@main.plz:1.4-6"},
                      ReaderCase{":-\\+ a.", "directive '\\+'(a)@main.plz:1.3-5"},
                      ReaderCase{"p. q :- r. :- s. n = 1; solve satisfy; var 0..1: b;",
                                 "clause p :- true@main.plz:1.1-3 | clause q :- r@main.plz:1.9-10 | "
                                 "directive s@main.plz:1.15-16 | minizinc «n = 1;» | minizinc «solve satisfy;» | "
                                 "declaration ':'(var('..'(0,1)),b)@main.plz:1.48-49"}));

// A tab counts as one column: in "\n\tp(X) q." the q is at 2.7. End of file is a single column
// just past the text, so the nine characters of "p(X) :- q" give 1.10. In "p(X):-\\+q(X)." the
// four symbol characters form one token, 1.5-9, which is not ":-". In "p :- q, !." the final dot
// does not end the clause, so the file ends first. The "failure" cases have no position;
// 1073741824 is 2 to the power 30.
INSTANTIATE_TEST_SUITE_P(
    Errors, LoaderItems,
    ::testing::Values(ReaderCase{"p(X) q.", "error main.plz:1.6-7: Clause body expected"},
                      ReaderCase{"p(X) , q.", "error main.plz:1.6-7: Clause body expected"},
                      ReaderCase{"p(X) = q.", "error main.plz:1.6-7: Clause body expected"},
                      ReaderCase{"p(X):-\\+q(X).", "error main.plz:1.5-9: Clause body expected"},
                      ReaderCase{"\n\tp(X) q.", "error main.plz:2.7-8: Clause body expected"},
                      ReaderCase{"p(X) :- q", "error main.plz:1.10: end of file before final dot"},
                      ReaderCase{"p(X)", "error main.plz:1.5: end of file before final dot"},
                      ReaderCase{"p :- q, !.", "error main.plz:1.11: end of file before final dot"},
                      ReaderCase{"p :- q)", "error main.plz:1.7-8: Clause should end with a dot"},
                      ReaderCase{"p(X] :- q.", "error main.plz:1.4-5: `)' expected"},
                      ReaderCase{"p() :- q.", "error main.plz:1.3-4: Left symbol expected"},
                      ReaderCase{":- p", "error main.plz:1.5: end of file before final dot"},
                      ReaderCase{":- p)", "error main.plz:1.5-6: Clause should end with a dot"},
                      ReaderCase{"n = 10.", "error main.plz:1.7-8: `;' expected"},
                      ReaderCase{"n = -1;", "error main.plz:1.5-6: Integer value expected"},
                      ReaderCase{"n = m;", "error main.plz:1.5-6: Integer value expected"},
                      ReaderCase{"n = \"s\";", "error main.plz:1.7-8: Integer value expected"},
                      ReaderCase{"n = (3);", "error main.plz:1.5-6: Integer value expected"},
                      ReaderCase{"a == b;", "error main.plz:1.4-5: Integer value expected"},
                      ReaderCase{"a =.. b;", "error main.plz:1.4-6: Integer value expected"},
                      ReaderCase{"n = 3 + 1;", "error main.plz:1.7-8: `;' expected"},
                      ReaderCase{"n = 10", "error main.plz:1.7: end of file before final dot"},
                      ReaderCase{"n =", "error main.plz:1.4: end of file before final dot"},
                      ReaderCase{"n = 1073741824;", "failure int_of_string"},
                      ReaderCase{"var 1..3: x.", "error main.plz:1.12-13: `;' expected"},
                      ReaderCase{"var 1..3: x, y;", "error main.plz:1.12-13: `;' expected"},
                      ReaderCase{"var 1..3: x)", "error main.plz:1.12-13: `;' expected"},
                      ReaderCase{"var 1..3: x", "error main.plz:1.12: end of file before final dot"},
                      ReaderCase{"variable x;", "error main.plz:1.10-11: Operator expected"},
                      ReaderCase{"include \"x.plz\"", "failure lexing: empty token"},
                      ReaderCase{"p.\nq :- /* open", "error main.plz:2.13: end of file in comment"},
                      ReaderCase{"p :- X = 'a'.", "error main.plz:1.10-11: unknown Prolog character '"},
                      ReaderCase{"p.\nq(X) :-\n\tX is 1.", "error main.plz:3.4-6: Operator expected"}));

// ---------------------------------------------------------------------------
// Constants.

TEST_F(LoaderTest, ConstantsAreRecordedAndPassedOn) {
  // A definition has two effects: it stays in the output as a MiniZinc item, and its value enters
  // the constant table. All three definitions are passed on even though n appears twice. A clause
  // leaves no constant behind.
  write("main.plz", "n = 10;\nm=2;\nn = 3;\np.\n");
  EXPECT_EQ(load("main.plz"),
            (Items{"minizinc «n = 10;»", "minizinc «m = 2;»", "minizinc «n = 3;»", "clause p :- true@main.plz:4.1-3"}));
  EXPECT_EQ(constant("n"), 3);  // the last definition read
  EXPECT_EQ(constant("m"), 2);
  EXPECT_EQ(constant("p"), std::nullopt);
}

TEST_F(LoaderTest, ConstantsOfIncludedFilesAndLaterFilesShareTheTable) {
  write("lib.plz", "k = 5;\n");
  write("main.plz", "include \"lib.plz\";\nj = 1;\n");
  write("second.plz", "k = 7;\n");
  // The returned items are ignored; this test is about what the loads leave in `constants_`.
  load("main.plz");
  EXPECT_EQ(constant("k"), 5);
  EXPECT_EQ(constant("j"), 1);
  load("second.plz");
  EXPECT_EQ(constant("k"), 7);
}

TEST_F(LoaderTest, ConstantRecordedBeforeALaterError) {
  write("main.plz", "n = 4;\np(X) q.\n");
  EXPECT_EQ(load_or_error("main.plz"), Items{"error main.plz:2.6-7: Clause body expected"});
  EXPECT_EQ(constant("n"), 4);
}

TEST(ConstantTableTest, LastDefinitionWins) {
  ConstantTable t;
  // An unknown name gives a null pointer, so callers must test the result before reading through
  // it.
  EXPECT_EQ(t.find(intern("c")), nullptr);
  t.add(intern("c"), 1);
  t.add(intern("c"), 2);
  ASSERT_NE(t.find(intern("c")), nullptr);
  EXPECT_EQ(*t.find(intern("c")), 2);
}

// ---------------------------------------------------------------------------
// Input files.

TEST_F(LoaderTest, MissingInputFileIsTheSystemsMessage) {
  // There is no include statement to point at, so this is a Failure without a position, while a
  // missing include is a SourceError placed at the include.
  EXPECT_EQ(load_or_error("nofile.plz"), Items{"failure nofile.plz: No such file or directory"});
  EXPECT_EQ(load_or_error("sub/nofile.plz"), Items{"failure sub/nofile.plz: No such file or directory"});
}

TEST_F(LoaderTest, InputFileIsNotSearched) {
  write("d/only.plz", "p.\n");
  // A copy exists in a search directory, yet the load still fails: the search path applies to
  // includes, not to the file named by the caller.
  search_.search_path = {"d"};
  EXPECT_EQ(load_or_error("only.plz"), Items{"failure only.plz: No such file or directory"});
}

TEST_F(LoaderTest, PositionsNameTheFileAsGiven) {
  write("sub/a.plz", "p :- q.\n");
  // The name is carried into positions unchanged; the leading "./" in the second load is not
  // normalised away.
  EXPECT_EQ(load("sub/a.plz"), Items{"clause p :- q@sub/a.plz:1.6-7"});
  EXPECT_EQ(load("./sub/a.plz"), Items{"clause p :- q@./sub/a.plz:1.6-7"});
}

// ---------------------------------------------------------------------------
// Includes.

TEST_F(LoaderTest, IncludedItemsStandWhereTheIncludeStood) {
  write("lib.plz", "l1.\nl2 :- x.\n");
  write("main.plz", "a.\ninclude \"lib.plz\";\nb.\n");
  EXPECT_EQ(load("main.plz"), (Items{"clause a :- true@main.plz:1.1-3", "clause l1 :- true@lib.plz:1.1-4",
                                     "clause l2 :- x@lib.plz:2.7-8", "clause b :- true@main.plz:3.1-3"}));
}

TEST_F(LoaderTest, NestedIncludesAndRepeatedIncludes) {
  write("c.plz", "c.\n");
  write("b.plz", "b1.\ninclude \"c.plz\";\nb2.\n");
  // c.plz is reached twice, once through b.plz and once directly, and yields its clause both
  // times: nothing remembers files that were already finished.
  write("main.plz", "include \"b.plz\";\nm.\ninclude \"c.plz\";\n");
  EXPECT_EQ(load("main.plz"),
            (Items{"clause b1 :- true@b.plz:1.1-4", "clause c :- true@c.plz:1.1-3", "clause b2 :- true@b.plz:3.1-4",
                   "clause m :- true@main.plz:2.1-3", "clause c :- true@c.plz:1.1-3"}));
}

TEST_F(LoaderTest, SourceSuffixIgnoresLetterCase) {
  // The two names differ only in letter case, so the test needs a file system that tells them
  // apart; otherwise the second write would replace the first file.
  write("LIB.PLZ", "upper.\n");
  write("lib.Plz", "mixed.\n");
  write("main.plz", "include \"LIB.PLZ\";\ninclude \"lib.Plz\";\n");
  EXPECT_EQ(load("main.plz"), (Items{"clause upper :- true@LIB.PLZ:1.1-7", "clause mixed :- true@lib.Plz:1.1-7"}));
}

TEST_F(LoaderTest, IncludeBesideTheIncludingFileComesLast) {
  // sub/a.plz includes "b.plz": ./b.plz and the search path come first,
  // sub/b.plz after them; a file it includes is looked for beside it in turn.
  write("sub/a.plz", "include \"b.plz\";\n");
  // The position covers the closing quote and the semicolon, columns 15 and 16 of the include
  // line. From here on, each step adds a copy that ranks higher than the one found before.
  EXPECT_EQ(load_or_error("sub/a.plz"), Items{"error sub/a.plz:1.15-17: b.plz: No such file or directory"});
  write("sub/b.plz", "include \"c.plz\";\nbeside.\n");
  write("sub/c.plz", "deeper.\n");
  // c.plz is looked for beside sub/b.plz, the file that includes it, and its clause comes first
  // because the include precedes "beside."
  EXPECT_EQ(load("sub/a.plz"),
            (Items{"clause deeper :- true@sub/c.plz:1.1-8", "clause beside :- true@sub/b.plz:2.1-8"}));
  write("d/b.plz", "searched.\n");
  search_.search_path = {"d"};
  // The search directory is taken from the working directory, not from sub/, and it wins over the
  // copy in sub/.
  EXPECT_EQ(load("sub/a.plz"), Items{"clause searched :- true@d/b.plz:1.1-10"});
  write("b.plz", "here.\n");
  EXPECT_EQ(load("sub/a.plz"), Items{"clause here :- true@b.plz:1.1-6"});
}

// Where an include is found: the name as written first, then each
// directory of the search path in order, and in each directory every
// prefix in order ("." is the directory itself; -I d -O p gives the
// search path d and the prefixes p then ".").
struct SearchCase {
  // Becomes part of the test's name in GoogleTest, so it must be unique and consist of letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> search_path, prefixes;
  std::vector<std::string> present;  // the copies of the included file
  const char* found;                 // the one read
};

class IncludeSearch : public LoaderTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(IncludeSearch, FindsTheFirstCopyInSearchOrder) {
  const SearchCase& c = GetParam();
  search_.search_path = c.search_path;
  // Replaces the single "." that SetUp put there, so a case must list "." itself if the bare
  // directory is to be searched.
  search_.prefix_list = c.prefixes;
  write("main.plz", "include \"f.plz\";\n");
  // The copies have identical text, so the file name in the clause's position is what shows which
  // one was read.
  for (const std::string& f : c.present) write(f, "found.\n");
  EXPECT_EQ(load("main.plz"), Items{cat("clause found :- true@", c.found, ":1.1-7")});
}

// In "directories_outer" the candidates are, in order, f.plz, d1/p/f.plz, d1/f.plz, d2/p/f.plz and
// d2/f.plz. Those present are the third and the fourth, so d1/f.plz wins: a later prefix in an
// earlier directory beats the first prefix in a later directory.
INSTANTIATE_TEST_SUITE_P(
    Order, IncludeSearch,
    ::testing::Values(SearchCase{"second_directory", {"d1", "d2"}, {"."}, {"d2/f.plz"}, "d2/f.plz"},
                      SearchCase{"first_directory", {"d1", "d2"}, {"."}, {"d2/f.plz", "d1/f.plz"}, "d1/f.plz"},
                      SearchCase{"name_as_written", {"d1", "d2"}, {"."}, {"d2/f.plz", "d1/f.plz", "f.plz"}, "f.plz"},
                      SearchCase{"directory_itself", {"d"}, {"p", "."}, {"d/f.plz"}, "d/f.plz"},
                      SearchCase{"prefix_first", {"d"}, {"p", "."}, {"d/f.plz", "d/p/f.plz"}, "d/p/f.plz"},
                      SearchCase{"directories_outer", {"d1", "d2"}, {"p", "."}, {"d2/p/f.plz", "d1/f.plz"}, "d1/f.plz"},
                      SearchCase{"second_prefix", {"d"}, {"q", "p", "."}, {"d/p/f.plz"}, "d/p/f.plz"},
                      SearchCase{"first_prefix", {"d"}, {"q", "p", "."}, {"d/p/f.plz", "d/q/f.plz"}, "d/q/f.plz"}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

TEST_F(LoaderTest, SearchPathEntriesAreJoined) {
  write("main.plz", "include \"sub/f.plz\";\n");
  write("d/sub/f.plz", "f.\n");
  // A directory that does not exist is passed over, an empty entry stands for the name by itself,
  // and the trailing slash is not doubled in the reported path.
  search_.search_path = {"nowhere", "", "d/"};
  EXPECT_EQ(load("main.plz"), Items{"clause f :- true@d/sub/f.plz:1.1-3"});
}

TEST_F(LoaderTest, NestedIncludesAreSearchedTheSameWay) {
  write("main.plz", "include \"a.plz\";\n");
  write("lib/a.plz", "include \"b.plz\";\na.\n");
  write("lib/b.plz", "b.\n");
  search_.search_path = {"lib"};
  // The search path and the directory of the including file both lead to lib/b.plz here. Positions
  // show the path found, not the name written in the include.
  EXPECT_EQ(load("main.plz"), (Items{"clause b :- true@lib/b.plz:1.1-3", "clause a :- true@lib/a.plz:2.1-3"}));
}

TEST(JoinPath, Separators) {
  // Exactly one slash separates the parts; none is added when the directory already ends in one or
  // is empty, so an empty directory does not turn a relative name into an absolute one.
  EXPECT_EQ(join_path("d", "f.plz"), "d/f.plz");
  EXPECT_EQ(join_path("d/", "f.plz"), "d/f.plz");
  EXPECT_EQ(join_path("", "f.plz"), "f.plz");
  EXPECT_EQ(join_path("/abs/d", "p"), "/abs/d/p");
  EXPECT_EQ(join_path(join_path("d", "p"), "f.plz"), "d/p/f.plz");
}

TEST_F(LoaderTest, MissingIncludeIsReportedAtTheIncludeWithTheNameAsWritten) {
  write("main.plz", "p.\n  include \"missing.plz\";\nq.\n");
  search_.search_path = {"d", "e"};
  search_.prefix_list = {"p", "."};
  // One search directory exists without the file and the other does not exist at all; neither
  // shows up in the message, which keeps the name as written.
  fs::create_directories("d/p");
  SourceError e = expect_positioned_error([&] { load("main.plz"); });
  EXPECT_EQ(e.message, "missing.plz: No such file or directory");
  EXPECT_EQ(*e.pos.file(), "main.plz");
  // The include is indented by two spaces, which puts the closing quote in column 23 and the
  // semicolon in column 24.
  EXPECT_EQ(pos_text(e.pos), "2.23-25");
}

TEST_F(LoaderTest, MissingIncludeInsideAnIncludedFile) {
  write("main.plz", "include \"lib.plz\";\n");
  write("d/lib.plz", "x.\ninclude \"gone.plz\";\n");
  search_.search_path = {"d"};
  // The position names the path under which the including file was found, d/lib.plz, while the
  // message keeps the missing name as written.
  EXPECT_EQ(load_or_error("main.plz"), Items{"error d/lib.plz:2.18-20: gone.plz: No such file or directory"});
}

TEST_F(LoaderTest, IncludePositionSpansQuoteAndSemicolonAcrossLines) {
  write("main.plz", "include \"miss\ning.plz\";\n");
  EXPECT_EQ(load_or_error("main.plz"), Items{"error main.plz:2.8-10: missing.plz: No such file or directory"});
}

TEST_F(LoaderTest, ErrorsInsideIncludedFilesNameTheirPath) {
  write("d/lib.plz", "ok.\nq(X) r.\n");
  write("main.plz", "a.\ninclude \"lib.plz\";\n");
  search_.search_path = {"d"};
  EXPECT_EQ(load_or_error("main.plz"), Items{"error d/lib.plz:2.6-7: Clause body expected"});
  write("d/lib.plz", "ok :- q");
  EXPECT_EQ(load_or_error("main.plz"), Items{"error d/lib.plz:1.8: end of file before final dot"});
}

TEST_F(LoaderTest, IncludedFileWithoutFinalDotDoesNotRunIntoTheIncluder) {
  // Each file has its own lexer: the includer's text after the include does
  // not complete the included file's last clause.
  write("lib.plz", "p :- q");
  write("main.plz", "include \"lib.plz\";\n.\n");
  EXPECT_EQ(load_or_error("main.plz"), Items{"error lib.plz:1.7: end of file before final dot"});
}

TEST_F(LoaderTest, LongIncludeChainIsRead) {
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    // The last file has no include, which ends the chain. The others end with theirs, so a file is
    // still being read while all those after it are loaded, and the nesting goes 200 deep.
    std::string next = i + 1 < n ? cat("include \"f", i + 1, ".plz\";\n") : "";
    write(cat("f", i, ".plz"), cat("c", i, ".\n", next));
  }
  Items items = load("f0.plz");
  ASSERT_EQ(items.size(), static_cast<size_t>(n));
  EXPECT_EQ(items.front(), "clause c0 :- true@f0.plz:1.1-4");
  EXPECT_EQ(items.back(), "clause c199 :- true@f199.plz:1.1-6");
}

// ---------------------------------------------------------------------------
// Include cycles: the implementation refuses a file that is already being
// read, at the include that would read it again.

TEST_F(LoaderTest, FileIncludingItself) {
  write("a.plz", "p.\ninclude \"a.plz\";\n");
  // The position is that of the include, and the message names the file that would be read again.
  EXPECT_EQ(load_or_error("a.plz"), Items{"error a.plz:2.15-17: file `a.plz' includes itself"});
}

TEST_F(LoaderTest, FileIncludingItselfUnderAnotherName) {
  // The check has to see that "./a.plz" and "a.plz" are one file, so comparing the names as text
  // would not do.
  write("a.plz", "include \"./a.plz\";\n");
  EXPECT_EQ(load_or_error("a.plz"), Items{"error a.plz:1.17-19: file `./a.plz' includes itself"});
  write("d/s.plz", "include \"s.plz\";\n");
  search_.search_path = {"d"};
  // The include says "s.plz", but the message gives the path the search found.
  EXPECT_EQ(load_or_error("d/s.plz"), Items{"error d/s.plz:1.15-17: file `d/s.plz' includes itself"});
}

TEST_F(LoaderTest, MutualIncludes) {
  write("a.plz", "a.\ninclude \"b.plz\";\n");
  write("b.plz", "b.\n\n include \"a.plz\";\n");
  // The error stands in b.plz, whose include closes the circle, and names a.plz, which is still
  // being read at that moment.
  EXPECT_EQ(load_or_error("a.plz"), Items{"error b.plz:3.16-18: file `a.plz' includes itself"});
}

TEST_F(LoaderTest, ThreeFileCycleEntered) {
  write("main.plz", "include \"a.plz\";\n");
  write("a.plz", "include \"b.plz\";\n");
  write("b.plz", "include \"c.plz\";\n");
  write("c.plz", "include \"a.plz\";\n");
  // main.plz is not part of the circle, so the file named is a.plz, where the circle was entered,
  // and not the file the load began with.
  EXPECT_EQ(load_or_error("main.plz"), Items{"error c.plz:1.15-17: file `a.plz' includes itself"});
}

TEST_F(LoaderTest, SameFileTwiceIsNoCycle) {
  write("lib.plz", "l.\n");
  // By the second include the first reading of lib.plz has finished, so it is no longer among the
  // files being read. A check against all files ever seen would wrongly refuse this.
  write("a.plz", "include \"lib.plz\";\ninclude \"lib.plz\";\n");
  EXPECT_EQ(load("a.plz"), (Items{"clause l :- true@lib.plz:1.1-3", "clause l :- true@lib.plz:1.1-3"}));
}

// ---------------------------------------------------------------------------
// The clause database and the declaration helpers.

TEST(ClauseDatabaseTest, AssertaPutsInFrontPerNameAndArity) {
  // This test has no fixture, so it opens an arena scope itself before making terms. The arena is
  // declared first and so outlives the scope, the terms and the database.
  SyntaxArena arena;
  SyntaxArena::Scope scope(arena);
  SourcePosition p = empty_position();
  ClauseDatabase db;
  Symbol name = intern("p");
  EXPECT_EQ(db.find(name, 1), nullptr);
  // "second" is added before "first", so the expected list order is the reverse of the calls. The
  // third call has no arguments and must land in a separate list for arity 0.
  db.asserta(name, {syntax::make_atom(intern("second"), p)}, term_true(p));
  db.asserta(name, {syntax::make_atom(intern("first"), p)}, term_true(p));
  db.asserta(name, {}, syntax::make_atom(intern("body"), p));
  const ClauseList* one = db.find(intern("p"), 1);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ(render((*one)[0].head[0]), "first");
  EXPECT_EQ(render((*one)[1].head[0]), "second");
  EXPECT_EQ(render((*one)[0].body), "true");
  const ClauseList* zero = db.find(name, 0);
  ASSERT_NE(zero, nullptr);
  ASSERT_EQ(zero->size(), 1u);
  EXPECT_EQ(render(zero->front().body), "body");
  // An arity that was never added gives null, not an empty list, even though the name itself is
  // known.
  EXPECT_EQ(db.find(name, 2), nullptr);
  EXPECT_EQ(db.find(intern("q"), 1), nullptr);
}

class DeclarationHelpers : public ReaderFixture<> {
 protected:
  // Parses one term for the helpers below. The source must end in a dot, and the dot is kept apart
  // by a space because symbol characters run together: "=." would not read as the atom = followed
  // by a dot. The check on the lookahead token ensures that the term took all the text before the
  // dot.
  SyntaxTerm term(std::string_view source) {
    LexerState lexer{std::string(source), reader_test_file()};
    ParsedTerm parsed = parse_term(table_, lexer);
    check_dot(parsed.lookahead);
    return parsed.term;
  }
  OperatorTable table_ = create_op_table();
};

TEST_F(DeclarationHelpers, ExpectColon) {
  // A well-formed declaration is ':' with two arguments, and the helper hands them back as a pair.
  auto [type, name] = expect_colon(term("var 1..3: x ."));
  EXPECT_EQ(render(type), "var('..'(1,3))");
  EXPECT_EQ(render(name), "x");
  // ":(a)" and ":(a, b, c)" have the right name but the wrong number of arguments. The expected
  // positions follow the term's form: the closing parenthesis for "f(a, b)", the operator for "a =
  // b" and the closing quote for a string.
  for (const ReaderCase& c :
       {ReaderCase{"x .", "1.1-2"}, ReaderCase{"f(a, b) .", "1.7-8"}, ReaderCase{":(a) .", "1.4-5"},
        ReaderCase{":(a, b, c) .", "1.10-11"}, ReaderCase{"a = b .", "1.3-4"}, ReaderCase{"X .", "1.1-2"},
        ReaderCase{"3 .", "1.1-2"}, ReaderCase{"\"s\" .", "1.3-4"}}) {
    // Parsed outside the lambda, so that a parse error cannot pass for the error expected from the
    // helper.
    SyntaxTerm t = term(c.source);
    SourceError e = expect_positioned_error([&] { expect_colon(t); });
    EXPECT_EQ(e.message, "declaration of the shape `type: var' expected") << c.source;
    EXPECT_EQ(pos_text(e.pos), c.expected) << c.source;
  }
}

TEST_F(DeclarationHelpers, ExpectIdent) {
  EXPECT_EQ(symbol_name(expect_ident(term("abc ."))), "abc");
  // An identifier is any atom here, not just a word: the empty list and a lone operator are
  // accepted as well.
  EXPECT_EQ(symbol_name(expect_ident(term("[] ."))), "[]");
  EXPECT_EQ(symbol_name(expect_ident(term("= ."))), "=");
  for (const ReaderCase& c :
       {ReaderCase{"f(x) .", "1.4-5"}, ReaderCase{"X .", "1.1-2"}, ReaderCase{"12 .", "1.1-3"},
        ReaderCase{"\"s\" .", "1.3-4"}, ReaderCase{"A[1] .", "1.4-5"}, ReaderCase{"- x .", "1.1-2"}}) {
    SyntaxTerm t = term(c.source);
    SourceError e = expect_positioned_error([&] { expect_ident(t); });
    EXPECT_EQ(e.message, "identifier expected") << c.source;
    EXPECT_EQ(pos_text(e.pos), c.expected) << c.source;
  }
}

TEST_F(DeclarationHelpers, TermTrue) {
  SourcePosition p(reader_test_file(), {5, 2}, {5, 4});
  SyntaxTerm t = term_true(p);
  // The second argument makes `render` append the position, which shows that the term carries the
  // one passed in.
  EXPECT_EQ(render(t, true), "true@5.2-4");
  EXPECT_TRUE(syntax::is_atom(t));
}

// ---------------------------------------------------------------------------
// A large file through the loader.

TEST_F(LoaderTest, MillionElementListInAFile) {
  std::string text = "p([";
  const int n = 1000000;
  for (int i = 0; i < n; ++i) {
    if (i) text += ", ";
    text += std::to_string(i % 10);
  }
  text += "]).\nq.\n";
  write("big.plz", text);
  // Calls the loader directly, without `load`, so the huge clause is not rendered to text just to
  // be compared.
  std::vector<ProgramItem> items = load_file("big.plz", search_, constants_);
  // The size checks are fatal because the lines below index into these vectors.
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].args.size(), 1u);
  SyntaxTerm t = items[0].args[0];
  int count = 0;
  // A list is a chain of '.'(head, tail) cells. The loop follows the tail in `args[1]`, so its own
  // stack use does not grow with the length, and it stops at the closing [].
  while (t->kind == SyntaxNode::Kind::Compound && t->name == sym::dot) {
    ++count;
    t = t->args[1];
  }
  EXPECT_EQ(count, n);
  EXPECT_EQ(render(t), "[]");
  // The clause after the list shows that reading goes on normally and that the line count is still
  // right.
  EXPECT_EQ(render_item(items[1]), "clause q :- true@big.plz:2.1-3");
}

}  // namespace
}  // namespace brimsel
