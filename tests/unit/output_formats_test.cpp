// Text that leaves the compiler inside another language's strings: JSON
// diagnostics and the labels of DOT trees. No program text may end the
// string early or make the line invalid.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(
    Strings, DotEscapeTest,
    ::testing::Values(Escape{"x != y", "x != y"}, Escape{"say \"hi\"", "say \\\"hi\\\""},
                      // Graphviz reads \N as the node's name and &amp; as an entity.
                      Escape{"\\N &amp; \\", "\\\\N &amp;amp; \\\\"}, Escape{"a\nb\tc\x01", "a\\nb c "},
                      Escape{"\xe2\x88\xa7 \xe9", "\xe2\x88\xa7 \xef\xbf\xbd"}));

}  // namespace
}  // namespace brimsel
