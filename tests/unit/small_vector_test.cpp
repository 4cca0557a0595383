#include "support/chunked_stack.h"
#include "support/small_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Three words: a chunk holds a number of them that is no power of two.
struct Triple {
  uint64_t a, b, c;
};

TEST(ChunkedStack, KeepsOrderAndAddressesAcrossChunksAndReusesThemAfterClear) {
  ChunkedStack<Triple> s;
  constexpr uint64_t n = 5000;  // several chunks of 682 elements
  for (uint64_t i = 0; i < n; ++i) s.push_back(Triple{i, i * 3, ~i});
  const Triple* first = &s[0];
  const Triple* last = &s[n - 1];
  ASSERT_EQ(s.size(), n);
  for (uint64_t i = 0; i < n; ++i) {
    ASSERT_EQ(s[i].a, i);
    ASSERT_EQ(s[i].c, ~i);
  }
  for (uint64_t i = n; i-- > n / 2;) {
    ASSERT_EQ(s.back().b, i * 3);
    s.pop_back();
  }
  EXPECT_EQ(s.size(), n / 2);
  EXPECT_EQ(&s[0], first);  // growing and shrinking never moved an element
  s.clear();
  EXPECT_TRUE(s.empty());
  for (uint64_t i = 0; i < n; ++i) s.push_back(Triple{i, 0, 0});
  EXPECT_EQ(&s[n - 1], last);  // the chunks are used again
  EXPECT_EQ(s[n - 1].a, n - 1);
}

TEST(ChunkedStack, DestroysWhatItHolds) {
  {
    ChunkedStack<Counted> s;
    for (int i = 0; i < 3000; ++i) s.push_back(Counted(std::to_string(i)));
    EXPECT_EQ(Counted::live, 3000);
    EXPECT_EQ(s[2999].text, "2999");
    s.pop_back();
    EXPECT_EQ(Counted::live, 2999);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(SmallChunkedStack, KeepsOrderFromItsOwnRoomIntoChunks) {
  // Sizes around the room in place and around the first chunk boundary.
  for (uint64_t n : {0u, 1u, 4u, 5u, 6u, 682u + 4u, 682u + 5u, 5000u}) {
    SmallChunkedStack<Triple, 5> s;
    for (uint64_t i = 0; i < n; ++i) s.push_back(Triple{i, i * 3, ~i});
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.empty(), n == 0);
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(s[i].a, i) << "of " << n;
      ASSERT_EQ(s[i].c, ~i) << "of " << n;
    }
  }
}

}  // namespace
}  // namespace brimsel
