/*
 * Checks the box at the edges where inclusive bounds and 32-bit arithmetic go wrong: single
 * pixels, reversed bounds, the full int32 span and unreadable text. The table-driven tests copy
 * each case's box, change the copy and print the inputs through operator<< on failure. Text is
 * tested in both directions, and refused input must also leave the target box alone.
 */
#include "data/box2i.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using KVT::Box2i;

TEST(Box2i, DefaultIsTheCanonicalEmptyBox) {
  const Box2i box;
  EXPECT_TRUE(box.isEmpty());
  EXPECT_EQ(box, Box2i(2147483647, 2147483647, -2147483648, -2147483648));
  EXPECT_EQ(box.width(), 0);
  EXPECT_EQ(box.height(), 0);
}

TEST(Box2i, SizesAreInclusive) {
  EXPECT_EQ(Box2i(10, 20, 14, 22).width(), 5);
  EXPECT_EQ(Box2i(10, 20, 14, 22).height(), 3);
  EXPECT_EQ(Box2i(3, 3, 3, 3).width(), 1);
  EXPECT_TRUE(Box2i(3, 0, 2, 5).isEmpty());
  EXPECT_EQ(Box2i(3, 0, 2, 5).height(), 0);
  // The count is 2147483647 + 2147483648 + 1 = 4294967296, which needs the 64-bit return type.
  EXPECT_EQ(Box2i(-2147483648, 0, 2147483647, 0).width(), 4294967296LL);
}

TEST(Box2i, Shrink) {
  struct Case {
    Box2i box;
    int32_t margin;
    Box2i expected;
  };
  const Case cases[] = {
      {{0, 0, 99, 49}, 10, {10, 10, 89, 39}},
      {{0, 0, 99, 49}, 0, {0, 0, 99, 49}},
      {{0, 0, 99, 49}, -2, {-2, -2, 101, 51}},
      // One pixel left in each direction.
      {{0, 0, 4, 4}, 2, {2, 2, 2, 2}},
      // Nothing left: the canonical empty box, not a reversed one.
      {{0, 0, 4, 4}, 3, Box2i()},
      {{0, 0, 99, 3}, 2, Box2i()},
      // An empty box stays as it is, even a non-canonical one.
      {Box2i(), 5, Box2i()},
      {{5, 5, 0, 0}, -10, {5, 5, 0, 0}},
      // Growth beyond the int32 range gives an empty box instead of wrapping.
      {{-2147483647, 0, 10, 10}, -5, Box2i()},
  };
  for (const Case& c : cases) {
    Box2i box = c.box;
    box.shrink(c.margin);
    EXPECT_EQ(box, c.expected) << c.box << " by " << c.margin;
  }
}

TEST(Box2i, ExtendDilateIntersect) {
  Box2i box;
  box.extend(3, 7);
  EXPECT_EQ(box, Box2i(3, 7, 3, 7));
  box.extend(-1, 9);
  EXPECT_EQ(box, Box2i(-1, 7, 3, 9));

  Box2i empty;
  // Were the margin applied to the empty bounds, they would leave the int32 range; the early
  // return for empty boxes keeps them.
  empty.dilate(8);
  EXPECT_EQ(empty, Box2i());
  Box2i grown(0, 0, 10, 10);
  grown.dilate(8);
  EXPECT_EQ(grown, Box2i(-8, -8, 18, 18));

  struct Case {
    Box2i a, b, expected;
  };
  // With inclusive bounds, a box ending at x 10 shares nothing with one starting at 11, but shares
  // the single column 10 with one starting at 10.
  const Case cases[] = {
      {{0, 0, 10, 10}, {11, 20, 0, 10}, Box2i()},       {{0, 0, 10, 10}, {11, 0, 20, 10}, Box2i()},
      {{0, 0, 10, 10}, {10, 5, 20, 6}, {10, 5, 10, 6}}, {{0, 0, 10, 10}, Box2i(), Box2i()},
      {{-5, -5, 5, 5}, {0, 0, 100, 100}, {0, 0, 5, 5}},
  };
  for (const Case& c : cases) {
    Box2i a = c.a;
    a.intersect(c.b);
    EXPECT_EQ(a, c.expected) << c.a << " and " << c.b;
  }
}

TEST(Box2i, TextForm) {
  struct Case {
    Box2i box;
    const char* text;
  };
  const Case cases[] = {
      {{10, 20, 14, 22}, "10 20 5 3"},
      {{-3, 0, 0, 0}, "-3 0 4 1"},
      {Box2i(), "2147483647 2147483647 0 0"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << c.box;
    EXPECT_EQ(out.str(), c.text);
    std::istringstream in(out.str());
    Box2i back(1, 1, 1, 1);
    ASSERT_TRUE(in >> back) << c.text;
    // Corner and sizes are compared rather than whole boxes, because the canonical empty box does
    // not come back identical: 2147483647 with size 0 reads as a maximum of 2147483646, still
    // empty but not equal.
    EXPECT_EQ(back.xmin, c.box.xmin);
    EXPECT_EQ(back.ymin, c.box.ymin);
    EXPECT_EQ(back.width(), c.box.width());
    EXPECT_EQ(back.height(), c.box.height());
  }
  std::istringstream in("  10\n20\t5 3");
  Box2i box;
  ASSERT_TRUE(in >> box);
  EXPECT_EQ(box, Box2i(10, 20, 14, 22));
}

TEST(Box2i, ReadingRefusesFarCornersOutsideInt32) {
  // The texts fail at different stages: 2147483647 with width 2 ends one past the int32 maximum,
  // 99999999999999 exceeds the size limit, 9223372036854775807 is no valid corner, and the last
  // two do not yield four integers.
  for (const char* text :
       {"2147483647 0 2 1", "0 0 99999999999999 1", "0 0 1 -9223372036854775807",
        "9223372036854775807 0 64 1", "0 -9223372036854775807 1 -64", "1 2 3", "a b c d"}) {
    std::istringstream in(text);
    Box2i box(1, 2, 3, 4);
    EXPECT_FALSE(in >> box) << text;
    EXPECT_EQ(box, Box2i(1, 2, 3, 4)) << text;
  }
}

}  // namespace
