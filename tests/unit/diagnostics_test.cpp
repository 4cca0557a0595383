#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "reader/diagnostics.h"

namespace brimsel {
namespace {

// The text a diagnostic prints with source lines, against a scratch file.
class SourceLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/diagnostics_testXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "p :-\tq(X),\n  r(\xc3\xa9t\xc3\xa9, X).\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    path_ = name;
    file_ = intern_file_name(path_);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  std::string shown(Point start, Point end) {
    std::string out;
    TextFormat format([&](std::string_view t) { out += t; }, TextFormat::Style{true, false});
    format.write(Diagnostic{Severity::warning, Warning::none, SourcePosition(file_, start, end), "m", {}, false});
    return out.substr(out.find('\n') + 1);
  }

  std::string path_;
  const std::string* file_ = nullptr;
};

struct Case {
  Point start, end;
  const char* shown;
};

TEST_F(SourceLines, CaretUnderTheSpan) {
  const Case cases[] = {
      // A tab before the span stays a tab, so that the caret lines up.
      {{1, 6}, {1, 11}, "    1 | p :-\tq(X),\n      |     \t^~~~~\n"},
      // A character of two bytes takes one column.
      {{2, 8}, {2, 10}, "    2 |   r(\xc3\xa9t\xc3\xa9, X).\n      |       ^\n"},
      // A span that goes on to another line is marked to the end of its first.
      {{1, 1}, {2, 3}, "    1 | p :-\tq(X),\n      | ^~~~~~~~~~\n"},
      // A line the file does not have shows nothing.
      {{9, 1}, {9, 2}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.start, c.end), c.shown) << c.start.line << "." << c.start.column;
}

TEST(Warnings, SilencedOrMadeErrors) {
  std::string out;
  Diagnostics d(std::make_unique<TextFormat>([&](std::string_view t) { out += t; }, TextFormat::Style{}));
  SourcePosition at(intern_file_name("a.plz"), {2, 3}, {2, 5});
  d.warning(Warning::several_directives, at, "w", {Note{at, "n"}});
  d.warning_once(Warning::domain_query, at, "once");
  d.warning_once(Warning::domain_query, at, "once");
  EXPECT_EQ(out, "a.plz:2.3-5: warning: w\na.plz:2.3-5: note: n\na.plz:2.3-5: warning: once\n");
  d.warnings = Diagnostics::WarningMode::silence;
  d.warning(Warning::several_directives, at, "w");
  EXPECT_EQ(d.warnings_reported(), 2u);
  d.warnings = Diagnostics::WarningMode::error;
  try {
    d.warning(Warning::several_directives, at, "w");
    FAIL() << "no error";
  } catch (const SourceError& e) {
    EXPECT_TRUE(e.from_warning);
    EXPECT_EQ(e.message, "w");
  }
}

}  // namespace
}  // namespace brimsel
