#include "reader/small_vector.h"

#include <gtest/gtest.h>

#include <string>

namespace brimsel {
namespace {

// Counts live objects, so that a missed or doubled destruction shows.
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  ~Counted() { --live; }
};

TEST(SmallVector, ConstructsOnlyWhatIsPushedAndKeepsOrderPastTheInlineRoom) {
  {
    SmallVector<Counted, 2> v;
    EXPECT_EQ(Counted::live, 0);
    for (int i = 0; i < 9; ++i) v.push_back(Counted("element " + std::to_string(i)));
    EXPECT_EQ(Counted::live, 9);
    v.pop_back();
    EXPECT_EQ(Counted::live, 8);
    ASSERT_EQ(v.size(), 8u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].text, "element " + std::to_string(i));
    EXPECT_EQ(v.back().text, "element 7");
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace brimsel
