// Text that leaves the compiler inside another language: JSON diagnostics,
// the labels of DOT trees and the rules for make. No program text or file
// name may end a string early or make a line mean something else.
#include <gtest/gtest.h>

#include "driver/side_outputs.h"
#include "evaluator/tree.h"
#include "reader/json_diagnostics.h"

namespace brimsel {
namespace {

struct Escape {
  const char* text;
  const char* escaped;
};

class JsonEscapeTest : public ::testing::TestWithParam<Escape> {};

TEST_P(JsonEscapeTest, KeepsTheStringWhole) { EXPECT_EQ(json_escaped(GetParam().text), GetParam().escaped); }

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonEscapeTest,
    ::testing::Values(Escape{"plain text", "plain text"}, Escape{"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
                      Escape{"tab\there\nline\r\x01\x1f\x7f", "tab\\there\\nline\\r\\u0001\\u001f\\u007f"},
                      Escape{"caf\xc3\xa9 \xe2\x88\xa7 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x88\xa7 \xf0\x9f\x99\x82"},
                      // A lone continuation byte, a sequence cut short, an overlong
                      // slash, a surrogate and a byte that starts nothing.
                      Escape{"a\x80z", "a\\ufffdz"}, Escape{"a\xc3", "a\\ufffd"}, Escape{"\xc0\xaf", "\\ufffd\\ufffd"},
                      Escape{"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"}, Escape{"\xff", "\\ufffd"}));

TEST(JsonFormat, WritesOneObjectPerDiagnosticAndNote) {
  std::string written;
  JsonFormat format([&](std::string_view s) { written += s; });
  format.set_error_kind("syntax error");
  SourcePosition at(intern_file_name("p.plz"), Point{3, 16}, Point{3, 18});
  format.write(Diagnostic{Severity::error, Warning::none, at, "Operator expected", {Note{std::nullopt, "why"}}, false});
  format.write(Diagnostic{Severity::error, Warning::none, empty_position(), "built", {}, false});
  EXPECT_EQ(written,
            "{\"type\": \"error\", \"what\": \"syntax error\", \"location\": {\"filename\": \"p.plz\", "
            "\"firstLine\": 3, \"firstColumn\": 16, \"lastLine\": 3, \"lastColumn\": 18}, \"message\": \"Operator "
            "expected\"}\n"
            "{\"type\": \"warning\", \"what\": \"note\", \"message\": \"why\"}\n"
            "{\"type\": \"error\", \"what\": \"error\", \"message\": \"built\"}\n");
}

class DotEscapeTest : public ::testing::TestWithParam<Escape> {};

TEST_P(DotEscapeTest, KeepsTheStringWhole) { EXPECT_EQ(dot_escaped(GetParam().text), GetParam().escaped); }

INSTANTIATE_TEST_SUITE_P(Strings, DotEscapeTest,
                         ::testing::Values(Escape{"x != y", "x != y"}, Escape{"say \"hi\"", "say \\\"hi\\\""},
                                           // Graphviz reads \N as the node's name and &amp; as an entity.
                                           Escape{"\\N &amp; \\", "\\\\N &amp;amp; \\\\"},
                                           Escape{"a\nb\tc\x01", "a\\nb c "},
                                           Escape{"\xe2\x88\xa7 \xe9", "\xe2\x88\xa7 \xef\xbf\xbd"}));

std::vector<FileIdentity> read_files(std::vector<std::string> names) {
  std::vector<FileIdentity> read;
  for (std::string& n : names) read.push_back(FileIdentity{1, read.size() + 1, std::move(n)});
  return read;
}

TEST(DependencyRule, QuotesNamesAndListsEachFileOnce) {
  DependencySettings settings;
  settings.phony_targets = true;
  // The inputs were read too; an included file read twice is named once,
  // and standard input is no file make could check.
  std::string rule = dependency_rule(settings, {"main.plz", "-"}, "out dir/m$.mzn",
                                     read_files({"main.plz", "<stdin>", "lib/a b.plz", "#x.plz", "lib/a b.plz"}));
  EXPECT_EQ(rule, "out\\ dir/m$$.mzn: main.plz lib/a\\ b.plz \\#x.plz\n\nlib/a\\ b.plz:\n\n\\#x.plz:\n");
}

TEST(DependencyRule, NamedTargetsAndLongLines) {
  DependencySettings settings;
  settings.targets = {"model.mzn", "all"};
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("include/part" + std::to_string(i) + ".plz");
  std::string rule = dependency_rule(settings, {}, "ignored.mzn", read_files(names));
  EXPECT_EQ(rule,
            "model.mzn all: include/part0.plz include/part1.plz include/part2.plz \\\n"
            " include/part3.plz include/part4.plz include/part5.plz include/part6.plz \\\n"
            " include/part7.plz\n");
  EXPECT_EQ(dependency_file_name(settings, "queens.mzn"), "queens.mzn.d");
  settings.file = "deps/q.d";
  EXPECT_EQ(dependency_file_name(settings, "queens.mzn"), "deps/q.d");
}

}  // namespace
}  // namespace brimsel
